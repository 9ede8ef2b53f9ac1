/*
 * Turns the bit masks of an MSM-style message into signals and storage slots. The masks are
 * unpacked first into satellite and signal ids and one cell mask a satellite. Each signal id then
 * becomes an observation code with a band, through a cache for the known tables. Slot choice takes
 * those signals, in message order, with one satellite's cell mask, so bit j must mean signal j in
 * both.
 */
#include "codec/binary/msm_signals.hpp"

#include <array>

#include "codec/binary/rtcm3/rtcm3.hpp"

#include "codec/common/bits.h"
#include "codec/records/obs_records.h"
#include "codec/common/satellite.h"

namespace mqcodec::rtcm3 {
namespace {

constexpr int kSlots = MQCODEC_OBS_NSIG;  // signal slots of a satellite entry
constexpr int kBands = kSlots - 2;        // slots 6 and 7 take the signals without a band slot

bool has_band_slot(int band) { return band >= 1 && band <= kBands; }

}  // namespace

// On -1 the ids and their counts are already filled in, but ncell is 0 and cellmask is untouched,
// so the caller must not use the cells.
int read_msm_masks(const uint8_t *b, size_t n, int sat_bit, MsmHeader *h) {
  const int sig_bit = sat_bit + kMaxMsmSat;
  int pos = sig_bit + kMaxMsmSig;
  h->nsat = h->nsig = h->ncell = 0;
  const uint64_t sats = getbitu64(b, n, sat_bit, kMaxMsmSat);
  const uint32_t sigs = getbitu(b, n, sig_bit, kMaxMsmSig);
  for (int i = 0; i < kMaxMsmSat; ++i) {
    if ((sats >> (kMaxMsmSat - 1 - i)) & 1u) h->sats[h->nsat++] = static_cast<uint8_t>(i + 1);
  }
  for (int j = 0; j < kMaxMsmSig; ++j) {
    if ((sigs >> (kMaxMsmSig - 1 - j)) & 1u) h->sigs[h->nsig++] = static_cast<uint8_t>(j + 1);
  }
  // The limit is on the product, not on the cells present: 10 satellites with 7 signals make 70
  // and are refused. This check must come before the loop that reads the cell rows.
  const int cells = h->nsat * h->nsig;
  if (cells > kMaxMsmCell || static_cast<int64_t>(n) * 8 < pos + cells) return -1;
  for (int i = 0; i < h->nsat; ++i) {
    // The satellite's nsig cell bits, first signal in the top bit; bit j of the mask = signal j.
    const uint32_t row = h->nsig > 0 ? getbitu(b, n, pos, h->nsig) : 0;
    pos += h->nsig;
    uint32_t mask = 0;
    // Reverses the row: with 3 signals, row 110 has signals 0 and 1 present and gives mask 011.
    for (int j = 0; j < h->nsig; ++j) mask |= ((row >> (h->nsig - 1 - j)) & 1u) << j;
    h->cellmask[i] = mask;
    h->ncell += __builtin_popcount(mask);
  }
  return pos;
}

int signal_band(int sys, const char *text, int freq) {
  if (text[0] == '\0') return 0;
  if (sys == MQCODEC_SYS_GAL) {
    switch (text[0]) {
      case '1': return 1;
      case '5': return 2;
      case '7': return 3;
      case '8': return 4;
      case '6': return 5;
      default: return 0;
    }
  }
  if (sys == MQCODEC_SYS_CMP) {
    switch (text[0]) {
      case '2': return 1;
      case '7': return 2;
      case '6': return 3;
      case '1': return 4;
      case '5': return 5;
      case '8': return 6;
      default: return 0;
    }
  }
  return freq;
}

MsmSignal msm_signal(int sys, const char *text) {
  int freq = 0;
  const int code = text[0] != '\0' ? mqcodec_obs2code(text, &freq) : 0;
  return {code, code != 0 ? signal_band(sys, text, freq) : 0};
}

// A growing range gives a negative Doppler: rates 100 and 0.5 m/s at 0.2 m give -502.5 Hz. The
// negated test on lam also catches NaN.
double msm_doppler(bool rough_valid, double rough_rate, bool fine_valid, double fine_rate, double lam) {
  if (!rough_valid || !fine_valid || !(lam > 0.0)) return 0.0;
  return static_cast<double>(static_cast<float>(-(rough_rate + fine_rate) / lam));
}

MsmSignal msm_table_signal(int sys, const char *const *table, int id) {
  struct Cached {
    const char *const *table;
    int sys;
  };
  static const Cached kTables[] = {
      {mqcodec_mm_sig_gps, MQCODEC_SYS_GPS}, {mqcodec_mm_sig_glo, MQCODEC_SYS_GLO},
      {mqcodec_mm_sig_gal, MQCODEC_SYS_GAL}, {mqcodec_mm_sig_qzs, MQCODEC_SYS_QZS},
      {mqcodec_mm_sig_sbs, MQCODEC_SYS_SBS}, {mqcodec_mm_sig_cmp, MQCODEC_SYS_CMP},
      {mqcodec_mm_sig_cmp_zelt, MQCODEC_SYS_CMP}};
  constexpr int kN = sizeof kTables / sizeof kTables[0];
  // Built on the first call and only read afterwards.
  static const auto kSignals = [] {
    std::array<std::array<MsmSignal, kMaxMsmSig>, kN> t{};
    for (int k = 0; k < kN; ++k)
      for (int j = 0; j < kMaxMsmSig; ++j) t[k][j] = msm_signal(kTables[k].sys, kTables[k].table[j]);
    return t;
  }();
  if (id < 1 || id > kMaxMsmSig) return {0, 0};
  // Both table and system must match, since a band depends on the system; any other pair is worked
  // out afresh below.
  for (int k = 0; k < kN; ++k)
    if (kTables[k].table == table && kTables[k].sys == sys) return kSignals[k][id - 1];
  return msm_signal(sys, table[id - 1]);
}

// Needs nsig of at most 32, the width of present.
void choose_slots(int sys, const MsmSignal *sig, int nsig, uint32_t present, int *slot) {
  int best[kBands + 1] = {-1, -1, -1, -1, -1, -1, -1};
  int best_pri[kBands + 1] = {};
  for (int j = 0; j < nsig; ++j) {
    slot[j] = -1;
    const int band = sig[j].band;
    if (!((present >> j) & 1u) || sig[j].code == 0 || !has_band_slot(band)) continue;
    const int pri = mqcodec_getcodepri(sys, sig[j].code, nullptr);
    // Strictly greater, so the earlier signal wins a tie and one of priority 0 or less never takes
    // a band slot.
    if (pri > best_pri[band]) {
      best_pri[band] = pri;
      best[band] = j;
    }
  }
  // Spare slots go to the satellite's own further signals. Handing them out over all the
  // message's signals, present or not, would let signals this satellite lacks use them up and
  // drop one it tracks while a slot stays empty.
  int extra = kBands;
  // A second pass, because a band's winner is known only after all signals are seen. If signals 0
  // and 1 share band 1 and signal 1 has the higher priority, signal 1 gets slot 0 and signal 0
  // gets slot 6.
  for (int j = 0; j < nsig; ++j) {
    if (!((present >> j) & 1u) || sig[j].code == 0) continue;
    if (has_band_slot(sig[j].band) && best[sig[j].band] == j) {
      slot[j] = sig[j].band - 1;
    } else if (extra < kSlots) {
      // Once the spare slots are used up, further signals keep the -1 set in the first pass.
      slot[j] = extra++;
    }
  }
}

}  // namespace mqcodec::rtcm3
