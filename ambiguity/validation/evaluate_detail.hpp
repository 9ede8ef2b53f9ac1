// Pieces of the candidate evaluation that tests reach on their own.
#pragma once

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"

namespace orbilink::detail {

// Second over first residual norm of a search: 999 when the first is not positive, at most 999.
float second_ratio(double s0, double s1);
// The entries of ctx2's selection whose float value lies more than 0.35 cycle from its integer
// (da2, n values) into the candidate's list, the first NVX_AR_MAXBIGDIFF of them; their count.
int collect_bigdiff(const ArContext *ctx2, const double *da2, int n, ArCand *cand);
// A local frame made once for all candidates of an evaluation: the ECEF origin and the rotation
// E of xyz2enu at its geodetic position.
struct EnuFrame {
  double origin[3] = {0, 0, 0};
  double E[9] = {};
};
// Frame at a geodetic position (its ECEF origin by pos2ecef).
EnuFrame enu_frame(const double *llh);
// e = E r, the same operations as ecef2enu at the frame's position.
void frame_enu(const EnuFrame &f, const double *r, double *e);
// East, north, up of the fixed position minus each prediction (1000 for an axis without one);
// *missing set when an axis of prediction 4 has none (may be null). ref is the frame of the
// prediction's reference position, enu_frame(pred->refpos), made once per evaluation.
void prediction_differences(const ftrpred *pred, const EnuFrame &ref, const double *fixpos, float *dpred,
                            uint8_t *missing);
// The ECEF-to-ENU rotation E at a partition's float position b (xyz2enu at ecef2pos(b)).
void enu_rotation(const Arcook *cook, double *E);
// ENU standard deviations of the first three other parameters of a partition (none written
// when it has fewer than three), E its rotation: the figures of covenu at its float position.
void enu_std(const Arcook *cook, const double *E, float *out);
// Consistency counter of family fam on an accepted fix, then the family's stored position.
void update_consistency(ArFixHistory *h, int fam, const double *fix, const float *dpred, int nsel);
// Running mean of the fixed positions (count at most 50).
void update_running_mean(ArFixHistory *h, const double *fix, const double *pos, int nsel);

// Called with the candidate records at the end of each evaluation, before they are freed (null
// by default; tests look at the records through it).
using EvaluationHook = void (*)(const ArCand *cands, int ncand, const AlterInfo *alt);
EvaluationHook &last_evaluation_hook();

}  // namespace orbilink::detail
