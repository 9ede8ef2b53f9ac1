// The exported datum check: a fixed datum far from the predicted track, or whose height jumped
// from the last quality evaluation, is taken as float on its first two such epochs.
#include <math.h>

#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "estimation/track/predict_check.h"
#include "fast/datum/datum_refresh.h"

namespace {

constexpr double kRecentQual = 1.01;   // s: a quality evaluation this recent backs the prediction
constexpr double kOldQual = 2.0;       // s: older than this, the height is compared
constexpr double kPredFar = 0.15;      // m
constexpr double kHeightJump = 0.85;   // m
constexpr uint8_t kPredCount = 9;      // epochs of valid prediction needed
constexpr uint8_t kMaxCount = 250;
constexpr uint8_t kFix = 1, kFloat = 2;

uint8_t bump(uint8_t c) { return c < kMaxCount ? static_cast<uint8_t>(c + 1) : kMaxCount; }

}  // namespace

extern "C" void chkftrdtm(RTKFast *fast, FtrFixInfo_Sim *sim) {
  if (!fast || !sim || !sim->dd || !sim->dpos) return;
  FastQuality &q = fast->qual;
  // 1. The datum is under check.
  q.dtm_state = 1;
  q.dtm_time = sim->dd->time;
  // 2. Against the prediction.
  const double age = fabs(timediff(fast->qual_time, fast->psr.sol.time));
  bool demoted = false;
  if (age < kRecentQual && sim->stat == kFix && q.pred_cnt >= kPredCount) {
    double v = 0.0;
    GetPredictValid_spe(static_cast<uint8_t>(orbilink::position_mode(fast->opt)), &fast->pred, sim->dpos,
                        sim->dd->rb, &v);
    if (v > kPredFar) {
      q.dtm_hcnt = bump(q.dtm_hcnt);
      if (q.dtm_hcnt == 1 || q.dtm_hcnt == 2) {
        sim->stat = kFloat;
        q.dtm_vcnt = 0;
        demoted = true;
      }
    } else {
      q.dtm_hcnt = 0;
    }
  } else {
    q.dtm_hcnt = 0;
  }
  // 3. Against the height of the last quality evaluation.
  if (!demoted) {
    double llh[3];
    ecef2pos(sim->dpos, llh);
    if (sim->stat == kFix && age > kOldQual && fabs(llh[2] - fast->qual_hgt) > kHeightJump) {
      q.dtm_vcnt = bump(q.dtm_vcnt);
      if (q.dtm_vcnt == 1 || q.dtm_vcnt == 2) sim->stat = kFloat;
    } else {
      q.dtm_vcnt = 0;
    }
  }
  // 4. Consecutive non-fixed datums.
  q.dtm_nonfix = sim->stat == kFix ? 0 : bump(q.dtm_nonfix);
}
