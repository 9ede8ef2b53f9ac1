#include "codec/binary/kyvo/kyvo_msm.hpp"

#include <math.h>
#include <string.h>

#include <array>

#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"

namespace orbilink::kyvo {
namespace {

namespace r3 = mqcodec::rtcm3;
using r3::MsmField;
using r3::MsmHeader;
using r3::MsmSignal;

constexpr int kErrLength = MQCODEC_ERR_LENGTH;
constexpr int kErrContent = MQCODEC_ERR_CONTENT;
constexpr int kKindObs = MQCODEC_KIND_OBS;
constexpr int kUnusable = 1;

constexpr int kSlots = MQCODEC_OBS_NSIG;  // signal slots per satellite
constexpr int kMaxSat = r3::kMaxMsmSat;
constexpr int kMaxSig = r3::kMaxMsmSig;

// Header bit positions.
constexpr int kWeekBit = 64, kTowBit = 80, kMoreBit = 110, kIodsBit = 111, kReservedBit = 114;
constexpr int kSatMaskBit = 129, kSigMaskBit = 193, kCellMaskBit = 225;
constexpr uint32_t kReservedValue = 127;

constexpr double kRangeMs = r3::kRangeMs;           // metres of one millisecond of light
constexpr double kRoughStep = kRangeMs / 1024.0;    // 2^-10 ms = 292.766072265625 m
constexpr double kInvalidFine = -1e16;
constexpr double kMaxFinePr = 292.7, kMaxFinePh = 1171.0, kMaxFineRate = 1.6384;
constexpr double kMaxRoughRange = 76447076.79;      // 255 ms
constexpr double kAuxScale = 0.01, kMaxAux = 100.0;
constexpr double kTiny = 1e-15;
constexpr uint32_t kLockFull = 15;  // lock-time indicator of a signal tracked without a slip

// Satellite fields, then cell fields, of a kyvo observation message (MSM4 with the rate of
// MSM5 and a 16-bit auxiliary value per cell).
constexpr MsmField kAuxField{r3::MsmRole::FineRate, 16, true, 0, kAuxScale};
constexpr std::array<MsmField, 3> kSatFields = {r3::msm::kIntMs, r3::msm::kModMs, r3::msm::kRate};
constexpr std::array<MsmField, 7> kCellFields = {r3::msm::kPr15, r3::msm::kPh22,  r3::msm::kLock4,
                                                 r3::msm::kHalf, r3::msm::kCnr6,  r3::msm::kFineRate,
                                                 kAuxField};
enum SatField { kIntMs, kModMs, kRate };
enum CellField { kPr, kPh, kLock, kHalf, kCnr, kFineRate, kAux };

constexpr int fields_bits(const auto &fields) {
  int n = 0;
  for (const MsmField &f : fields) n += f.width;
  return n;
}
constexpr int kSatBits = fields_bits(kSatFields);    // 32
constexpr int kCellBits = fields_bits(kCellFields);  // 79
static_assert(kSatBits == 32 && kCellBits == 79, "kyvo observation field widths");

// BeiDou carrier frequencies by frequency index 1..6 (MHz): B1I, B2I/B2b, B3I, B1C, B2a, B2a+b.
constexpr double kBdsFreqMHz[6] = {1561.098, 1207.14, 1268.52, 1575.42, 1176.45, 1191.795};

const char *const *signal_table(int sys) {
  switch (sys) {
    case MQCODEC_SYS_GPS: return mqcodec_mm_sig_gps;
    case MQCODEC_SYS_GLO: return mqcodec_mm_sig_glo;
    case MQCODEC_SYS_GAL: return mqcodec_mm_sig_gal;
    case MQCODEC_SYS_CMP: return mqcodec_mm_sig_cmp;
    default: return nullptr;
  }
}

// Wavelength (m) of a signal; the reader and the writer must use the same one.
double wavelength(int sys, int sat, int freq, const mqcodec_glo_slot *glo, int nglo) {
  if (sys == MQCODEC_SYS_CMP) return freq >= 1 && freq <= 6 ? MQCODEC_CLIGHT / (kBdsFreqMHz[freq - 1] * 1e6) : 0.0;
  return mqcodec_satwavelen(sat, freq - 1, nglo, glo);
}


// ---------------------------------------------------------------------------------------------
// Reader

// Field values of one message: satellites, then cells in cell-mask order.
struct MsmValues {
  int32_t sat[kSatFields.size()][kMaxSat];
  int32_t cell[kCellFields.size()][kMaxCells];
};

// The message length was checked against every field before the values are read.
int32_t read_field(const uint8_t *frame, size_t, int pos, const MsmField &f) {
  return r3::frame_field(frame, pos, f.width, f.is_signed);
}

void read_values(const uint8_t *frame, int msglen, const MsmHeader &h, MsmValues *v) {
  const size_t n = static_cast<size_t>(msglen);
  int bit = kCellMaskBit + h.nsat * h.nsig;
  for (size_t f = 0; f < kSatFields.size(); ++f)
    for (int i = 0; i < h.nsat; ++i, bit += kSatFields[f].width) v->sat[f][i] = read_field(frame, n, bit, kSatFields[f]);
  for (size_t f = 0; f < kCellFields.size(); ++f)
    for (int k = 0; k < h.ncell; ++k, bit += kCellFields[f].width) v->cell[f][k] = read_field(frame, n, bit, kCellFields[f]);
}

double fine_value(int32_t raw, const MsmField &f, double unit) {
  return raw == f.invalid ? kInvalidFine : raw * f.scale * unit;
}

// Stores one cell into its signal entry.
void store_cell(int sys, int sat, const MsmSignal &sg, int slot, double rough, bool rough_rate_valid, double rate,
                const MsmValues &v, int k, const MsmReader &rd, gnss_obs_per_sig *out) {
  const double lam = wavelength(sys, sat, sg.band, rd.glo, rd.nglo);
  const double pr = fine_value(v.cell[kPr][k], kCellFields[kPr], kRangeMs);
  const double ph = fine_value(v.cell[kPh][k], kCellFields[kPh], kRangeMs);
  const double fr = fine_value(v.cell[kFineRate][k], kCellFields[kFineRate], 1.0);
  out->pr = rough != 0.0 && pr > kInvalidFine ? rough + pr : 0.0;
  out->cp = rough != 0.0 && lam > 0.0 && ph > kInvalidFine ? (rough + ph) / lam : 0.0;
  out->dop = r3::msm_doppler(rough_rate_valid, rate, fr > kInvalidFine, fr, lam);
  out->snr = static_cast<uint8_t>(v.cell[kCnr][k] * 4);
  out->code = static_cast<uint8_t>(sg.code);
  const double aux = v.cell[kAux][k] * kAuxScale;
  out->aux = static_cast<float>(fabs(aux) > kMaxAux ? 0.0 : aux);
  uint8_t lli = r3::lli_from_lock(&rd.lock[(sat - 1) * kSlots + slot], static_cast<uint32_t>(v.cell[kLock][k]));
  if (v.cell[kHalf][k] != 0) lli = r3::half_cycle_lli(lli);
  out->lli = lli;
  out->track_status = MQCODEC_TRACK_LOCKED;
}

}  // namespace

int msm_system(int number) {
  switch (number) {
    case kObsGps: return MQCODEC_SYS_GPS;
    case kObsGlo: return MQCODEC_SYS_GLO;
    case kObsGal: return MQCODEC_SYS_GAL;
    case kObsBds: return MQCODEC_SYS_CMP;
    default: return 0;
  }
}

int msm_number(int sys) {
  switch (sys) {
    case MQCODEC_SYS_GPS: return kObsGps;
    case MQCODEC_SYS_GLO: return kObsGlo;
    case MQCODEC_SYS_GAL: return kObsGal;
    case MQCODEC_SYS_CMP: return kObsBds;
    default: return 0;
  }
}

int read_msm(int sys, const uint8_t *frame, int msglen, const MsmReader &rd) {
  // 1. Header time (GPS time for every system).
  if (msglen < kObsMinLength) return kErrContent;
  const size_t n = static_cast<size_t>(msglen);
  const int week = static_cast<int>(mqcodec::getbitu(frame, n, kWeekBit, 16));
  const double tow = mqcodec::getbitu(frame, n, kTowBit, 30) / 1000.0;
  const bool more = mqcodec::getbitu(frame, n, kMoreBit, 1) != 0;
  // 2. A system or a time that cannot be used.
  if (signal_table(sys) == nullptr || tow > 604800.0) {
    *rd.obsflag = !more;
    return more ? kErrContent : kUnusable;
  }
  // 3. Masks and the length of the whole message.
  *rd.now = mqcodec_gpst2time(week, tow);
  MsmHeader h;
  if (r3::read_msm_masks(frame, n, kSatMaskBit, &h) < 0) return kErrContent;
  if (8 * msglen < kCellMaskBit + h.nsat * h.nsig + kCellBits * h.ncell + kSatBits * h.nsat) return kErrLength;
  // 4. Field values.
  MsmValues v;
  read_values(frame, msglen, h, &v);
  // 5. Codes of the message's signals.
  const char *const *table = signal_table(sys);
  MsmSignal sig[kMaxSig];
  for (int j = 0; j < h.nsig; ++j) sig[j] = r3::msm_table_signal(sys, table, h.sigs[j]);
  // 6-8. Satellites and their cells, after the epoch this message supersedes is delivered.
  if (h.nsat > 0 && r3::epoch_superseded(rd.obs, *rd.obsflag, *rd.now)) {
    *rd.obsflag = 1;
    if (rd.refeed != nullptr) *rd.refeed = 1;
    return kKindObs;
  }
  r3::rtcm3_open_epoch(rd.obs, rd.obsflag, *rd.now);
  const int cap = rd.capacity < kMaxSat ? rd.capacity : kMaxSat;
  int k = 0;  // cell index in mask order
  for (int i = 0; i < h.nsat; ++i) {
    const int ncell_sat = __builtin_popcount(h.cellmask[i]);
    const int sat = mqcodec_satno(sys, h.sats[i]);
    const int idx = sat != 0 ? r3::rtcm3_obs_slot(rd.obs, cap, *rd.now, h.sats[i], sys) : -1;
    if (idx < 0) {
      mqcodec::detail::count_drop(*rd.dropped, sat == 0 ? MQCODEC_DROP_SATELLITE : MQCODEC_DROP_CAPACITY,
                                  static_cast<uint32_t>(ncell_sat));
      k += ncell_sat;
      continue;
    }
    const int32_t int_ms = v.sat[kIntMs][i];
    const double rough = int_ms == kSatFields[kIntMs].invalid ? 0.0
                                                               : (int_ms + v.sat[kModMs][i] * kSatFields[kModMs].scale) * kRangeMs;
    const bool rate_valid = v.sat[kRate][i] != kSatFields[kRate].invalid;
    const double rate = rate_valid ? v.sat[kRate][i] : 0.0;
    int slot[kMaxSig];
    r3::choose_slots(sys, sig, h.nsig, h.cellmask[i], slot);
    gnss_obs_per_sat &entry = rd.obs->sat[idx];
    for (int j = 0; j < h.nsig; ++j) {
      if (!((h.cellmask[i] >> j) & 1u)) continue;
      if (slot[j] >= 0) store_cell(sys, sat, sig[j], slot[j], rough, rate_valid, rate, v, k, rd, &entry.sig[slot[j]]);
      else mqcodec::detail::count_drop(*rd.dropped, MQCODEC_DROP_SIGNAL);
      ++k;
    }
  }
  // 9. Epoch completion.
  *rd.obsflag = !more;
  return more ? 0 : kKindObs;
}

// ---------------------------------------------------------------------------------------------
// Writer

int kyvo_msm_sigid(int sys, int code, int *freq) {
  if (freq != nullptr) *freq = 0;
  const char *const *table = signal_table(sys);
  if (code == 0 || table == nullptr) return 0;
  int f = 0;
  const char *text = mqcodec_code2obs(code, &f);
  char alias[3] = {text[0], text[1], '\0'};
  if (sys == MQCODEC_SYS_GPS && alias[0] == '1' && strchr("YMN", alias[1]) != nullptr) alias[1] = 'P';
  if (sys == MQCODEC_SYS_GPS && alias[0] == '2' && strchr("DYMN", alias[1]) != nullptr) alias[1] = 'P';
  if (sys == MQCODEC_SYS_CMP && alias[0] == '1' && (alias[1] == 'I' || alias[1] == 'Q')) alias[0] = '2';
  if (alias[0] == '\0') return 0;
  for (int id = 1; id <= kMaxSig; ++id) {
    if (strcmp(table[id - 1], alias) == 0) {
      if (freq != nullptr) *freq = r3::signal_band(sys, alias, f);
      return id;
    }
  }
  return 0;
}

namespace {

// One satellite of the epoch as the writer sends it.
struct TxSat {
  int id;                      // satellite id 1..64 (PRN or GLONASS slot)
  int sat;                     // codec satellite number
  const gnss_obs_per_sat *in;  // epoch entry
  int sigid[kSlots];           // MSM signal id of each slot, 0 when not sent
  int freq[kSlots];
  uint32_t sigs;               // bit id - 1 for each signal sent
};

// Satellites of the system in the epoch, which carries codec satellite numbers as the RTCM
// family's encode copy holds them, with at least one signal that has an MSM id.
int collect(int sys, const MsmWriter &wr, TxSat *out) {
  int n = 0;
  for (int s = 0; s < wr.obs->nsat && n < kMaxSat; ++s) {
    const gnss_obs_per_sat &e = wr.obs->sat[s];
    int prn = 0;
    if (e.sig == nullptr || mqcodec_satsys(e.prn, &prn) != sys || prn < 1 || prn > kMaxSat) continue;
    TxSat t = {};
    t.id = prn;
    t.sat = e.prn;
    t.in = &e;
    for (int k = 0; k < kSlots; ++k) {
      const int id = kyvo_msm_sigid(sys, e.sig[k].code, &t.freq[k]);
      if (id == 0 || (t.sigs >> (id - 1) & 1u)) continue;  // one cell per signal id
      t.sigid[k] = id;
      t.sigs |= 1u << (id - 1);
    }
    if (t.sigs == 0) continue;
    // Keep satellites in increasing id order (insertion; at most 64 entries).
    int at = n;
    while (at > 0 && out[at - 1].id > t.id) {
      out[at] = out[at - 1];
      --at;
    }
    if (at > 0 && out[at - 1].id == t.id) continue;  // a repeated satellite is sent once
    out[at] = t;
    ++n;
  }
  return n;
}

// Cell values of one signal.
struct TxCell {
  int32_t raw[kCellFields.size()];
};

int32_t clamp_round(double x, int32_t lo, int32_t hi) {
  const double r = floor(x + 0.5);
  return r < lo ? lo : (r > hi ? hi : static_cast<int32_t>(r));
}

// Rough range (m, a multiple of 2^-10 ms, 0 when none) and rough rate (m/s) of a satellite.
void rough_values(int sys, const TxSat &t, const MsmWriter &wr, double *r, double *rr, bool *rate_ok) {
  *r = 0.0;
  *rr = 0.0;
  *rate_ok = false;
  // The rough range sits midway between the satellite's smallest and largest pseudorange, so
  // that signals with an inter-frequency offset (a GLONASS L2 some 180 m off L1) still fit the
  // +-292.7 m of the fine field.
  double lo = 0.0, hi = 0.0;
  for (int k = 0; k < kSlots; ++k) {
    const double p = t.in->sig[k].pr;
    if (t.sigid[k] == 0 || fabs(p) <= 1e-12) continue;
    if (lo == 0.0 || p < lo) lo = p;
    if (hi == 0.0 || p > hi) hi = p;
  }
  if (lo != 0.0) *r = floor(0.5 * (lo + hi) / kRoughStep + 0.5) * kRoughStep;
  for (int k = 0; k < kSlots; ++k) {
    const double lam = wavelength(sys, t.sat, t.freq[k], wr.glo, wr.nglo);
    if (t.sigid[k] != 0 && fabs(t.in->sig[k].dop) > kTiny && lam > 0.0) {
      *rr = floor(-t.in->sig[k].dop * lam + 0.5);
      *rate_ok = *rr >= -8191.0 && *rr <= 8191.0;
      break;
    }
  }
}

TxCell cell_values(int sys, const TxSat &t, int k, double r, double rr, bool rate_ok, const MsmWriter &wr) {
  const gnss_obs_per_sig &s = t.in->sig[k];
  const double lam = wavelength(sys, t.sat, t.freq[k], wr.glo, wr.nglo);
  bool slip = (s.lli & MQCODEC_LLI_SLIP) != 0;
  const double p = s.pr - r;
  const bool p_ok = r != 0.0 && fabs(s.pr) >= kTiny && fabs(p) <= kMaxFinePr;
  double phi = s.cp * lam - r;
  bool phi_ok = r != 0.0 && lam > 0.0 && fabs(s.cp) >= kTiny;
  if (phi_ok) {
    // Whole cycles taken out of the phase-range: kept between epochs so that the phase the
    // reader rebuilds stays continuous; an offset that replaces another one (0: none yet) is
    // announced as a loss of lock.
    double *keep = wr.phase_offset != nullptr ? &wr.phase_offset[(t.sat - 1) * kSlots + k] : nullptr;
    double o = keep != nullptr ? *keep : 0.0;
    if (slip || fabs(phi - o) > kMaxFinePh) {
      const double fresh = lam * floor(phi / lam + 0.5);
      if (keep != nullptr && o != 0.0 && fresh != o) slip = true;
      o = fresh;
      if (keep != nullptr) *keep = o;
    }
    phi -= o;
    phi_ok = fabs(phi) <= kMaxFinePh;
  }
  const double v = -s.dop * lam - rr;
  const bool v_ok = rate_ok && lam > 0.0 && fabs(s.dop) >= kTiny && fabs(v) <= kMaxFineRate;

  TxCell c;
  c.raw[kPr] = p_ok ? clamp_round(p / (kCellFields[kPr].scale * kRangeMs), -16383, 16383) : kCellFields[kPr].invalid;
  c.raw[kPh] = phi_ok ? clamp_round(phi / (kCellFields[kPh].scale * kRangeMs), -2097151, 2097151)
                      : kCellFields[kPh].invalid;
  c.raw[kLock] = slip ? 0 : static_cast<int32_t>(kLockFull);
  c.raw[kHalf] = (s.lli & MQCODEC_LLI_HALFCYC) != 0;
  c.raw[kCnr] = clamp_round(s.snr * 0.25, 0, 63);
  c.raw[kFineRate] = v_ok ? clamp_round(v / kCellFields[kFineRate].scale, -16383, 16383) : kCellFields[kFineRate].invalid;
  c.raw[kAux] = fabs(s.aux) > kMaxAux ? 0 : clamp_round(s.aux / kAuxScale, -10000, 10000);
  return c;
}

void put_field(uint8_t *frame, int &bit, const MsmField &f, int32_t raw) {
  if (f.is_signed) mqcodec::setbits(frame, kMaxFrameBytes, bit, f.width, raw);
  else mqcodec::setbitu(frame, kMaxFrameBytes, bit, f.width, static_cast<uint32_t>(raw));
  bit += f.width;
}

// Builds one message of satellites [first, last) into work; returns its frame length or 0.
int write_part(int sys, int more, const MsmWriter &wr, const TxSat *sats, int first, int last, uint8_t *work) {
  uint32_t sigs = 0;
  for (int i = first; i < last; ++i) sigs |= sats[i].sigs;
  const int nsat = last - first;
  const int nsig = __builtin_popcount(sigs);
  frame_begin(work, msm_number(sys));
  int week = 0;
  const double tow = mqcodec_time2gpst(wr.obs->time, &week);
  mqcodec::setbitu(work, kMaxFrameBytes, kWeekBit, 16, static_cast<uint32_t>(week) & 0xFFFFu);
  mqcodec::setbitu(work, kMaxFrameBytes, kTowBit, 30, static_cast<uint32_t>(floor(tow * 1000.0 + 0.5)));
  mqcodec::setbitu(work, kMaxFrameBytes, kMoreBit, 1, more != 0);
  mqcodec::setbitu(work, kMaxFrameBytes, kIodsBit, 3, static_cast<uint32_t>(wr.iods) & 7u);
  mqcodec::setbitu(work, kMaxFrameBytes, kReservedBit, 7, kReservedValue);
  for (int i = first; i < last; ++i) mqcodec::setbitu(work, kMaxFrameBytes, kSatMaskBit + sats[i].id - 1, 1, 1);
  // Signal ids of the message in mask order.
  int ids[kMaxSig];
  int nid = 0;
  for (int id = 1; id <= kMaxSig; ++id)
    if (sigs >> (id - 1) & 1u) {
      ids[nid++] = id;
      mqcodec::setbitu(work, kMaxFrameBytes, kSigMaskBit + id - 1, 1, 1);
    }

  int bit = kCellMaskBit;
  TxCell cells[kMaxCells];
  int ncell = 0;
  double rough[kMaxSat], rate[kMaxSat];
  bool rate_ok[kMaxSat];
  for (int i = first; i < last; ++i) {
    const TxSat &t = sats[i];
    rough_values(sys, t, wr, &rough[i - first], &rate[i - first], &rate_ok[i - first]);
    for (int j = 0; j < nsig; ++j) {
      int k = 0;
      while (k < kSlots && t.sigid[k] != ids[j]) ++k;
      mqcodec::setbitu(work, kMaxFrameBytes, bit++, 1, k < kSlots);
      if (k < kSlots) cells[ncell++] = cell_values(sys, t, k, rough[i - first], rate[i - first], rate_ok[i - first], wr);
    }
  }
  // Satellite fields, each for every satellite, then cell fields, each for every cell.
  int64_t steps[kMaxSat];  // rough range in 2^-10 ms, -1 when invalid
  for (int i = 0; i < nsat; ++i)
    steps[i] = rough[i] > 0.0 && rough[i] <= kMaxRoughRange ? static_cast<int64_t>(floor(rough[i] / kRoughStep + 0.5)) : -1;
  for (int i = 0; i < nsat; ++i)
    put_field(work, bit, kSatFields[kIntMs], steps[i] >= 0 ? static_cast<int32_t>(steps[i] >> 10) : kSatFields[kIntMs].invalid);
  for (int i = 0; i < nsat; ++i)
    put_field(work, bit, kSatFields[kModMs], steps[i] >= 0 ? static_cast<int32_t>(steps[i] & 1023) : 0);
  for (int i = 0; i < nsat; ++i)
    put_field(work, bit, kSatFields[kRate], rate_ok[i] ? static_cast<int32_t>(rate[i]) : kSatFields[kRate].invalid);
  for (size_t f = 0; f < kCellFields.size(); ++f)
    for (int c = 0; c < ncell; ++c) put_field(work, bit, kCellFields[f], cells[c].raw[f]);
  return frame_finish(work, bit);
}

}  // namespace

int write_msm(int sys, int more, const MsmWriter &wr, uint8_t *work, uint8_t *out, int cap) {
  if (wr.obs == nullptr || wr.obs->sat == nullptr || signal_table(sys) == nullptr) return 0;
  TxSat sats[kMaxSat];
  const int n = collect(sys, wr, sats);
  if (n == 0) return 0;
  // Satellites in id order go into one message while satellites x signals stays within 64.
  int total = 0;
  for (int first = 0; first < n;) {
    int last = first;
    uint32_t sigs = 0;
    while (last < n) {
      const uint32_t with = sigs | sats[last].sigs;
      if ((last - first + 1) * __builtin_popcount(with) > kMaxCells) break;
      sigs = with;
      ++last;
    }
    const int part_more = last < n ? 1 : more;
    const int len = write_part(sys, part_more, wr, sats, first, last, work);
    if (len == 0 || total + len > cap) return 0;
    memcpy(out + total, work, static_cast<size_t>(len));
    total += len;
    first = last;
  }
  return total;
}

}  // namespace orbilink::kyvo
