// Common satellites, whole-millisecond repair of base ranges and SNR statistics.
#include "rtk/differencing/common_sats.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "estimation/filter/dd_distances.hpp"

namespace {

constexpr int kNFreq = 5;
constexpr double kRangeMs = 299792.458;  // range of one millisecond of light travel (m)
constexpr int kMaxLowSnrCount = 1000;

int slot_of(const obsd &o, int f) {
  const int s = o.bandidx[f];
  return s >= 0 && s < NVX_OBS_NSLOT ? s : -1;
}

ssat *entry_of(Ssatlist *ssats, int sat, const char *label) {
  const int i = idxssat(ssats, sat, label);
  return i < 0 ? nullptr : getssat(ssats, i, label);
}

double wavelength(int sat, int sys, int f, const navt *nav) {
  return sys == NVX_SYS_GLO ? satwavelen_ex(sat, f, nav) : lam_CDMA(sys, f);
}

// Whole-millisecond part of a range for a base observation flagged by its decoder. The
// CDMA systems other than GPS carry the same one-millisecond ambiguity, so they are repaired
// in the same unit rather than left short by whole milliseconds.
double missing_range(int sys, int flag, double p) {
  const double h = getrtcmintms(sys, flag, p);
  if (h != 0.0) return h;
  if (flag == 1 && (sys == NVX_SYS_GAL || sys == NVX_SYS_CMP || sys == NVX_SYS_QZS))
    return trunc(p / kRangeMs) * kRangeMs;
  return 0.0;
}

void clear_ranges(obsd &o) {
  for (int f = 0; f < kNFreq; ++f) {
    const int s = slot_of(o, f);
    if (s < 0) continue;
    o.P[s] = 0.0;
    o.L[s] = 0.0;
  }
}

// Kinds of the integer-millisecond flag: 1 whole milliseconds of the system's ambiguity
// missing (two for GLONASS), 2 whole milliseconds missing for any system.
bool intms_kind(uint8_t flag) { return flag == NVX_INTMS_SYSTEM || flag == NVX_INTMS_ANY; }

void repair_base(const obsd &rov, obsd &base, const navt *nav) {
  const uint8_t kind = base.flag;
  base.flag = 0;
  if (!intms_kind(kind)) return;  // an unknown mark: nothing is known to be missing
  double p = 0.0;
  for (int f = 0; f < kNFreq && p <= 0.0; ++f) {
    const int s = slot_of(rov, f);
    if (s >= 0 && rov.P[s] > 0.0) p = rov.P[s];
  }
  if (p <= 0.0) {
    // Without a rover range the missing part is unknown: the ranges cannot be used.
    clear_ranges(base);
    return;
  }
  const int sys = satsys(base.sat, nullptr);
  const double h = missing_range(sys, kind, p);
  for (int f = 0; f < kNFreq; ++f) {
    const int s = slot_of(base, f);
    if (s < 0) continue;
    if (base.P[s] > 0.0) {
      base.P[s] += h;
      const double lam = wavelength(base.sat, sys, f, nav);
      if (base.L[s] != 0.0 && lam > 0.0) base.L[s] += h / lam;
    } else {
      base.P[s] = 0.0;
      base.L[s] = 0.0;
    }
  }
}

bool listed(const int *sat, int n, int s) {
  for (int i = 0; i < n; ++i)
    if (sat[i] == s) return true;
  return false;
}

}  // namespace

extern "C" {

int selsat_ee(Ssatlist *ssats, obsd *obs, int nr, int nb, const prcopt *, int *sat, int *iu, int *ib,
              const navt *nav) {
  if (nr < 1 || nb < 1 || !ssats || !obs || !sat || !iu || !ib) return 0;
  int n = 0;
  for (int k = 0, j = nr; k < nr && j < nr + nb;) {
    const int sr = obs[k].sat, sb = obs[j].sat;
    if (sr < sb) {
      ++k;
      continue;
    }
    if (sb < sr) {
      ++j;
      continue;
    }
    if (n < NVX_MAXSAT && !listed(sat, n, sr) && sr >= 1 && sr <= NVX_MAXSAT &&
        idxssat(ssats, sr, "selsat_ee") >= 0) {
      sat[n] = sr;
      iu[n] = k;
      ib[n] = j;
      ++n;
      if (obs[j].flag != 0) repair_base(obs[k], obs[j], nav);
    }
    ++k;
    ++j;
  }
  return n;
}

int roughrobust(const double *, nvxlib_time, const obsd *, const int *, const int *, const int *, int) { return 0; }

int recordsnr(Ssatlist *ssats, const obsd *obs, int n) {
  if (!ssats || !obs) return 1;
  for (int i = 0; i < n; ++i) {
    const obsd &o = obs[i];
    if (o.sat < 1 || o.sat > NVX_MAXSAT) continue;
    ssat *s = entry_of(ssats, o.sat, "recordsnr");
    if (!s) continue;
    for (int f = 0; f < kNFreq; ++f) {
      const int k = slot_of(o, f);
      if (k < 0 || o.SNR[k] == 0 || !isvalidpseu(o.P[k])) continue;
      addsnr(s, 0, 0, o.SNR[k], o.rcv == 1 ? f : f + kNFreq);
    }
  }
  return 1;
}

int detectSNRAbnormalByEmprical(Ssatlist *ssats, const obsd *obs, int n, int rcv) {
  if (!ssats || !obs) return 1;
  for (int i = 0; i < n; ++i) {
    const obsd &o = obs[i];
    if (o.rcv != rcv || o.sat < 1 || o.sat > NVX_MAXSAT) continue;
    ssat *s = entry_of(ssats, o.sat, "detectSNRAbnormalByEmprical");
    if (!s) continue;
    uint8_t snr[kNFreq] = {};
    for (int f = 0; f < kNFreq; ++f) {
      const int k = slot_of(o, f);
      if (k >= 0) snr[f] = o.SNR[k];
    }
    if (!detectsnrabnormal(snr, s->snrabn, o.sat, s->el)) continue;
    for (int f = 0; f < kNFreq; ++f) {
      if (s->snrabn[f] == 0) s->snrabncnt[f] = 0;
      else if (s->snrabncnt[f] < kMaxLowSnrCount) s->snrabncnt[f]++;
    }
  }
  return 1;
}

ddobs *gettdf(const ddobs *src, ddobs *dst) {
  if (!src || !dst) return dst;
  // The entries in use and the header before the time-differenced block are copied (the entries
  // beyond the count are read by no one and stay as they were); the block itself is cleared.
  orbilink::filter::copy_epoch_part(*src, *dst);
  memset(reinterpret_cast<char *>(dst) + offsetof(ddobs, tdf), 0, sizeof *dst - offsetof(ddobs, tdf));
  dst->tdf.tdftime = src->time;
  return dst;
}

int ishighfreqok(int sys, int type) {
  if (sys == NVX_SYS_CMP || sys == NVX_SYS_GAL) return 1;
  if (type < 3 || type > 13) return 1;
  return type == 7 || type == 8 || type == 9 ? 1 : 0;
}

}  // extern "C"
