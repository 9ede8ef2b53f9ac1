// RTCM 3 observation messages into the epoch record: legacy GPS 1002/1004 and GLONASS
// 1010/1012 (RTCM 10403.3 section 3.5.3-3.5.4) and MSM1-MSM7 of every system (3.5.12).
#include <math.h>
#include <string.h>

#include <algorithm>
#include <span>

#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "codec/common/satellite.h"

// MSM signal ids to observation codes (RTCM 10403.3 tables 3.5-91, -96, -99, -102, -105,
// -108; the _zelt column is that receiver family's BeiDou assignment).
const char *const mqcodec_mm_sig_gps[32] = {
    "", "1C", "1P", "1W", "1Y", "1M", "", "2C", "2P", "2W", "2Y", "2M", "", "", "2S", "2L",
    "2X", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"};
const char *const mqcodec_mm_sig_glo[32] = {
    "", "1C", "1P", "", "", "", "", "2C", "2P", "", "3I", "3Q", "3X", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
const char *const mqcodec_mm_sig_gal[32] = {
    "", "1C", "1A", "1B", "1X", "1Z", "", "6C", "6A", "6B", "6X", "6Z", "", "7I", "7Q", "7X",
    "", "8I", "8Q", "8X", "", "5I", "5Q", "5X", "", "", "", "", "", "", "", ""};
const char *const mqcodec_mm_sig_qzs[32] = {
    "", "1C", "", "", "", "1Z", "", "", "6S", "6L", "6X", "", "", "", "2S", "2L",
    "2X", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"};
const char *const mqcodec_mm_sig_sbs[32] = {
    "", "1C", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "", "", ""};
const char *const mqcodec_mm_sig_cmp[32] = {
    "", "2I", "2Q", "2X", "", "", "", "6I", "6Q", "6X", "", "", "", "7I", "7Q", "7X",
    "", "", "", "", "", "5D", "5P", "5X", "7D", "", "", "", "", "1D", "1P", "1X"};
const char *const mqcodec_mm_sig_cmp_zelt[32] = {
    "", "2I", "2Q", "2X", "1D", "", "", "6I", "6Q", "6X", "6D", "", "", "7I", "7Q", "7X",
    "5D", "", "", "", "", "", "", "7D", "", "1S", "", "", "", "", "", ""};

namespace mqcodec::rtcm3 {
namespace {

constexpr double kAbsent = -1e16;     // marker of a field sent as "not available"
constexpr double kAbsentLimit = -1e12;
constexpr double kGloL1 = 1602e6, kGloL1Step = 562500.0;  // GLONASS FDMA G1, G2 (Hz)
constexpr double kGloL2 = 1246e6, kGloL2Step = 437500.0;
constexpr int kNsig = MQCODEC_OBS_NSIG;

float *lock_memory(mqcodec_rtcmstruct *s, int sat, int slot) {
  return reinterpret_cast<float *>(s->sat_tab32) + (sat - 1) * kNsig + slot;
}
double *phase_memory(mqcodec_rtcmstruct *s, int sat, int slot) {
  return reinterpret_cast<double *>(s->sat_tab64) + (sat - 1) * kNsig + slot;
}

int epoch_capacity(const mqcodec_rtcmstruct *s) {
  return std::min<int>(kMaxObsSat, s->maxsat != 0 ? static_cast<int>(s->maxsat) : static_cast<int>(MQCODEC_MAXSAT_DEFAULT));
}

// Epoch slot of (system, PRN); -1 when the epoch is full. The message opened its epoch first
// (open_message_epoch).
int epoch_slot(mqcodec_rtcmstruct *s, int sys, int prn) {
  return rtcm3_obs_slot(s->obs, epoch_capacity(s), s->dec_time, prn, sys);
}

// Epoch grouping of a message, once before its satellites are looked up.
void open_message_epoch(mqcodec_rtcmstruct *s) { rtcm3_open_epoch(s->obs, &s->obsflag, s->dec_time); }

// Wavelength of a GLONASS FDMA signal on its channel: band 2 (G2) or band 1 (G1). Messages with
// the channel use it for these two bands only; the third band (G3) is a CDMA signal on one
// frequency, and the G1 formula would give its phase in wrong cycles, so it keeps the table's.
double glo_wavelength(int band, int channel) {
  return band == 2 ? MQCODEC_CLIGHT / (kGloL2 + channel * kGloL2Step)
                   : MQCODEC_CLIGHT / (kGloL1 + channel * kGloL1Step);
}

uint8_t snr_from_dbhz(double cnr) {
  const double v = cnr * 4.0;
  return v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

// ---------------------------------------------------------------- legacy messages

// Values of one legacy satellite block, by field.
enum Legacy : uint16_t { kPrn, kCode1, kFcn, kPr1, kPpr1, kLock1, kAmb, kCnr1, kCode2, kDpr, kPpr2, kLock2, kCnr2, kLegacyN };

constexpr Field lf(uint8_t width, Bits bits, Legacy at) { return {width, bits, Slot::F64, static_cast<uint16_t>(at * sizeof(double)), 1.0}; }

// Satellite blocks (RTCM 10403.3 tables 3.5-3 to 3.5-14), raw values.
constexpr Field kL1Gps[] = {lf(6, Bits::U, kPrn), lf(1, Bits::U, kCode1), lf(24, Bits::U, kPr1),
                            lf(20, Bits::S, kPpr1), lf(7, Bits::U, kLock1), lf(8, Bits::U, kAmb),
                            lf(8, Bits::U, kCnr1)};
constexpr Field kL1Glo[] = {lf(6, Bits::U, kPrn), lf(1, Bits::U, kCode1), lf(5, Bits::U, kFcn),
                            lf(25, Bits::U, kPr1), lf(20, Bits::S, kPpr1), lf(7, Bits::U, kLock1),
                            lf(7, Bits::U, kAmb), lf(8, Bits::U, kCnr1)};
constexpr Field kL2[] = {lf(2, Bits::U, kCode2), lf(14, Bits::S, kDpr), lf(20, Bits::S, kPpr2),
                         lf(7, Bits::U, kLock2), lf(8, Bits::U, kCnr2)};
static_assert(layout_bits(kL1Gps) == 74 && layout_bits(kL1Gps) + layout_bits(kL2) == 125, "1002/1004");
static_assert(layout_bits(kL1Glo) == 79 && layout_bits(kL1Glo) + layout_bits(kL2) == 130, "1010/1012");

constexpr int32_t kPprInvalid = -524288;  // 0x80000
constexpr int32_t kDprInvalid = -8192;    // 0x2000

struct LegacyKind {
  bool glo;
  bool dual;
  int start;       // first block bit
  double amb_m;    // metres per ambiguity unit
};

// Legacy header: satellite count, or -8004 / (multiple-message bit - 2).
int legacy_head(mqcodec_rtcmstruct *s, bool glo, int *sync) {
  *sync = 0;
  if (s->len <= 10) return MQCODEC_ERR_LENGTH;
  const uint8_t *b = s->buff;
  const size_t n = static_cast<size_t>(s->len);
  const int staid = static_cast<int>(getbitu(b, n, 36, 12));
  const double ms = getbitu(b, n, 48, glo ? 27 : 30);
  *sync = static_cast<int>(getbitu(b, n, glo ? 75 : 78, 1));
  const int nsat = static_cast<int>(getbitu(b, n, glo ? 76 : 79, 5));
  int err = 0;
  if (check_station(s, staid) != 0) err = *sync - 2;
  const double t = floor(ms * 0.01 + 0.5) * 0.1;
  if (err == 0 && t > (glo ? 86400.0 : 604800.0)) err = *sync - 2;
  if (err != 0) {
    if (glo) s->obsflag = !*sync;
    return err;
  }
  if (glo) {
    rtcm3_set_glonass_time(s, t, -1);
  } else {
    rtcm3_set_week_time(s, t);
  }
  return nsat;
}

// Pseudorange, phase (with the phase-range rollover against the memory), LLI, SNR of one
// legacy signal.
void legacy_phase(mqcodec_rtcmstruct *s, int sat, int slot, gnss_obs_per_sig *sig, double p1,
                  double ppr_raw, double lam) {
  if (ppr_raw == kPprInvalid || lam <= 0.0) return;
  double x = ppr_raw * 0.0005 / lam;
  double *m = phase_memory(s, sat, slot);
  if (fabs(*m) >= 1e-15) {
    if (x < *m - 750.0) {
      x += 1500.0;
    } else if (x > *m + 750.0) {
      x -= 1500.0;
    }
  }
  *m = x;
  sig->cp = p1 / lam + x;
}

// Lock time, loss-of-lock flag, SNR, code and tracking state of one legacy signal.
void legacy_signal(mqcodec_rtcmstruct *s, int sat, int slot, gnss_obs_per_sig *sig, double lock, double cnr,
                   int code) {
  sig->lock = static_cast<uint32_t>(lock);
  sig->lli = lli_from_lock(lock_memory(s, sat, slot), sig->lock);
  sig->snr = cnr > 0.0 && cnr / 4.0 < 255.5 ? static_cast<uint8_t>(cnr) : 0;
  sig->code = static_cast<uint8_t>(code);
  sig->track_status = MQCODEC_TRACK_LOCKED;
}

int rtcm3_read_gps_obs_head(mqcodec_rtcmstruct *s, int *sync) { return legacy_head(s, false, sync); }
int rtcm3_read_glo_obs_head(mqcodec_rtcmstruct *s, int *sync) { return legacy_head(s, true, sync); }

int32_t decode_legacy(mqcodec_rtcmstruct *s, const LegacyKind &k) {
  int sync = 0;
  const int nsat = k.glo ? rtcm3_read_glo_obs_head(s, &sync) : rtcm3_read_gps_obs_head(s, &sync);
  if (nsat < 0) {
    if (nsat == MQCODEC_ERR_LENGTH) return nsat;
    if (nsat == -2) {
      s->obsflag = 1;
      return MQCODEC_ERR_UNKNOWN_MSG;
    }
    return MQCODEC_ERR_CONTENT;
  }
  if (nsat > 0 && deliver_superseded(s, s->dec_time)) return MQCODEC_KIND_OBS;
  const std::span<const Field> l1 = k.glo ? std::span<const Field>(kL1Glo) : std::span<const Field>(kL1Gps);
  const int bits = static_cast<int>(layout_bits(l1) + (k.dual ? layout_bits(kL2) : 0));
  const size_t n = static_cast<size_t>(s->len);
  const int code_1c = mqcodec_obs2code("1C", nullptr), code_1p = mqcodec_obs2code("1P", nullptr);
  const int code_2c = mqcodec_obs2code("2C", nullptr), code_2p = mqcodec_obs2code("2P", nullptr);
  const int code_2w = mqcodec_obs2code("2W", nullptr);
  int pos = k.start;
  if (nsat > 0) open_message_epoch(s);
  // A satellite left out counts with its signals; a full epoch leaves out the new ones.
  const uint32_t nsig = k.dual ? 2 : 1;
  for (int i = 0; i < nsat && pos + bits <= s->len * 8; ++i, pos += bits) {
    double v[kLegacyN] = {};
    int p = read_fields(s->buff, n, pos, l1, v, nullptr);
    if (k.dual && p >= 0) p = read_fields(s->buff, n, p, kL2, v, nullptr);
    if (p < 0) break;
    int sys = MQCODEC_SYS_GLO, prn = static_cast<int>(v[kPrn]);
    if (!k.glo) {
      sys = prn < 40 ? MQCODEC_SYS_GPS : MQCODEC_SYS_SBS;
      if (prn >= 40) prn += 80;
    }
    const int sat = mqcodec_satno(sys, prn);
    if (sat == 0) {
      mqcodec::detail::count_drop(s, MQCODEC_DROP_SATELLITE, nsig);
      continue;
    }
    const int idx = epoch_slot(s, sys, prn);
    gnss_obs_per_sat *e_at = idx >= 0 ? &s->obs->sat[idx] : nullptr;
    if (e_at == nullptr || e_at->sig == nullptr) {
      mqcodec::detail::count_drop(s, MQCODEC_DROP_CAPACITY, nsig);
      continue;
    }
    gnss_obs_per_sat &e = *e_at;
    double lam1 = lam_carr[0], lam2 = lam_carr[1];
    if (k.glo) {
      const int channel = static_cast<int>(v[kFcn]) - 7;
      lam1 = glo_wavelength(1, channel);
      lam2 = glo_wavelength(2, channel);
      e.glo_frq = static_cast<uint8_t>(channel + 8);
    }
    const double p1 = v[kPr1] * 0.02 + v[kAmb] * k.amb_m;
    gnss_obs_per_sig &s0 = e.sig[0];
    if (v[kPpr1] != kPprInvalid) s0.pr = p1;
    legacy_phase(s, sat, 0, &s0, p1, v[kPpr1], lam1);
    legacy_signal(s, sat, 0, &s0, v[kLock1], v[kCnr1], v[kCode1] != 0.0 ? code_1p : code_1c);
    if (!k.dual) continue;
    gnss_obs_per_sig &s1 = e.sig[1];
    if (v[kDpr] != kDprInvalid) s1.pr = p1 + v[kDpr] * 0.02;
    legacy_phase(s, sat, 1, &s1, p1, v[kPpr2], lam2);
    const int c2 = static_cast<int>(v[kCode2]);
    const int code2 = k.glo ? (c2 == 0 ? code_2c : code_2p) : (c2 == 0 ? code_2c : c2 == 1 ? code_2p : code_2w);
    legacy_signal(s, sat, 1, &s1, v[kLock2], v[kCnr2], code2);
  }
  if (k.dual) s->obsflag = !sync;
  return sync ? 0 : MQCODEC_KIND_OBS;
}

// ---------------------------------------------------------------- MSM

struct MsmSystem {
  int sys;
  int prn_offset;
  const char *const *table;
};
constexpr MsmSystem kMsmSystems[] = {
    {MQCODEC_SYS_GPS, 0, mqcodec_mm_sig_gps},   {MQCODEC_SYS_GLO, 0, mqcodec_mm_sig_glo},
    {MQCODEC_SYS_GAL, 0, mqcodec_mm_sig_gal},   {MQCODEC_SYS_SBS, 119, mqcodec_mm_sig_sbs},
    {MQCODEC_SYS_QZS, 192, mqcodec_mm_sig_qzs}, {MQCODEC_SYS_CMP, 0, mqcodec_mm_sig_cmp},
};

// Values of one MSM message, satellite and cell runs.
struct MsmData {
  double range[kMaxMsmSat];      // rough range (m), 0 when invalid
  double rate[kMaxMsmSat];       // rough phase-range rate (m/s), 0 when invalid
  bool rate_ok[kMaxMsmSat];      // the message carries a valid rough rate (0 m/s included)
  int ext[kMaxMsmSat];           // extended satellite information, 15 when absent
  double pr[kMaxMsmCell];        // fine pseudorange (m) or kAbsent
  double ph[kMaxMsmCell];        // fine phase range (m) or kAbsent
  double prr[kMaxMsmCell];       // fine phase-range rate (m/s) or kAbsent
  uint32_t lock[kMaxMsmCell];
  uint8_t half[kMaxMsmCell];
  double cnr[kMaxMsmCell];       // dB-Hz
};

// MSM header: present cells (>= 0) and the first data bit, -8004, or (bit - 2).
int rtcm3_read_msm_head(mqcodec_rtcmstruct *s, int sys, MsmHeader *h, int *pos) {
  memset(h, 0, sizeof *h);
  if (s->len < 25) return MQCODEC_ERR_LENGTH;
  const uint8_t *b = s->buff;
  const size_t n = static_cast<size_t>(s->len);
  h->staid = static_cast<int>(getbitu(b, n, 36, 12));
  h->sync = static_cast<int>(getbitu(b, n, 78, 1));
  bool bad = false;
  if (sys == MQCODEC_SYS_GLO) {
    const int dow = static_cast<int>(getbitu(b, n, 48, 3));
    // Kept to the millisecond (not rounded to 0.1 s) so that the systems of one epoch of a
    // receiver whose epochs are off whole seconds keep one epoch time.
    const double tod = getbitu(b, n, 51, 27) * 0.001;
    bad = tod > 86400.0;
    if (!bad) rtcm3_set_glonass_time(s, tod, dow);
  } else if (sys == MQCODEC_SYS_CMP) {
    constexpr double kBdtGpst = MQCODEC_BDT_GPST;
    const double t = getbitu(b, n, 48, 30) * 0.001 + kBdtGpst;
    bad = t > 604800.0 + kBdtGpst;
    if (!bad) rtcm3_set_week_time(s, t);
  } else {
    // GPS, QZSS, Galileo and SBAS: GPS time of week (SBAS MSM carry the GPS epoch time).
    const double t = getbitu(b, n, 48, 30) * 0.001;
    bad = t > 604800.0;
    if (!bad) rtcm3_set_week_time(s, t);
  }
  if (bad) {
    s->obsflag = !h->sync;
    return h->sync - 2;
  }
  h->iods = static_cast<int>(getbitu(b, n, 79, 3));
  const int data = read_msm_masks(b, n, 97, h);
  if (check_station(s, h->staid) != 0 || data < 0) return h->sync - 2;
  *pos = data;
  return h->ncell;
}

// Raw value of an MSM field; false when it carries the "not available" marker. The body's
// length was checked against the message before any field is read.
bool msm_raw(const uint8_t *b, size_t, int pos, const MsmField &f, double *raw) {
  const int32_t v = frame_field(b, pos, f.width, f.is_signed);
  *raw = v;
  return !(f.invalid != 0 && v == f.invalid);
}

// Satellite and cell runs of the body, in table order.
void msm_body(const mqcodec_rtcmstruct *s, const MsmLayout &l, const MsmHeader &h, int pos, MsmData *d) {
  const uint8_t *b = s->buff;
  const size_t n = static_cast<size_t>(s->len);
  int intms[kMaxMsmSat];
  double mod[kMaxMsmSat];
  bool has_int = false;
  for (int i = 0; i < h.nsat; ++i) {
    intms[i] = 0;
    mod[i] = 0.0;
    d->rate[i] = 0.0;
    d->rate_ok[i] = false;
    d->ext[i] = 15;
  }
  for (unsigned f = 0; f < l.nsat_fields; ++f) {
    const MsmField &fd = l.sat[f];
    for (int i = 0; i < h.nsat; ++i, pos += fd.width) {
      double raw = 0.0;
      const bool ok = msm_raw(b, n, pos, fd, &raw);
      switch (fd.role) {
        case MsmRole::RoughIntMs: has_int = true; intms[i] = ok ? static_cast<int>(raw) : -1; break;
        case MsmRole::ExtInfo: d->ext[i] = static_cast<int>(raw); break;
        case MsmRole::RoughModMs: mod[i] = raw * fd.scale * kRangeMs; break;
        case MsmRole::RoughRate:
          d->rate[i] = ok ? raw : 0.0;
          d->rate_ok[i] = ok;
          break;
        default: break;
      }
    }
  }
  for (int i = 0; i < h.nsat; ++i) {
    if (!has_int) {
      d->range[i] = mod[i];
    } else {
      d->range[i] = intms[i] < 0 ? 0.0 : intms[i] * kRangeMs;
      if (d->range[i] != 0.0) d->range[i] += mod[i];
    }
  }
  for (int k = 0; k < h.ncell; ++k) {
    d->pr[k] = d->ph[k] = d->prr[k] = kAbsent;
    d->lock[k] = 0;
    d->half[k] = 0;
    d->cnr[k] = 0.0;
  }
  for (unsigned f = 0; f < l.ncell_fields; ++f) {
    const MsmField &fd = l.cell[f];
    for (int k = 0; k < h.ncell; ++k, pos += fd.width) {
      double raw = 0.0;
      const bool ok = msm_raw(b, n, pos, fd, &raw);
      switch (fd.role) {
        case MsmRole::FinePr: d->pr[k] = ok ? raw * fd.scale * kRangeMs : kAbsent; break;
        case MsmRole::FinePh: d->ph[k] = ok ? raw * fd.scale * kRangeMs : kAbsent; break;
        case MsmRole::FineRate: d->prr[k] = ok ? raw * fd.scale : kAbsent; break;
        case MsmRole::Lock: d->lock[k] = static_cast<uint32_t>(raw); break;
        case MsmRole::HalfCycle: d->half[k] = static_cast<uint8_t>(raw); break;
        case MsmRole::Cnr: d->cnr[k] = raw * fd.scale; break;
        default: break;
      }
    }
  }
}

// Writes the cells of the message into the epoch record.
void rtcm3_store_msm_cells(mqcodec_rtcmstruct *s, const MsmSystem &ms, const MsmHeader &h, const MsmData &d, uint16_t source) {
  const char *const *table = ms.table;
  if (ms.sys == MQCODEC_SYS_CMP && s->format == MQCODEC_FMT_RTCM3_ZELT) table = mqcodec_mm_sig_cmp_zelt;
  MsmSignal sig[kMaxMsmSig];
  for (int j = 0; j < h.nsig; ++j) sig[j] = msm_table_signal(ms.sys, table, h.sigs[j]);
  int cell = 0;
  if (h.nsat > 0) open_message_epoch(s);
  for (int i = 0; i < h.nsat; ++i) {
    int slot[kMaxMsmSig];
    choose_slots(ms.sys, sig, h.nsig, h.cellmask[i], slot);
    const int prn = h.sats[i] + ms.prn_offset;
    const int sat = mqcodec_satno(ms.sys, prn);
    const int idx = sat != 0 ? epoch_slot(s, ms.sys, prn) : -1;
    gnss_obs_per_sat *e = idx >= 0 ? &s->obs->sat[idx] : nullptr;
    const bool fdma = ms.sys == MQCODEC_SYS_GLO && d.ext[i] <= 13;
    if (e != nullptr && fdma) e->glo_frq = static_cast<uint8_t>(d.ext[i] + 1);
    for (int j = 0; j < h.nsig; ++j) {
      if (!((h.cellmask[i] >> j) & 1u)) continue;
      const int k = cell++;
      if (sat == 0 || slot[j] < 0) {
        mqcodec::detail::count_drop(s, sat == 0 ? MQCODEC_DROP_SATELLITE : MQCODEC_DROP_SIGNAL);
        continue;
      }
      if (e == nullptr || e->sig == nullptr) {
        mqcodec::detail::count_drop(s, MQCODEC_DROP_CAPACITY);
        continue;
      }
      const int band = sig[j].band;
      double lam = mqcodec_satwavelen(sat, band - 1, MQCODEC_GLO_SLOTS, s->glo_slots);
      if (fdma && (band == 1 || band == 2)) lam = glo_wavelength(band, d.ext[i] - 7);
      gnss_obs_per_sig &g = e->sig[slot[j]];
      const double r = d.range[i];
      g.pr = r != 0.0 && d.pr[k] > kAbsentLimit ? r + d.pr[k] : 0.0;
      g.cp = r != 0.0 && lam > 0.0 && d.ph[k] > kAbsentLimit ? (r + d.ph[k]) / lam : 0.0;
      g.dop = msm_doppler(d.rate_ok[i], d.rate[i], d.prr[k] > kAbsentLimit, d.prr[k], lam);
      g.lock = d.lock[k];
      g.lli = lli_from_lock(lock_memory(s, sat, slot[j]), d.lock[k]);
      if (d.half[k]) g.lli = half_cycle_lli(g.lli);
      g.snr = snr_from_dbhz(d.cnr[k]);
      g.code = static_cast<uint8_t>(sig[j].code);
      g.track_status = MQCODEC_TRACK_LOCKED;
      e->source = source;
    }
  }
}

}  // namespace

uint8_t lli_from_lock(float *memory, uint32_t lock) {
  const float m = *memory;
  uint8_t lli;
  if (lock != 0 || fabsf(m) >= 1e-6f) {
    lli = m > static_cast<float>(lock) ? MQCODEC_LLI_SLIP : 0;
    *memory = static_cast<float>(lock);
  } else {
    lli = MQCODEC_LLI_SLIP;
    *memory = 0.0f;
  }
  return lli;
}

void rtcm3_open_epoch(nvxlib_gnss_obs *obs, int32_t *obsflag, mqcodec_time time) {
  if (*obsflag != 0 || fabs(mqcodec_timediff(obs->time, time)) > 1e-9) {
    // Entries past the satellite count stay cleared (the delivery reset clears the used ones).
    for (int i = 0; i < obs->nsat; ++i)
      if (obs->sat[i].sys != 0 || obs->sat[i].prn != 0) mqcodec::detail::reset_obs_entry(obs->sat[i]);
    obs->nsat = 0;
    *obsflag = 0;
  }
}

bool epoch_superseded(const nvxlib_gnss_obs *obs, int32_t obsflag, mqcodec_time time) {
  return obs != nullptr && obsflag == 0 && obs->nsat > 0 && fabs(mqcodec_timediff(obs->time, time)) > 1e-9;
}

bool deliver_superseded(mqcodec_rtcmstruct *s, mqcodec_time time) {
  if (!epoch_superseded(s->obs, s->obsflag, time)) return false;
  s->obsflag = 1;
  frames::common(s).refeed = 1;
  return true;
}

int rtcm3_obs_slot(nvxlib_gnss_obs *obs, int cap, mqcodec_time time, int prn, int sysbit) {
  const int sysid = mqcodec_sysid(sysbit);
  for (int i = 0; i < obs->nsat; ++i) {
    if (obs->sat[i].sys == sysid && obs->sat[i].prn == prn) return i;
  }
  if (obs->nsat >= cap) return -1;
  const int i = obs->nsat++;
  obs->time = time;
  gnss_obs_per_sat &e = obs->sat[i];
  if (e.sys != 0 || e.prn != 0) mqcodec::detail::reset_obs_entry(e);  // normally already cleared
  e.sys = static_cast<uint8_t>(sysid);
  e.prn = static_cast<uint8_t>(prn);
  return i;
}

int32_t decode_legacy_gps(mqcodec_rtcmstruct *s, int type) {
  return decode_legacy(s, {false, type == 1004, 88, kRangeMs});
}

int32_t decode_legacy_glo(mqcodec_rtcmstruct *s, int type) {
  return decode_legacy(s, {true, type == 1012, 85, 599584.916});
}

int32_t decode_msm(mqcodec_rtcmstruct *s, int type) {
  const int mtype = type % 10;  // 1..7
  const MsmSystem &ms = kMsmSystems[(type - 1071) / 10];
  MsmHeader &h = work(s).msm;
  int pos = 0;
  const int r = rtcm3_read_msm_head(s, ms.sys, &h, &pos);
  if (r == -1) return mtype == 1 ? MQCODEC_ERR_UNKNOWN_MSG : MQCODEC_ERR_CONTENT;
  if (r == MQCODEC_ERR_LENGTH && s->obs->nsat == 0) return r;  // nothing gathered to deliver
  if (r < 0) {
    // The epoch gathered so far is delivered (multiple-message bit 0, or a header too short to
    // carry it).
    s->obsflag = 1;
    return MQCODEC_KIND_OBS;
  }
  const MsmLayout &l = kMsmLayouts[mtype - 1];
  const int end = pos + h.nsat * static_cast<int>(msm_sat_bits(l)) + h.ncell * static_cast<int>(msm_cell_bits(l));
  if (end > s->len * 8) return MQCODEC_ERR_LENGTH;
  if (h.nsat > 0 && deliver_superseded(s, s->dec_time)) return MQCODEC_KIND_OBS;
  MsmData d;
  msm_body(s, l, h, pos, &d);
  rtcm3_store_msm_cells(s, ms, h, d, mtype <= 3 ? MQCODEC_OBS_SOURCE_MSM13 : 0);
  s->obsflag = !h.sync;
  return h.sync ? 0 : MQCODEC_KIND_OBS;
}

namespace {
// MSM message number of type 1..7 of a system; 0 for a system without MSM messages.
int msm_type_number(int sys, int mtype) {
  for (size_t i = 0; i < sizeof kMsmSystems / sizeof kMsmSystems[0]; ++i)
    if (kMsmSystems[i].sys == sys) return 1070 + 10 * static_cast<int>(i) + mtype;
  return 0;
}
int32_t read_msm_type(mqcodec_rtcmstruct *s, int sys, int mtype) {
  const int type = msm_type_number(sys, mtype);
  return type != 0 && s != nullptr && s->obs != nullptr ? decode_msm(s, type) : MQCODEC_ERR_UNKNOWN_MSG;
}
}  // namespace

int32_t rtcm3_read_msm1(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 1); }
int32_t rtcm3_read_msm2(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 2); }
int32_t rtcm3_read_msm3(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 3); }
int32_t rtcm3_read_msm4(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 4); }
int32_t rtcm3_read_msm5(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 5); }
int32_t rtcm3_read_msm6(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 6); }
int32_t rtcm3_read_msm7(mqcodec_rtcmstruct *s, int sys) { return read_msm_type(s, sys, 7); }

}  // namespace mqcodec::rtcm3

const nvxlib_gnss_obs *mqcodec_rtcm_open_epoch(const mqcodec_object *obj) {
  if (obj == nullptr) return nullptr;
  const auto *o = reinterpret_cast<const mqcodec_rtcm_object *>(obj);
  const mqcodec_rtcmstruct *s = o->states != nullptr ? o->states[0] : nullptr;
  if (s == nullptr || s->obs == nullptr || s->obsflag != 0 || s->obs->nsat == 0) return nullptr;
  return s->obs;
}
