// Records of the low-latency fast solution: one epoch's code-positioning result with the
// observations it used (`OnePseuResult`), the controller's hand-over record between the
// per-epoch and the once-a-second cycles (`FRTControl`), the time-differenced filter's extension
// record (`TdfFilterExt`) and the whole state of the fast processor (`RTKFast`), with their
// Init/End pairs and the copy and extraction of a filter's datum (`FtrFixInfo_Sim`). The
// operations are built in fast/records/fast_records.cpp beside the time-differenced records.
//
// Memory comes from the general allocator table and goes back to it. Init and End operations
// return 1 on success and 0 for a null record; an allocation that fails leaves its member null
// (the Init then still returns 1 unless stated), and the End operations accept such records.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/time/time.h"
#include "base/records/ekf_state.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

#define NVX_PSR_NMAX 142       // observations of a fast or hand-over code-positioning result
#define NVX_PSR_EXTRA 700      // bytes of the code-positioning step's own block
#define NVX_FAST_NSAT 71       // satellites of the fast path's lists and datum epochs
#define NVX_FAST_TDFNSAT 30    // satellite entries of the time-differenced filter
#define NVX_FAST_TDFID 12      // its filter id
#define NVX_FAST_SOLIN 21      // solution-input entries
#define NVX_FAST_NDX 10        // items of each displacement list
#define NVX_FAST_NHIST 20      // scores, distances and fixed positions kept
#define NVX_FRT_EKFNX 120      // states of the hand-over EKF snapshot
#define NVX_FRT_EKFNID 287     // its parameter ids
#define NVX_FRT_NFLT 5         // filters of the hand-over record

// One epoch of code positioning: rover observations first, then base observations.
typedef struct OnePseuResult {
  sol sol;                   // the code solution; in the fast processor the fast solution itself
  obsd *obs;                 // nmax records
  int32_t nobs;              // records held (rover + base)
  double *rs;                // 6 x nmax: satellite position and velocity
  double *dts;               // 2 x nmax: satellite clock bias and drift
  double *var;               // nmax: satellite position and clock variance
  int32_t *svh;              // nmax: satellite health
  uint8_t *exclude;          // nmax: 0 usable
  int32_t nrov, nbase;
  int32_t npair;             // rover/base common-satellite pairs
  int32_t *pair_a, *pair_b, *pair_c;  // nmax each: index lists of the pairs
  int32_t *obsflag;          // nmax: value carried with each observation
  int32_t nused;
  uint8_t satidx[NVX_MAXSAT];  // by satellite number - 1: index of its observation
  uint8_t satidx_n;
  int32_t nmax;              // capacity
  uint8_t extra[NVX_PSR_EXTRA];
  // Rover-only propagation: the epoch's second position (validity, type 1 usable, six further
  // values, position) and the flag set when the propagation moved to it.
  int32_t xvalid, xtype;
  double xaux[6];
  double xpos[3];
  uint8_t shifted;
} OnePseuResult;

// Hand-over record of one controller.
typedef struct FRTControl {
  uint8_t state;             // 0 none, 1 a pseudorange result waits for the filters, 2 released
  OnePseuResult psr;         // capacity NVX_PSR_NMAX
  FtrFixInfo_Sim sim;        // newest filter or fix result, the next datum
  nvxlib_ekf_state *ekf;     // snapshot for NVX_FRT_EKFNX states, NVX_FRT_EKFNID ids
  solinpt refsol;            // reference solution of the epoch; owns its ddobs when set
  uint8_t filter_done[NVX_FRT_NFLT];
  uint8_t datum_ready;       // 1 sim holds a datum not yet taken, 2 released
  uint8_t stage;             // 1 start done, 2 SPP and RTD done, 0 or 3 after the fast step
  NvxlibVrsIntegrity vrs;    // NVX_FAST_NSAT items
} FRTControl;

// Statistics of one epoch of the time-differenced filter.
typedef struct TdfEpochStat {
  int32_t namb;              // ambiguities estimated
  int32_t nint;              // of them within 0.2 cycle of an integer
  int32_t nlos;              // satellites with consistent held ambiguities
  double fr01, fr025;        // post-fit residual shares below 0.1 and 0.25 cycle
  double xsdop;              // dilution of precision of the nlos satellites
  double rms;                // post-fit rms (m)
  int32_t nholdok, nhold;    // held ambiguities found consistent / examined
  uint8_t ddstat;            // status of the double differences at the start of the epoch
  double tdfpos[3];          // rover position given to the filter (ECEF, m)
  double dcov_in[9];         // the caller's datum covariance of the epoch
  double frint;              // share of position-only residuals within 0.25 cycle
  double posvar;             // trace of the position covariance (m^2)
  uint8_t tstat;             // stat2 at the end of the epoch
} TdfEpochStat;

// Extension of the time-differenced filter, stored directly behind its FtrFixInfo.
typedef struct TdfFilterExt {
  TdfEpochStat st;           // current epoch
  TdfEpochStat st_fix;       // copy taken when the previous epoch ended fixed
  double obs_interval;       // rover observation interval (s)
  nvxlib_time t_fix;         // filter epoch at which st_fix was taken
  double dtfix;              // s from the last fixing attempt to this epoch
  int32_t failcnt;           // fixing failures
  double dttdf;              // current minus datum epoch (s)
  double wgtparam;           // the fast solution's weighting parameter
  uint8_t priorfix;          // held-solution decision: 0 no, 1 accepted, 2 accepted weakly
  uint8_t skipfix;           // 1 suppresses the fixing after an accepted update
  uint8_t tdf_doubt;         // doubt level of the datum, 1..250
  double dcov[9];            // datum position covariance, row-major
  double drms;               // the datum filter's residual rms
  uint8_t fixed;             // the fixing of this epoch gave a new fixed solution
  uint8_t far_cnt;           // the datum's far count
  EnviromentInfo denv;       // the datum's environment block
  nvxlib_time ttdf2;         // copy of the filter's last epoch
  // Entries the filter carried into its update of the epoch: 0 when the set was too small to form
  // or the update failed, the filter's entries when too few equations left it unchanged. A restart
  // that follows an accepted update (after failed fixing attempts) empties the filter for the next
  // epoch but leaves this count.
  int32_t ncarried;
} TdfFilterExt;

// One fixed position of the fast path's history.
typedef struct FastFixHistItem {
  nvxlib_time time;
  double enu[3];             // offset from the base position of the epoch's double differences (m)
  double basepos[3];         // that base's latitude, longitude (rad) and height (m)
  float ratio;
} FastFixHistItem;

// Quality and datum-check block of the fast path.
typedef struct FastQuality {
  int32_t refsat[4];         // reference satellite per group of the epoch's double differences
  uint8_t dtm_state;         // datum check state
  nvxlib_time dtm_time;      // epoch of the last checked datum
  uint8_t dtm_hcnt, dtm_vcnt;  // consecutive far predictions, consecutive height jumps
  uint8_t dtm_nonfix;        // consecutive non-fixed datums of the datum check
  uint8_t conf_cnt;          // consecutive suspicious fixed epochs
  uint8_t pred_cnt;          // consecutive epochs with a valid prediction
  uint8_t nonfix_cnt;        // consecutive epochs without an accepted fix
  double pred_dist;          // last prediction distance (m)
  uint8_t conf_flag;         // the current fixed epoch met the suspicion test
  float pred_age;            // s since the last graded epoch
  uint8_t filter_due;        // 1 when a filter cycle is due
  uint8_t nav_grade;         // grade byte of the navigation-solution output
  uint8_t seldatum_sel;      // 0 the filter datum, 1 the reference solution
  uint8_t grade;             // doubt grade 0..3 of the last fixed epoch
  double score;              // quality score of the last fixed epoch
  float hist[NVX_FAST_NHIST];     // last scores, oldest first
  float hist_nc[NVX_FAST_NHIST];  // the same without the code term
  uint8_t hist_n;
  uint32_t lvl_cnt[3];       // epochs at grade >= 1, >= 2, >= 3 (decayed)
  uint32_t zero_run;         // consecutive graded epochs at grade 0
  uint8_t rise_hold, drop_hold;
  uint8_t slow_cnt, bad_cnt; // agreement-check counters
  uint8_t state;             // low 4 bits previous grade, bits 4-5 agreement flag
} FastQuality;

// Per-step timing and status record the controller hands to the SPP, fast, filter and fix
// steps (zeroed at create, owned by the controller). The fast steps report what they could not
// do in the epoch's flag words.
typedef struct prcstep {
  double tow;                // GPS time of week of the processed epoch (s)
  int32_t fixstate;          // the view's fix state after the step
  int32_t tick_start;        // tick at the start of the step
  int32_t tick_end;          // tick at its end
  int32_t tick_dur;          // end - start
  int32_t tick_gap;          // start - previous end
  double dt;                 // epoch minus the filter's solution time (s)
  int32_t nepoch;            // epochs processed
  int32_t stat0;             // solution status of filter 0, for the other filters
  // Fast epoch flags: 0x10 no double differences, 0x20 not DGPS (or no usable datum), 0x40 out
  // of memory (with bit 0 of flags2), 0x80 differencing gave nothing, 0x100 fast result
  // attempted, 0x1000 fast solution written, 0x2000 fix status checked.
  uint32_t flags;
  uint32_t flags2;
} prcstep;

struct tdf_cmnsolve_element;

// The fast processor's state.
// INS aid of the single-point step, captured from a valid and usable EKF state.
typedef struct FastInsAid {
  uint8_t flag;              // 1 when captured this epoch
  int32_t stat;              // engine status of the INS solution
  double pos[3];             // ECEF position (m)
  double vel[3];             // ECEF velocity (m/s)
  double aux[3];             // the EKF state's aid triple
} FastInsAid;

// Residual block of the single-point step: the 100 m pseudorange screen of the single solution.
typedef struct FastResBlock {
  double weight;             // 1.0 after each epoch reset
  int32_t nok;               // observations whose satellite the screen confirmed
  double frac;               // their share of the observations
  uint8_t mask[NVX_MAXSAT];  // by satellite number - 1: 1 not confirmed (unobserved included)
} FastResBlock;

// The last code-differential (DGPS) solution.
typedef struct FastRtdHist {
  nvxlib_time time;
  double pos[3];             // ECEF (m)
  double dtr[6];             // receiver clock per system (s)
  float qr[6];               // position covariance xx, yy, zz, xy, yz, zx (m^2)
  uint8_t stat;              // 4
} FastRtdHist;

typedef struct RTKFast {
  prcopt opt;
  OnePseuResult psr;         // capacity NVX_PSR_NMAX; psr.sol is the fast solution
  StSim stsim1, stsim2;      // datum epochs of the rover-only propagation
  Ssatlist ssatlist;         // NVX_FAST_NSAT entries
  FtrFixInfo_Sim datum;      // current datum
  FtrFixInfo tdf;            // time-differenced filter; its extension follows directly
  TdfFilterExt tdfext;
  double fast_err;           // error figure of the epoch's fast solution (m)
  uint8_t fast_src;          // 1 fixed comparison/inferred/TDF-datum, 6 float, 7 TDF filter fix
  double lincoor[3];         // linearisation position of the epoch
  double obs_interval;       // rover observation interval (s)
  ftrpred pred;              // ENU prediction state (the prediction record of estimation/track)
  FastQuality qual;
  int32_t solin_n, solin_max;
  solinpt *solin;            // solin_max entries, newest first; 1.. own a ddobs
  uint8_t ffw_cnt;           // refreshes in a row with a far new datum
  double meandist;           // running mean new-to-current datum distance
  int32_t ndist;             // its count, at most 300
  double meansig;            // running mean datum sigma
  int32_t nsig;              // its count, at most 60
  double last_pos[3];        // fast position of the previous quality evaluation
  float refdist[NVX_FAST_NHIST];  // fixed datum to fixed reference distances
  uint8_t refdist_n;
  uint8_t refcmp_flag;       // a reference solution was far better than the datum (cleared
                             //   at every datum refresh, before the reference strategy)
  SimDxList dx_infer, dx_cur, dx_fix, dx_tdf;  // NVX_FAST_NDX items each
  FastFixHistItem fixhist[NVX_FAST_NHIST];
  uint8_t fixhist_n;
  double fix_hrms;           // horizontal RMS of fixhist (m)
  uint8_t prev_var_valid;
  double prev_var[3];        // east, north, up variances of the last shaping
  double sigfig;
  nvxlib_time rsfi_time;     // last robust fix inference
  nvxlib_time qual_time;     // last accepted quality evaluation
  double qual_hgt;           // and its height
  struct tdf_cmnsolve_element *tdfce;  // epoch-differenced solve element
  ddobs dd_last;             // double differences of the last fast epoch
  // Per-epoch blocks of the single-point and code-differential steps.
  FastInsAid insaid;
  uint8_t diffage_ok;        // 1 when the base epoch is within the maximum age
  double spp_qenu[9];        // east-north-up covariance of the single solution (m^2)
  float spp_ellipse[3];      // its error ellipse: semi-major, semi-minor (m), orientation (rad)
  FastResBlock res;
  FastRtdHist rtdhist;
  double rtd_refpos[3];      // reference position used by the code-differential step (ECEF, m)
  int32_t rtd_refid;         // and its station identifier
  double spp_gap;            // epoch gap of the last single-point run (s)
  // The newest filter result offered as datum: its epoch and whether it was fixed when the
  // refresh ended. A fix carried from an older datum has lost its basis once this is not fixed.
  nvxlib_time filt_time;
  uint8_t filt_fixed;
  // 1 when that result was a float whose position, carried to the epoch, lay more than
  // kFarFromCarry (fast/datum) from the fixed comparison solution it did not replace.
  uint8_t filt_far;
  // That result when it was a fix, carried to its refresh epoch (status 0 otherwise), and 1 when
  // the fast solution of that epoch was a fix more than kFixApart (fast/result/result_common.hpp) from it; kept
  // until the next refresh.
  cmpsol filt_carry;
  uint8_t filt_apart;
} RTKFast;

ORBILINK_API int InitOnePseuResult(OnePseuResult *r, int n);
// Initialises count records with the largest per-group frequency count of the options as slot
// capacity; 0 for a null array or options, 1 otherwise (nothing done for count <= 0).
ORBILINK_API int InitOnePseuObs(obsd *obs, int count, const prcopt *opt);
ORBILINK_API int EndOnePseuObs(obsd *obs, int count);
ORBILINK_API int EndOnePseuResult(OnePseuResult *r);
// type 0 all observations, 1 the rover ones, 2 the base ones; 0 (nothing copied) for another
// type, a count below 1 or above dst->nmax, or missing arrays; else 1.
ORBILINK_API int CopyOnePseuResult(OnePseuResult *dst, const OnePseuResult *src, int type);

ORBILINK_API int InitFRTControl(FRTControl *c);
ORBILINK_API int EndFRTControl(FRTControl *c);

// Zeroes the extension record; 0 for null.
ORBILINK_API int InitTdfFilterExt(TdfFilterExt *ext);
// Clears the slip flags of the four slots of every entry; 0 for a null set.
ORBILINK_API int clearddobsslip(ddobs *dd);
// The extension stored behind the time-differenced filter of a fast state (null for null).
ORBILINK_API TdfFilterExt *GetTdfFilterExt(FtrFixInfo *tdf);

ORBILINK_API int InitRTKFast(RTKFast *fast, int size1, int size2);
ORBILINK_API int EndRTKFast(RTKFast *fast);

// Copies a datum into another (both made by InitFtrFixInfo_Sim); 0 for null records.
ORBILINK_API int CopyFtrFixInfo_Sim(FtrFixInfo_Sim *dst, const FtrFixInfo_Sim *src);
// Fills sim from filter `index` of an array of filter contexts; `unused` is not read. 0 for a
// null array, sim or filter state.
ORBILINK_API int ExtractFtrFixInfo2SimSingle(rtkfilterfix *const *filters, int unused, int index,
                                             FtrFixInfo_Sim *sim);
// The same from the selected filter of the multi-filter state; 0 when its index is not below
// the filter count.
ORBILINK_API int ExtractFtrFixInfo2Sim(const rtk_ex *rtk, FtrFixInfo_Sim *sim);

ORBILINK_C_END
