// Internal helpers of the rover-only propagation: a datum record whose arrays come from the
// fast scratch table (the general table as the fall-back) for one call, the strategy values it
// reads, and small shared lookups.
#pragma once

#include "base/matrix/scratch.hpp"
#include "base/records/strategy_roles.hpp"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/work_records.h"
#include "estimation/slips/slip_common.hpp"
#include "fast/rover_only/rover_only.h"
#include "orbit/spp/range_estimates.hpp"

namespace orbilink::rover {

// A StSim for n satellites made from one table (its arrays in one block) and given back to it
// at the end of its scope.
class WorkStSim {
 public:
  explicit WorkStSim(int n);
  ~WorkStSim();
  WorkStSim(const WorkStSim &) = delete;
  WorkStSim &operator=(const WorkStSim &) = delete;
  bool ok() const { return ok_; }
  StSim &get() { return st_; }

 private:
  bool make(int n, Table t);
  void release();
  StSim st_{};
  void *block_ = nullptr;  // the one block the record's arrays are carved from
  Table table_ = Table::fast;
  bool ok_ = false;
};

// The datum index (-1 none) and the system of every current observation (the first 256), made
// once where several pair selections and equation formings run on the same two records.
struct StPairing {
  int dj[256];
  int sys[256];
};
void pair_records(const StSim &cur, const StSim &datum, StPairing &p);

// The SNR ladder levels a phase pair reaches: bit 0x0002 << k for each level k of 0..8 with the
// current SNR at least 45 - 2k and the datum's at least 42 - 2k (dB-Hz).
uint16_t ladder_marks(uint8_t cur, uint8_t dat);

// runMiscCondition and formeq_cmn on a pairing made before (null: made here).
int run_misc_condition(StSim *cur, const StSim *datum, const navt *nav, const double *azel, const Ssatlist *ssats,
                       mix_refindex_list *list, uint8_t phase, uint16_t mode, double elmask, uint16_t *maskout,
                       const StPairing *pairing);
int form_eq_cmn(const diff_opt *opt, const navt *nav, const Ssatlist *ssats, const StSim *cur, const double *azel,
                const StSim *datum, const mix_refindex_list *list, uint8_t phase, eqcmn *set, uint16_t mask,
                uint8_t seltype, uint8_t tocycles, uint8_t subtract, uint8_t gate, const double *x,
                const StPairing *pairing);

// formstsim, udsimdistinfo and AdvStX whose record geometry takes a satellite's range, line of
// sight and angles from sight (may be null) where it holds them for the record's position and
// the satellite's position, bit for bit.
int form_stsim(OnePseuResult *res, StSim *st, double *azel, int rcv, const spp::SightTerms *sight);
int st_geometry(OnePseuResult *res, StSim *st, double *azel, int rcv, const spp::SightTerms *sight);
int adv_stx(tdf_cmnsolve_element *e, Ssatlist *ssats, OnePseuResult *res, StSim *datum, const navt *nav,
            uint8_t phase, uint8_t replace, uint8_t envflag, SimDxList *dxlist, const prcopt *opt, const uint8_t *cap,
            ddtdf *out, const spp::SightTerms *sight);

// Clears the record's contents, keeping its arrays and capacity.
void clear_stsim(StSim &st);

// Observation index of a satellite in a record, -1 when absent.
int st_index(const StSim &st, int sat);

// Observation list view of a record (no copy).
inline obs st_list(const StSim &st) {
  obs l{};
  l.n = st.n;
  l.nmax = st.nmax;
  l.data = st.obs;
  if (st.n > 0 && st.obs) l.time = st.obs[0].time;
  return l;
}

// Epoch of a record: the time of its first observation (zero without observations).
inline nvxlib_time st_epoch(const StSim &st) {
  nvxlib_time t{};
  if (st.n > 0 && st.obs) t = st.obs[0].time;
  return t;
}

using slips::band_slot;

// Equation cap of a propagation: the options' satellite limit as a byte.
inline uint8_t cap_byte(const prcopt &o) {
  return static_cast<uint8_t>(o.maxsat < 0 ? 0 : o.maxsat > 255 ? 255 : o.maxsat);
}

// A solution carried from a datum by an adjustment block: position from + displacement,
// velocity the displacement over the interval, the datum's clock terms and its covariance plus
// the displacement's.
inline void carry_solution(sol &s, const double *from, const ddtdf &a, const StSim &d) {
  for (int k = 0; k < 3; ++k) {
    s.posvel[k] = from[k] + a.dx[k];
    s.posvel[3 + k] = a.tt > 0.0 || a.tt < 0.0 ? a.dx[k] / a.tt : 0.0;
  }
  for (int k = 0; k < 6; ++k) s.dtr[k] = d.clk[k];
  const double add[6] = {a.dQ[0], a.dQ[4], a.dQ[8], a.dQ[1], a.dQ[5], a.dQ[2]};
  for (int k = 0; k < 6; ++k) s.poscov[k] = static_cast<float>(d.qr[k] + add[k]);
}

}  // namespace orbilink::rover
