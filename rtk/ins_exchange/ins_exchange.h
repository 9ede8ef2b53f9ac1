// Exchange of the float filter's state with the INS engine through EKF-state snapshots
// (base/records/ekf_state.h), the small predicates on INS states and on the outside position record,
// the filter options taken from the processing options, and INS-predicted geometry residuals.
//
// Id layout of the exchange. Both sides number states by the same NVX_EKF_MAXIND ids; ids 3..5
// carry the INS velocity error and ids 6..8 the INS position error, each as a correction to the
// INS solution, so a filter value at those ids is the INS component minus the error (a
// covariance element changes sign when exactly one of its two ids lies in 3..8). A float
// filter configured to estimate the zenith troposphere keeps it at id 6: such a filter
// refuses to import INS position errors and to export a state that holds any of ids 6..8
// (logged), so the troposphere is never read as a position error or overwritten by one.
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/time/time.h"
#include "base/records/ekf_state.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

// Outside position record: the float driver's fix aid.
typedef struct pos0 {
  nvxlib_time time;
  uint8_t stat;       // 0 unusable
  double pos[3];      // ECEF (m)
} pos0;

// 1 when the state exists and is valid.
ORBILINK_API int cannvx(const nvxlib_ekf_state *ins);
// 1 when valid and its INS status is 4.
ORBILINK_API int canusenvx(const nvxlib_ekf_state *ins);
// 1 when the record exists and its status is non-zero; `arg` is passed through unused.
ORBILINK_API int canpos0(const pos0 *p);
ORBILINK_API int canusepos0(const pos0 *p, int arg);
// Seconds from the previous INS state to this one; 0 for a null state.
ORBILINK_API double pgistate_dt(const nvxlib_ekf_state *ins);
// dpos = position - previous position; 1, or 0 with a zero vector when the state is invalid
// or the displacement is 100 m or more.
ORBILINK_API int pgistate_dpos(const nvxlib_ekf_state *ins, double *dpos);
// Position minus the position errors (ids 6..8), velocity minus the velocity errors (3..5);
// an absent error counts as 0. 1, or 0 for an invalid state.
ORBILINK_API int extract_ekf_pos(const nvxlib_ekf_state *ins, double *pos);
ORBILINK_API int extract_ekf_vel(const nvxlib_ekf_state *ins, double *vel);
// Imports the INS state into the filter (restricted: ids 0..33 only). 1, or 0 with neither
// state changed when an argument or the filter state is missing, the INS state is invalid,
// its maxind differs from the filter's or exceeds NVX_EKF_MAXIND, or the troposphere rule
// above refuses it.
ORBILINK_API int extract_ekf_state(rtkfilterfix *rtk, const nvxlib_ekf_state *ins, int restricted);
// Exports the filter state into the snapshot with the solution status `stat`. 1, or 0 (the
// snapshot unchanged) for the refusals above and when the filter holds more states than the
// snapshot can take (a snapshot carries all states of the filter or none).
ORBILINK_API int generate_ekf_state(rtkfilterfix *rtk, nvxlib_ekf_state *ins, int stat);
// Filter options from the processing options; 1, or 0 for a null argument.
ORBILINK_API int extractCmnFtrOpt(const prcopt *opt, ftropt *fopt);
// Always 1.
ORBILINK_API int detectstatic_or_simple(void);
// DD carrier-phase residuals (m) at the set's distances, INS-predicted when the distances were
// set at an INS position: per group with a reference (GLONASS left out; GPS slots 0..2), each
// entry with phase in both, a residual within 0.15 cycles of an integer less that integer; at
// most 160. H (3 x count, column k the entry's line of sight minus the reference's) and W
// (count x count, inverse of the DD covariance) may be null; v holds at least 160 values.
// Returns the count (0 when W cannot be formed).
ORBILINK_API int formgeoeuqation_pure_inspred(const ddobs *dd, double *v, double *H, double *W);

ORBILINK_C_END
