#include "base/records/convert.h"

#include <string.h>

#include "base/platform/logger.h"
#include "base/records/satellite.h"
#include "base/records/dd_groups.hpp"

namespace {

// Codec system ids (1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou).
constexpr int kCodecGps = 1;
constexpr int kCodecQzs = 5;
constexpr int kCodecCmp = 6;

constexpr int kMaxCodecSignals = 8;  // signals of one satellite that are looked at

// Signal ids: RINEX 3 codes 1..48 of the code table and the codec's further codes 49..60.
enum SigId : uint8_t {
  kSig1C = 1, kSig1B = 11, kSig1X = 12,
  kSig6Z = 34, kSig6D = 59, kSig6P = 60,
};

// Signal groups per system: mask bit in the system's signal mask, band entry of obsd and the
// accepted signal ids (code texts in the comments).
struct SignalGroup {
  int sys;
  uint16_t maskbit;
  uint8_t band;
  uint8_t nids;
  uint8_t ids[10];
};

constexpr SignalGroup kSignalGroups[] = {
    {NVX_SYS_GPS, 1, 0, 6, {1, 2, 3, 4, 5, 6}},                    // L1: 1C 1P 1W 1Y 1M 1N
    {NVX_SYS_GPS, 2, 1, 10, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},  // L2: 2C..2N
    {NVX_SYS_GPS, 4, 2, 3, {24, 25, 26}},                          // L5: 5I 5Q 5X
    {NVX_SYS_GLO, 1, 0, 2, {1, 2}},                                // G1: 1C 1P
    {NVX_SYS_GLO, 2, 1, 2, {14, 19}},                              // G2: 2C 2P
    {NVX_SYS_GLO, 4, 2, 3, {44, 45, 46}},                          // G3: 3I 3Q 3X
    {NVX_SYS_GAL, 1, 0, 5, {1, 10, 11, 12, 13}},                   // E1: 1C 1A 1B 1X 1Z
    {NVX_SYS_GAL, 2, 1, 3, {27, 28, 29}},                          // E5b: 7I 7Q 7X
    {NVX_SYS_GAL, 4, 2, 3, {24, 25, 26}},                          // E5a: 5I 5Q 5X
    {NVX_SYS_GAL, 8, 3, 3, {37, 38, 39}},                          // E5a+b: 8L 8Q 8X
    {NVX_SYS_GAL, 16, 4, 5, {30, 31, 32, 33, 34}},                 // E6: 6A 6B 6C 6X 6Z
    {NVX_SYS_CMP, 1, 0, 5, {18, 40, 41, 47, 48}},                  // B1I: 2X 2I 2Q 1I 1Q
    {NVX_SYS_CMP, 2, 1, 5, {27, 28, 29, 53, 54}},                  // B2I: 7I 7Q 7X 7D 7P
    {NVX_SYS_CMP, 4, 2, 7, {30, 33, 34, 42, 43, 59, 60}},          // B3I: 6A 6X 6Z 6I 6Q 6D 6P
    {NVX_SYS_CMP, 8, 3, 8, {2, 6, 7, 8, 10, 12, 13, 56}},          // B1C: 1P 1N 1S 1L 1A 1X 1Z 1D
    {NVX_SYS_CMP, 16, 4, 3, {26, 49, 50}},                         // B2a: 5X 5D 5P
};

constexpr uint8_t kBandB3I = 2;
constexpr uint8_t kBandL1 = 0;
constexpr uint8_t kBandL2 = 1;

// Row of a system in the group index; -1 for a system without signal groups.
constexpr int group_row(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 0;
    case NVX_SYS_GLO: return 1;
    case NVX_SYS_GAL: return 2;
    case NVX_SYS_CMP: return 3;
    default: return -1;
  }
}

// Group of every (system, signal id): the first group of the system that lists the id, -1 for
// none. Made at compile time from the table above; every converted signal is looked up.
struct GroupIndex {
  int8_t at[4][256];
};
constexpr GroupIndex make_group_index() {
  GroupIndex x{};
  for (auto &row : x.at)
    for (int8_t &v : row) v = -1;
  constexpr int n = static_cast<int>(sizeof kSignalGroups / sizeof kSignalGroups[0]);
  static_assert(n <= 127, "group numbers are kept in signed bytes");
  for (int g = 0; g < n; ++g) {
    const int r = group_row(kSignalGroups[g].sys);
    if (r < 0) continue;
    for (int i = 0; i < kSignalGroups[g].nids; ++i) {
      int8_t &v = x.at[r][kSignalGroups[g].ids[i]];
      if (v < 0) v = static_cast<int8_t>(g);
    }
  }
  return x;
}
constexpr GroupIndex kGroupIndex = make_group_index();

const SignalGroup *find_group(int sys, uint8_t sigid) {
  const int r = group_row(sys);
  if (r < 0) return nullptr;
  const int g = kGroupIndex.at[r][sigid];
  return g >= 0 ? &kSignalGroups[g] : nullptr;
}

uint16_t signal_mask(const nvxlib_rtktc_opt &opt, int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return opt.sigmask_gps;
    case NVX_SYS_GLO: return opt.sigmask_glo;
    case NVX_SYS_GAL: return opt.sigmask_gal;
    case NVX_SYS_CMP: return opt.sigmask_bds;
    default: return 0;
  }
}

// Rank of a GPS code among the alternatives of its band: 14 minus the position of its
// attribute letter in the band's priority text, 0 when absent. Looked up in a table made once.
enum class Measure { kCode, kCarrier };
int gps_alt_rank_of(uint8_t sigid, uint8_t band, Measure m) {
  const char *pri = band == kBandL1 ? "CPYWMNSL"
                    : m == Measure::kCode ? "PYWCMNDSLX"
                                          : "CXPYWMNDSL";
  const char *text = code2obs(sigid, nullptr);
  if (!text[0] || !text[1]) return 0;
  const char *hit = strchr(pri, text[1]);
  return hit ? 14 - static_cast<int>(hit - pri) : 0;
}
struct AltRanks {
  uint8_t r[2][2][256];  // [measure][band L1, L2][signal id]
  AltRanks() {
    for (int m = 0; m < 2; ++m)
      for (int b = 0; b < 2; ++b)
        for (int id = 0; id < 256; ++id)
          r[m][b][id] = static_cast<uint8_t>(gps_alt_rank_of(static_cast<uint8_t>(id), b == 0 ? kBandL1 : kBandL2,
                                                             m == 0 ? Measure::kCode : Measure::kCarrier));
  }
};
int gps_alt_rank(uint8_t sigid, uint8_t band, Measure m) {
  static const AltRanks ranks;
  return ranks.r[m == Measure::kCode ? 0 : 1][band == kBandL1 ? 0 : 1][sigid];
}

void store_signal(obsd *o, int slot, const gnss_obs_per_sig &s) {
  o->SNR[slot] = static_cast<uint8_t>(s.snr * 0.25);
  o->LLI[slot] = s.lli;
  o->code[slot] = s.code;
  o->L[slot] = s.cp;
  o->P[slot] = s.pr;
  o->D[slot] = static_cast<float>(s.dop);
}

// The seventh and eighth signals of a GPS satellite may improve the L1 or L2 slot just
// stored: a pseudorange where the slot has none or a better-ranked code, and likewise for the
// carrier (which brings SNR, LLI, code, phase, Doppler and flag along). True when the slot
// changed.
bool apply_gps_alternatives(obsd *o, int slot, uint8_t band, const gnss_obs_per_sat &sat,
                            int nsig) {
  bool changed = false;
  for (int k = 6; k < nsig && k < kMaxCodecSignals; ++k) {
    const gnss_obs_per_sig &c = sat.sig[k];
    const SignalGroup *g = find_group(NVX_SYS_GPS, c.code);
    if (!g || g->band != band) continue;
    const bool slot_p = o->P[slot] > 0.0;
    if ((!slot_p && c.pr > 0.0) ||
        (slot_p && c.pr > 0.0 &&
         gps_alt_rank(c.code, band, Measure::kCode) >
             gps_alt_rank(o->code[slot], band, Measure::kCode))) {
      o->P[slot] = c.pr;
      changed = true;
    }
    const bool slot_l = o->L[slot] != 0.0;
    if ((!slot_l && c.cp != 0.0) ||
        (slot_l && c.cp != 0.0 &&
         gps_alt_rank(c.code, band, Measure::kCarrier) >
             gps_alt_rank(o->code[slot], band, Measure::kCarrier))) {
      const double p = o->P[slot];
      store_signal(o, slot, c);
      o->P[slot] = p;
      changed = true;
    }
  }
  return changed;
}

// A further signal of a band whose slot already carries a phase does not take the band (a
// code-only signal would leave the band without its phase, and the first phase stays the
// band's): it lends its pseudorange when the slot has none or, on GPS L1 and L2, when its code
// ranks higher in the pseudorange priority.
void lend_pseudorange(obsd *o, int slot, int sys, uint8_t band, const gnss_obs_per_sig &s) {
  if (!isvalidpseu(s.pr)) return;
  const bool gps_alt = sys == NVX_SYS_GPS && (band == kBandL1 || band == kBandL2);
  if (!isvalidpseu(o->P[slot]) ||
      (gps_alt && gps_alt_rank(s.code, band, Measure::kCode) > gps_alt_rank(o->code[slot], band, Measure::kCode)))
    o->P[slot] = s.pr;
}

// Slot a newly accepted signal goes to: a new slot, an existing one to overwrite (BeiDou B3I),
// or -1 to drop it.
int choose_slot(const obsd *o, int sys, const SignalGroup &g, uint8_t sigid) {
  if (sys == NVX_SYS_GAL && sigid == kSig1B) {
    const int e1 = o->bandidx[0];
    if (e1 >= 0 && (o->code[e1] == kSig1X || o->code[e1] == kSig1C)) return -1;
  }
  if (sys == NVX_SYS_CMP && g.band == kBandB3I) {
    const int b3 = o->bandidx[kBandB3I];
    if (b3 >= 0 && o->code[b3] != 0) {
      return (sigid == kSig6Z || sigid == kSig6D || sigid == kSig6P) ? b3 : -1;
    }
  }
  return o->nsig;
}

nvxlib_time engine_time(const mqcodec_time &t) { return nvxlib_time{t.time, t.sec}; }

bool list_has(const obs *list, int sat) {
  for (int i = 0; i < list->n; ++i) {
    if (list->data[i].sat == sat) return true;
  }
  return false;
}

// A list whose records may be appended to.
bool appendable(const obs *list) {
  return list->n >= 0 && list->n <= list->nmax && (list->data || list->nmax == 0);
}

// Engine system bit and satellite number of a codec satellite under the enabled systems; 0
// when the satellite is not taken.
int enabled_satellite(const nvxlib_rtktc_opt &opt, const gnss_obs_per_sat &s, int *sys) {
  *sys = nvxlib_convert_sysid(s.sys);
  if (*sys == NVX_SYS_NONE || !(*sys & opt.navsys)) return 0;
  return satno(*sys, s.prn);
}

void warn_dropped(const char *func, int dropped, int nmax) {
  if (dropped <= 0) return;
  nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                     "WARN[%s] observation list full (nmax=%d), %d satellites dropped\r\n", func,
                     nmax, dropped);
}

// Four-system groups of the base epoch check, in loop order.
using orbilink::kGroupSys;
constexpr auto group_of = orbilink::sys_group;

// Orbit and clock terms that the Kepler ephemeris and the almanac share.
template <typename Src, typename Dst>
void copy_kepler_terms(const Src &src, Dst *dst) {
  dst->A = src.a;
  dst->e = src.e;
  dst->i0 = src.i0;
  dst->Omega0 = src.omega0;
  dst->omega = src.omega;
  dst->M0 = src.m0;
  dst->OmegaDot = src.omega_dot;
  dst->af0 = src.af0;
  dst->af1 = src.af1;
}

nvxlib_time seconds_to_time(uint32_t seconds) {
  return nvxlib_time{static_cast<int64_t>(seconds), 0.0};
}

}  // namespace

extern "C" int nvxlib_convert_sysid(int sysid) {
  constexpr int kBits[7] = {NVX_SYS_NONE, NVX_SYS_GPS, NVX_SYS_SBS, NVX_SYS_GLO,
                            NVX_SYS_GAL,  NVX_SYS_QZS, NVX_SYS_CMP};
  return sysid >= 1 && sysid <= 6 ? kBits[sysid] : NVX_SYS_NONE;
}

extern "C" uint8_t nvxlib_convert_sigid(int sigid) { return static_cast<uint8_t>(sigid & 0xFF); }

extern "C" int nvxlib_convert_int32_to_time(int32_t seconds, nvxlib_time *t) {
  if (!t) return -1;
  t->time = seconds;
  t->sec = 0.0;
  return 0;
}

extern "C" int nvxlib_convert_time_to_str(const nvxlib_time *t, char *text, int decimals) {
  if (!t || !text) return -1;
  time2str(*t, text, decimals);
  return 0;
}

extern "C" int nvxlib_convert_obsd(const nvxlib_rtktc_opt *opt, const gnss_obs_per_sat *sat,
                                   obsd *o) {
  if (!opt || !sat || !o) return -1;
  const int sys = nvxlib_convert_sysid(sat->sys);
  o->sat = static_cast<uint8_t>(satno(sys, sat->prn));
  o->flag = 0;
  if (o->sat == 0) return -1;
  if (o->maxsig > NVX_OBS_NSLOT) o->maxsig = NVX_OBS_NSLOT;
  if (o->nsig > o->maxsig) o->nsig = o->maxsig;

  const uint16_t mask = signal_mask(*opt, sys);
  const int nsig = sat->sig ? (sat->nsig < kMaxCodecSignals ? sat->nsig : kMaxCodecSignals) : 0;
  bool stored = false;
  for (int i = 0; i < nsig; ++i) {
    const gnss_obs_per_sig &s = sat->sig[i];
    if (!isvalidphase(s.cp) && !isvalidpseu(s.pr)) continue;
    const SignalGroup *g = find_group(sys, s.code);
    if (!g || !(mask & g->maskbit) || o->nsig >= o->maxsig) continue;
    const int slot = choose_slot(o, sys, *g, s.code);
    if (slot < 0) continue;
    const int held = o->bandidx[g->band];
    if (slot == o->nsig && held >= 0 && held < o->nsig && o->L[held] != 0.0) {
      lend_pseudorange(o, held, sys, g->band, s);
      continue;
    }
    if (slot == o->nsig) ++o->nsig;
    store_signal(o, slot, s);
    o->bandidx[g->band] = static_cast<int16_t>(slot);
    stored = true;
    if (sys == NVX_SYS_GPS && (g->band == kBandL1 || g->band == kBandL2) && sat->nsig > 6) {
      apply_gps_alternatives(o, slot, g->band, *sat, nsig);
    }
  }
  return stored ? 0 : -1;
}

extern "C" int nvxlib_convert_obs(const nvxlib_rtktc_opt *opt, const nvxlib_gnss_obs *epoch,
                                  obs *list, int rcv) {
  if (!opt || !epoch || !list || epoch->reject || !appendable(list)) return -1;
  if (!epoch->sat) return 0;
  // Satellites the list holds, marked once instead of searched for each new satellite.
  bool held[256] = {};
  for (int k = 0; k < list->n; ++k) held[list->data[k].sat] = true;
  int i = 0;
  for (; i < epoch->nsat && list->n < list->nmax; ++i) {
    const gnss_obs_per_sat &s = epoch->sat[i];
    int sys = 0;
    const int sat = enabled_satellite(*opt, s, &sys);
    if (sat == 0 || held[sat]) continue;
    // QZSS is taken only after renumbering as GPS; SBAS has no engine satellite.
    if (sys != NVX_SYS_GPS && sys != NVX_SYS_GLO && sys != NVX_SYS_GAL && sys != NVX_SYS_CMP)
      continue;
    obsd *o = &list->data[list->n];
    nvxlib_init_obsd(o);
    o->rcv = static_cast<uint8_t>(rcv);
    o->time = engine_time(epoch->time);
    if (nvxlib_convert_obsd(opt, &s, o) != 0) continue;
    // Ranges of RTCM MSM1 to MSM3 carry no whole milliseconds.
    if (s.source == MQCODEC_OBS_SOURCE_MSM13) o->flag = NVX_INTMS_ANY;
    held[o->sat] = true;
    ++list->n;
  }
  warn_dropped(__func__, epoch->nsat - i, list->nmax);
  return 0;
}

extern "C" int nvxlib_convert_obs_sim(const nvxlib_rtktc_opt *opt, const nvxlib_gnss_obs *epoch,
                                      obs *list) {
  if (!opt || !epoch || !list || epoch->reject || !appendable(list)) return -1;
  if (!epoch->sat) return 0;
  int i = 0;
  for (; i < epoch->nsat && list->n < list->nmax; ++i) {
    int sys = 0;
    const int sat = enabled_satellite(*opt, epoch->sat[i], &sys);
    if (sat == 0 || list_has(list, sat)) continue;
    obsd *o = &list->data[list->n++];
    nvxlib_init_obsd(o);
    o->sat = static_cast<uint8_t>(sat);
    o->time = engine_time(epoch->time);
    o->maxsig = 0;
  }
  warn_dropped(__func__, epoch->nsat - i, list->nmax);
  return 0;
}

extern "C" int nvxlib_check_obssys(const nvxlib_gnss_obs *epoch, const obs *stored, int sysmask) {
  if (!epoch || epoch->reject) return -1;
  if (!stored || stored->n <= 0 || !stored->data) return 0;
  if (timediff(engine_time(epoch->time), stored->time) > 15.0) return 0;

  int nnew[4] = {0, 0, 0, 0}, nold[4] = {0, 0, 0, 0};
  for (int i = 0; epoch->sat && i < epoch->nsat; ++i) {
    const int g = group_of(nvxlib_convert_sysid(epoch->sat[i].sys));
    if (g >= 0 && (kGroupSys[g] & sysmask)) ++nnew[g];
  }
  const int nstored = stored->n < stored->nmax ? stored->n : stored->nmax;
  for (int i = 0; i < nstored; ++i) {
    const int g = group_of(satsys(stored->data[i].sat, nullptr));
    if (g >= 0 && (kGroupSys[g] & sysmask)) ++nold[g];
  }
  int totnew = 0, totold = 0, sysnew = 0, sysold = 0;
  for (int g = 0; g < 4; ++g) {
    totnew += nnew[g];
    totold += nold[g];
    sysnew += nnew[g] > 3;
    sysold += nold[g] > 3;
  }
  if (totnew >= stored->n) return 0;
  if (sysnew < sysold) return 1;
  return (sysnew == sysold && totnew + 3 < totold) ? 1 : 0;
}

extern "C" int nvxlib_convert_obs_qzsasgps(nvxlib_gnss_obs *epoch) {
  if (!epoch || epoch->reject) return -1;
  for (int i = 0; epoch->sat && i < epoch->nsat; ++i) {
    gnss_obs_per_sat &s = epoch->sat[i];
    if (s.sys == kCodecQzs && s.prn >= NVX_MINPRNQZS && s.prn <= NVX_MAXPRNQZS) {
      s.sys = kCodecGps;
      s.prn = static_cast<uint8_t>(s.prn - 160);
    }
  }
  return 0;
}

extern "C" int nvxlib_convert_eph_qzsasgps(mqcodec_eph *e) {
  if (!e) return -1;
  if (e->sys != kCodecQzs) return 1;
  if (e->prn < NVX_MINPRNQZS || e->prn > NVX_MAXPRNQZS) return -2;
  e->sys = kCodecGps;
  e->prn = static_cast<uint16_t>(e->prn - 160);
  return 0;
}

extern "C" int nvxlib_convert_eph(const mqcodec_eph *src, eph *dst) {
  if (!src || !dst) return -1;
  memset(dst, 0, sizeof *dst);
  dst->sat = satno(nvxlib_convert_sysid(src->sys), src->prn);
  dst->iode = src->iode;
  dst->iodc = src->iodc;
  dst->sva = src->ura_index;
  dst->svh = src->health;
  dst->week = src->week;
  dst->code = src->l2_codes;
  dst->flag = src->l2p_flag;
  dst->toe = seconds_to_time(src->toe);
  dst->toc = seconds_to_time(src->toc);
  dst->ttr = seconds_to_time(src->t_trans);
  copy_kepler_terms(*src, dst);
  dst->deltan = src->delta_n;
  dst->idot = src->idot;
  dst->crc = src->crc;
  dst->crs = src->crs;
  dst->cuc = src->cuc;
  dst->cus = src->cus;
  dst->cic = src->cic;
  dst->cis = src->cis;
  dst->toes = src->toe_sow;
  dst->fit = src->fit_hours;
  dst->af2 = src->af2;
  memcpy(dst->tgd, src->tgd, sizeof dst->tgd);
  if (src->sys == kCodecCmp) {
    // BeiDou-3 satellites carry the rates; BeiDou weeks are turned into GPS weeks.
    if (src->prn >= 19 && src->l2_codes >= 1) {
      dst->Adot = src->a_dot;
      dst->ndot = src->delta_n_dot;
    }
    if (dst->week <= 1355) dst->week += 1356;
  }
  return 0;
}

extern "C" int nvxlib_convert_geph(const mqcodec_geph *src, geph *dst) {
  if (!src || !dst) return -1;
  memset(dst, 0, sizeof *dst);
  dst->sat = satno(nvxlib_convert_sysid(src->sys), src->prn);
  dst->iode = src->iode;
  dst->fcn = src->channel;
  dst->svh = src->health;
  dst->sva = src->accuracy;
  dst->age = src->age_days;
  dst->toe = seconds_to_time(src->toe);
  dst->tof = seconds_to_time(src->t_frame);
  memcpy(dst->pos, src->pos, sizeof dst->pos);
  memcpy(dst->vel, src->vel, sizeof dst->vel);
  memcpy(dst->acc, src->acc, sizeof dst->acc);
  dst->taun = src->tau_n;
  dst->gamman = src->gamma_n;
  dst->dtaun = src->delta_tau_n;
  dst->extra = src->utc_offset;
  return 0;
}

extern "C" int nvxlib_convert_alm(const mqcodec_alm *src, alm *dst) {
  if (!src || !dst) return -1;
  memset(dst, 0, sizeof *dst);
  dst->sat = satno(nvxlib_convert_sysid(src->sys), src->prn);
  dst->svh = src->health;
  dst->svconf = 0;
  dst->week = src->week;
  dst->toas = static_cast<double>(src->toa_sow);
  // BeiDou time is GPS time minus 14 s.
  const double sow = dst->toas + (src->sys == kCodecCmp ? 14.0 : 0.0);
  dst->toa = gpst2time(dst->week, sow);
  copy_kepler_terms(*src, dst);
  return 0;
}
