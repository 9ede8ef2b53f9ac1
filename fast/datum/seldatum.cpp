// A new datum adjusted against the reference solution of its epoch.
#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/records/compare.h"
#include "control/final_choice/final_choice.h"
#include "fast/datum/datum_refresh.h"

namespace {

constexpr double kSameTime = 1e-6;    // s
constexpr double kFar = 0.1;          // m: two fixes this far apart are examined
constexpr double kAtRef = 1e-6;       // m: the merged solution is the reference one
constexpr double kNearRef = 0.03;     // m
constexpr double kBetterRatio = 5.0;
constexpr uint8_t kFix = 1;

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The datum as a solution; its status here is its fixed flag.
void datum_sol(const FtrFixInfo_Sim &sim, double param, sol &s) {
  memset(&s, 0, sizeof s);
  s.time = sim.time;
  memcpy(s.posvel, sim.dpos, 3 * sizeof(double));
  if (sim.dcov && sim.ndpos == 3) QToSolQr(s.poscov, sim.dcov);
  s.stat = sim.fixed == 1 ? kFix : 0;
  s.baselen = baseline_ex(s.posvel, sim.dd->rb, nullptr);
  s.wgtparam = param;
}

void ref_sol(const solinpt &r, const FtrFixInfo_Sim &sim, double param, sol &s) {
  memset(&s, 0, sizeof s);
  s.time = r.time;
  memcpy(s.posvel, r.pos, sizeof r.pos);
  memcpy(s.poscov, r.poscov, sizeof r.poscov);
  s.stat = r.stat;
  s.baselen = baseline_ex(s.posvel, sim.dd->rb, nullptr);
  s.wgtparam = param;
}

void take(FtrFixInfo_Sim &sim, const sol &s, uint8_t stat) {
  sim.stat = stat;
  memcpy(sim.dpos, s.posvel, 3 * sizeof(double));
  if (sim.dcov && sim.ndpos == 3) SolQrToQ(s.poscov, sim.dcov);
}

}  // namespace

extern "C" int seldatum(RTKFast *fast, FtrFixInfo_Sim *sim, const solinpt *ref, int mode) {
  if (!fast || !sim || !ref || !sim->dd || !sim->dpos) return 0;
  // 1. One epoch for the datum, its double differences and the reference.
  if (fabs(timediff(sim->time, ref->time)) > kSameTime || fabs(timediff(sim->time, sim->dd->time)) > kSameTime)
    return 0;
  // 2. The order of the two.
  const double param = fast->psr.sol.wgtparam;
  sol dsol, rsol;
  datum_sol(*sim, param, dsol);
  ref_sol(*ref, *sim, param, rsol);
  const bool datum_first = mode == 1;
  const sol &A = datum_first ? dsol : rsol;
  const sol &B = datum_first ? rsol : dsol;
  uint8_t &sel = fast->qual.seldatum_sel;
  const bool fa = A.stat == kFix, fb = B.stat == kFix;

  if (fa && fb) {
    // 3. Two fixes: the final choice's rule; the set's distances come back where they were.
    const double m = dist3(A.posvel, B.posvel);
    double rr[3];
    memcpy(rr, sim->dd->rr, sizeof rr);
    const uint8_t flag = sim->dd->diststat;
    sol out;
    memset(&out, 0, sizeof out);
    RobustMultiFixSolutionFrom2(&A, &B, &sel, &out, sim->dd);
    if (m > kFar) {
      const double t = dist3(dsol.posvel, out.posvel), u = dist3(rsol.posvel, out.posvel);
      if (u <= kAtRef || (u < kNearRef && t / u > kBetterRatio)) fast->refcmp_flag = 1;
    }
    take(*sim, out, out.stat);
    udddist(sim->dd, rr, flag);
    return 1;
  }
  // 4. One fix or none.
  if (fa) {
    take(*sim, A, kFix);
    sel = 0;
  } else if (fb) {
    take(*sim, B, kFix);
    sel = 1;
  } else {
    // Neither fixed: the first solution's position with its status; a float datum keeps its own
    // status (its fixed flag 0 is no status of a datum).
    take(*sim, A, datum_first ? sim->stat : A.stat);
    sel = 0;
  }
  return 1;
}
