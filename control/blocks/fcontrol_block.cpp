// Block 3, one walk over the control record (block_coder.hpp). The part order is fixed by the
// block; inside the solution parts the members go in the solution record's own order, and the
// per-satellite table is the single-point mask (by satellite number).
#include "control/blocks/fcontrol_block.h"

#include <string.h>

#include <initializer_list>

#include "control/blocks/block_coder.hpp"
#include "control/blocks/obsd_coding.hpp"
#include "control/blocks/tdf_codings.hpp"

namespace orbilink::blocks {
namespace {

constexpr int kFcSatTable = 174;  // count byte of the per-satellite table
static_assert(NVX_MAXSAT == kFcSatTable, "the single-point mask holds one byte per satellite number");
constexpr int kFcObsSat = 174;    // constant bytes before the observations
constexpr int kFcObsSlot = 4;
constexpr int kFcItems = 22;      // count byte of the closing table of the result
constexpr int kFcItemsHeld = 21;  // its eight-byte items; the result has no members for them

void code_env(Writer &w, const EnviromentInfo &e) {
  w.u8(e.coarse);
  w.u8(e.motion);
  w.u8(e.nstatic);
  w.u8(e.nunmatched);
  w.u8(e.nmatched);
  w.u8(e.sky);
  w.u8(e.transition);
  w.u8(e.spare);
  w.time(e.ttrans);
}

void code_raw32(Writer &w, uint32_t v) {
  for (int k = 0; k < 4; ++k) w.u8(v >> (8 * k));
}

// The code solution: parts 2 to 6 of the block.
void code_fc_sol(Writer &w, const sol &s) {
  // Part 2: time, position, the twelve variances, the velocity status, the clock block.
  w.time(s.time);
  for (int a = 0; a < 3; ++a) w.f64(s.posvel[a]);
  for (float v : s.poscov) w.f32(v);
  for (float v : s.velcov) w.f32(v);
  w.u8(s.vstat);
  for (double v : s.dtr) w.f64(v);
  // Part 3: status, type, satellites; age, ratio, velocity figure; the solution summary.
  w.u8(s.stat);
  w.u8(s.type);
  w.u8(s.ns);
  w.f32(s.age);
  w.f32(s.ratio);
  w.f32(s.vratio);
  for (double v : {s.std3d, s.stdh, s.stdaux[0], s.stdaux[1], s.stdv, s.baselen, s.hgtdiff, s.rms}) w.f64(v);
  for (double v : s.dop) w.f64(v);
  w.f32(s.prev_age);
  // Part 4: the saved single solution's status, time, fraction and velocity status; the
  // reference station id as 16 bits.
  w.u8(s.prev_stat);
  w.time(s.prev_time);
  w.f32(s.prev_frac);
  w.u8(s.prev_vstat);
  w.u16(s.refid);
  // Part 5: the prediction model.
  code_predictenu(w, s.predhist[0]);
  // Part 6: the host status word, the per-satellite table, then the later blocks.
  code_raw32(w, s.xinfo1);
  w.u8(kFcSatTable);
  w.bytes(s.sppmask, kFcSatTable);
  w.time(s.sppmask_time);
  for (double v : s.statref) w.f64(v);
  for (double v : s.statenu) w.f64(v);
  w.f64(s.statspread);
  w.u8(s.statvalid);
  w.u8(s.stmode);
  w.u8(s.adaptcnt);
  w.time(s.adapttime);
  for (double v : s.basepos) w.f64(v);
  for (double v : s.dtmoffset) w.f64(v);
  w.time(s.rtd_time);
  w.f64(s.rtdstats_mean);
  code_env(w, s.env);
  code_env(w, s.env_prev);
  for (double v : s.mrgpos) w.f64(v);
  w.u8(s.mrgflag);
  w.u8(s.nfirst1);
  w.u8(s.nfirst2);
}

bool fcontrol_fits(const FRTControl &c) {
  const OnePseuResult &p = c.psr;
  if (p.nobs < 0 || p.nobs > p.nmax || p.nobs > 0xFFFF || (p.nobs > 0 && !p.obs)) return false;
  return c.sim.dd && ddobs_fits(*c.sim.dd);
}

void code_fcontrol(Writer &w, const FRTControl &c) {
  const OnePseuResult &p = c.psr;
  const FtrFixInfo_Sim &m = c.sim;
  w.u8(c.state);                                   // part 1
  code_fc_sol(w, p.sol);                           // parts 2-6
  w.u16(p.nobs);                                   // part 7
  w.u8(kFcObsSat);
  w.u8(kFcObsSlot);
  for (int i = 0; i < p.nobs; ++i) code_obsd(w, p.obs[i]);
  for (int32_t v : {p.nrov, p.nbase, p.npair, p.nused}) code_raw32(w, static_cast<uint32_t>(v));  // part 8
  w.u8(p.satidx_n);
  w.f32(0.0);
  w.u8(kFcItems);
  for (int k = 0; k < 8 * kFcItemsHeld; ++k) w.u8_none();
  w.u8(m.id);                                      // part 9
  w.u8(m.stat);
  w.time(m.time);
  code_ddobs(w, *m.dd);                            // part 10
  w.i32(m.nsat);                                   // part 11
  w.i32(m.alt_n);
  w.f64(m.err);
  w.u8(m.fixed);
  w.u8(m.last_stat);
  w.u8(c.datum_ready);                             // part 12
}

}  // namespace
}  // namespace orbilink::blocks

using namespace orbilink::blocks;

extern "C" int Encode_FControl(uint8_t *buf, int capacity, const FRTControl *ctl) {
  if (!ctl) return 0;
  int week = 0;
  const double sow = time2gpst(ctl->psr.sol.time, &week);
  return write_block(buf, capacity, NVX_BK_ID_FCONTROL, 0, week, 0, sow, [&](Writer &w) {
    if (!fcontrol_fits(*ctl)) return false;
    code_fcontrol(w, *ctl);
    return true;
  });
}

extern "C" int OutMidInfoBin(void) { return 0; }
