// Float-filter contexts: one filter with its fix (`rtkfilterfix`), the multi-filter record of a
// controller (`rtk_ex`) and the compact datum of one filter that the fast path takes
// (`FtrFixInfo_Sim`), with the creation, release and copy operations of these records and of
// `FtrFixInfo` (base/records/dd_filter.h). The operations are built in
// rtk/records/filter_context.cpp: they grow the filter state through the state-vector tools.
//
// Create operations return 1 on success and 0 on failure; releases accept partially created
// records. Copies return 0, or -1 for a null record, a filter index outside the record, or a
// target filter state created with smaller capacities than the source (nothing copied then).
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_RTK_MAXFLT 5             // filters of one multi-filter record
#define NVX_FTR_NSAT0 40             // satellite entries of filter 0
#define NVX_FTR_NSATN 16             // satellite entries of the other filters
#define NVX_FTR_IDBASE 19            // first parameter id after the fixed ids
#define NVX_FTR_NXFIX 6              // length of the fixed solution vector
#define NVX_FTR_NARCAND 5            // fixing-candidate items
#define NVX_RTK_WORKSIZE 1494216     // bytes of a filter's work block
#define NVX_RTK_NSSAT 71             // satellite-list entries of the filters

// Fix options, copied whole at the start of every fix attempt.
typedef struct fixopt {
  double arelmask;   // elevation above which ambiguities may be searched (rad)
  uint8_t gloar;     // GLONASS ambiguities admitted
  uint8_t retry;     // retry after a rejected candidate
  double nwsigthr, nwpsthr, nwfr03thr, nwfr25thr;  // wide-lane family thresholds
  double ratiothr, psthr, sigthr;
  double drefthr;    // longest baseline of AR mode 1 (m)
  double fr25thr, dopthr;
} fixopt;

ORBILINK_API const fixopt fixopt_default;
ORBILINK_API const ftropt ftropt_default;

// One float filter with its fix. The members from `dtlast` to `inflatetime` form the fix
// working block, zeroed at creation and release and copied whole between filters.
typedef struct rtkfilterfix {
  FtrFixInfo *ftr;
  double dtlast;             // s between the epoch and the filter state
  cmpsol cmprsol;            // comparison solution of the epoch
  nvxlib_time resettime;     // solution time of the last full reset
  uint64_t resetaux[3];
  nvxlib_time adaptqtime;    // last process-noise scaling
  cmpsol prevsol;            // previous compact solution
  double roughpos[3];        // rough ECEF position of the epoch
  int32_t nupdate;           // accepted measurement updates, at most 100000
  uint8_t resetreq;          // 1 forces a full reset
  double statavg[4];         // static-averaging inputs of the fixing step
  int32_t statcnt;
  uint8_t ionostate;         // hysteresis state of the ionosphere switch
  double ionodist;           // ionosphere correlation distance (m)
  uint8_t epochflags;
  uint8_t nfail;             // consecutive failed measurement updates
  float ambvarfac;           // covariance-inflation factor
  nvxlib_time inflatetime;   // last covariance inflation
  sol *sol;
  Armidinfo *armid;
  UltAR *ultar;
  fixopt fopt;
  double holdfac;
  uint8_t fixstate;          // 0 idle, 1 float ready, 2 fixing, 3 finished
  uint8_t filterid;
  uint8_t tdfswitch;         // 1 turns the filter pass's slip, SNR and INS-aiding steps off
  uint8_t *work;             // NVX_RTK_WORKSIZE bytes; in an rtk_ex one block serves all its filters
  nvxlib_time instime;       // second time of the INS state last fused into the position
  double inspos2[3];         // that state's second position (ECEF, m)
  double insout[3];          // filter position last handed to the INS with the filter state (ECEF, m)
  // Fix step.
  nvxlib_time lastfixtime;   // time of the last fix
  double lastfixpos[3];      // last fixed ECEF position (m)
  uint8_t nfixrun;           // consecutive fixed solutions, up to 250
  uint8_t fixstart;          // 1: the last fix started a run (the first, or the first after a gap)
  uint8_t refsw;             // 1: the reference position below goes into the AR control record
  double refpos[3];          // reference ECEF position of the fix step (m)
  double interval;           // processing interval (s)
} rtkfilterfix;

// All filters of one controller.
typedef struct rtk_ex {
  rtkfilterfix *flt;         // nflt contexts
  int32_t nflt;
  prcopt opt;
  Ssatlist ssats;
  double rb[6];              // base position (ECEF, m) and a further vector
  int32_t refid;             // reference station identifier that goes with rb
  int32_t epochval;
  sol final;
  int32_t finalsel;
  uint8_t eflag1;
  uint8_t resetreq;
  uint8_t satexcl[NVX_MAXSAT];
  uint8_t finalidx;
  uint8_t finalstat;
  nvxlib_time epochtime;     // written by the controller's start operation
  uint8_t epochtimebusy;     // 1 while epochtime is written, 2 while a view copies it; atomic
  uint8_t vflag;
  nvxlib_time vtime;
} rtk_ex;

// Compact datum of one filter: the datum position and covariance (`dpos`, `dcov`), the double
// differences of its epoch, the comparison solution carrying it to the current epoch and, in
// the fast processor's own datum, the current fast position and covariance (`pos`, `cov`).
#define NVX_SIM_ALTMAX NVX_FTR_NARCAND  // alternative solutions of a datum

typedef struct FtrFixInfo_Sim {
  uint8_t id;                // producing filter's id
  nvxlib_time time;          // datum epoch
  cmpsol *cmprsol;           // comparison solution
  ddobs *dd;                 // double differences of the datum epoch
  double *pos;               // npos entries
  double *cov;               // npos x npos
  double *dpos;              // ndpos entries: datum position
  double *dcov;              // ndpos x ndpos
  uint8_t fixed;             // 1 when the producing filter's solution was fixed
  uint8_t stat;              // 1 fix, 2 float
  int32_t npos, ndpos;       // both 3
  uint32_t nsat;
  double err, err0;          // error figures of the datum (m)
  // Four floats of the producing fix, written as floats at extraction: its ratio, prediction
  // figure, error figure and the datum sigma (m). The double and integer view is not filled.
  union {
    struct {
      double fixsum_val;
      int32_t fixsum_n, fixsum_k;
    };
    struct {
      float fsum[3];
      float sigma;
    };
  };
  ftrarcand *alt;            // alternative solutions, alt_max items; `pos` is the offset from dpos
  int32_t alt_max;
  int32_t alt_n;
  double d_ci, d_ct, d_it, d_ie;  // comparison-inferred, comparison-TDF, inferred-TDF, inferred-EKF (m)
  double prev_d_ci, prev_d_ct, prev_d_it, prev_d_ie;  // the same of the previous fast epoch
  uint8_t last_stat;         // fast status of the previous epoch
  EnviromentInfo env;        // environment of the datum epoch
  uint8_t far_cnt;
  EnviromentInfo env_src;    // environment of the producing filter's solution
  union {
    int32_t fixfig;          // the filter's fix figure, 32 bits
    float fixfig_f;          // as written at extraction: the fix's ratio (0 when not fixed)
  };
  uint8_t ibyte;
} FtrFixInfo_Sim;

ORBILINK_API int InitFtrFixInfo(FtrFixInfo *ftr, int32_t nsatmax, uint8_t filterid, uint8_t keepP, int32_t nb,
                                int32_t nf, uint8_t createarg);
ORBILINK_API int EndFtrFixInfo(FtrFixInfo *ftr);
ORBILINK_API int InitFtrFixInfo_Sim(FtrFixInfo_Sim *sim);
ORBILINK_API int EndFtrFixInfo_Sim(FtrFixInfo_Sim *sim);
ORBILINK_API int initrtkfilterfix(rtkfilterfix *rtk, int32_t nsatmax, uint8_t filterid, int32_t nb, int32_t nf);
ORBILINK_API int endrtkfilterfix(rtkfilterfix *rtk);
// The filters share one work block (they run one after another and use it within one update).
// After a failure the caller releases the record with rtkfree_ex.
ORBILINK_API int rtkinit_ex(rtk_ex *rtk, int32_t finalsel, uint32_t nflt, int32_t nb, int32_t nf);
ORBILINK_API int rtkfree_ex(rtk_ex *rtk);
// Always 0; a null view or an index outside the filters leaves the view untouched.
ORBILINK_API int rtkinit_single_ex(rtk_single_ex *view, rtk_ex *rtk, int32_t index);
ORBILINK_API void rtkfree_single_ex(rtk_single_ex *view);
ORBILINK_API int copyrtksingle(const rtk_single_ex *src, rtk_single_ex *dst);
ORBILINK_API int rtkcpy_from_single_sim(const rtk_single_ex *view, rtk_ex *rtk, int32_t index);
ORBILINK_API int rtkcpy_from_rtk_sim(const rtk_ex *rtk, rtk_single_ex *view, int32_t index);
// The controller's start operation: stores the epoch time under the busy marker, waiting while
// a view copies it. 1 stored; 0 when a write already holds the marker (time unchanged) or for a
// null record.
ORBILINK_API int rtk_ex_set_epochtime(rtk_ex *rtk, nvxlib_time t);

ORBILINK_C_END
