// Rover-only propagation: a datum epoch (`StSim`) carried forward to the current epoch with the
// rover's own observations. Between-satellite differences of the carrier-phase change (or of the
// code change) give the displacement by least squares with robust iterations; the scoring of the
// epoch-difference adjustments picks the best solution and grades it. The single-point step then
// pulls its position toward the propagated one (`AdjustSPP`); the code-differential step uses
// the same equations at fixed coordinates to vote on the base's slips (`StEpdiff_csd_fixCoor`).
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/prcopt.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "fast/tdf/adjust_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Pair-mark modes of the rover-only selection (bits as in fast/tdf/dd_equations.h).
#define ST_MODE_LADDER 1      // phase: SNR ladder
#define ST_MODE_CODE 4        // code equations
#define ST_MODE_CHECK 0x2000  // every pair, check mode
#define ST_MODE_ALL 0x4000    // every pair regardless of slips

// Status of a rover-only adjustment (the adjustment block's status byte).
#define ST_STAT_NONE 0
#define ST_STAT_OK 1
#define ST_STAT_SUSPECT 2
#define ST_STAT_CODE 5

// Valid phases (phase 1) or valid pseudoranges (phase 0) over the five frequencies.
ORBILINK_API int getnv_st(const obsd *obs, int n, uint8_t phase);

// Marks the pairs of the current record against the datum and chooses every observation's
// (possibly mixed-system) reference. azel: two doubles per current observation. mask may be
// null. 1 when some observation got a reference of its own system.
ORBILINK_API int runMiscCondition(StSim *cur, const StSim *datum, const navt *nav, const double *azel,
                                  const Ssatlist *ssats, mix_refindex_list *list, uint8_t phase, uint16_t mode,
                                  double elmask, uint16_t *mask);
// Forms the rows of the marked pairs into set; 1 when more than 3 were formed. x (3) is read
// with subtract. seltype 2: one frequency per satellite by SNR, 0: every marked frequency.
ORBILINK_API int formeq_cmn(const diff_opt *opt, const navt *nav, const Ssatlist *ssats, const StSim *cur,
                            const double *azel, const StSim *datum, const mix_refindex_list *list, uint8_t phase,
                            eqcmn *set, uint16_t mask, uint8_t seltype, uint8_t tocycles, uint8_t subtract,
                            uint8_t gate, const double *x);

// Builds the record of the current epoch for the receiver (1 rover, else base): observations,
// geometry and the saved state; 1 when it holds observations. azel (two doubles per record
// entry) may be null.
ORBILINK_API int formstsim(OnePseuResult *res, StSim *st, double *azel, int rcv);
// Geometry of the record at its position: ranges, lines of sight, modelled ranges; count.
ORBILINK_API int udsimdistinfo(OnePseuResult *res, StSim *st, double *azel, int rcv);
// Refreshes a datum from the result's solution and rover observations; 0 for null.
ORBILINK_API int UpdateStSim(OnePseuResult *res, StSim *st);
// Copies a datum (observations up to the destination's capacity); 0 for null.
ORBILINK_API int CopyStsim(StSim *dst, const StSim *src);

// Completes a rover-only result after its solve (x, Q, s0, rms set); returns 1.
ORBILINK_API int getadj_result_other_st(StSim *cur, const StSim *datum, const navt *nav, const double *azel,
                                        const Ssatlist *ssats, tdf_cmnsolve_element *e, const diff_opt *opt,
                                        uint8_t phase, double dt, double elmask, adj_result *res);

// Propagates the datum to the result's current epoch. Returns the status of the adjustment
// (0 when nothing was solved). dxlist, out may be null; cap holds the equation cap.
ORBILINK_API int AdvStX(tdf_cmnsolve_element *e, Ssatlist *ssats, OnePseuResult *res, StSim *datum, const navt *nav,
                        uint8_t phase, uint8_t replace, uint8_t envflag, SimDxList *dxlist, const prcopt *opt,
                        void *unused, const uint8_t *cap, ddtdf *out, int unused2);
// Pulls the single-point position toward the datum's propagated one (and toward a fresh INS
// position); 1 when moved by the datum and the datum geometry was refreshed.
ORBILINK_API int AdjustSPP(OnePseuResult *res, StSim *datum, const nvxlib_ekf_state *ekf);
// Votes on the receiver's slips (1 rover, else base) at fixed coordinates against the datum,
// then makes the current epoch the datum; 0 when the epoch has no satellites or phases.
ORBILINK_API int StEpdiff_csd_fixCoor(Ssatlist *ssats, OnePseuResult *res, StSim *datum, const navt *nav,
                                      const prcopt *opt, int rcv);

ORBILINK_C_END
