// The records through which the steps of one ambiguity-resolution attempt talk to each other:
// the control record `ArCtrl` (filled once per fix step), the working context `ArContext` (held
// across the attempt), the per-candidate record `ArCand`, the per-family fix history
// `ArFixHistory` and the work matrices `ArLDZ` of the integer search. Members that no step of
// the engine fills are kept and stay zero (`passflag`, `cmpa`, `cmpb`, `bxapos`, `bxasig`).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/models/wavelengths.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_AR_MAXSEL 259     // capacity of the selected and other parameter lists
#define NVX_AR_MAXLEFTOUT 40  // capacity of the partial-fix exclusion list
#define NVX_AR_MAXBIGDIFF 200 // capacity of a candidate's bad-ambiguity list

// One selected ambiguity: satellite number, ambiguity type code, sort key.
typedef struct ArSelItem {
  uint8_t sat;
  uint8_t type;
  float key;
} ArSelItem;

// Per-family history of accepted fixes, one per AR holder, cleared only when it is made.
// Family index i = AR mode - 1.
typedef struct ArFixHistory {
  nvxlib_time tfix[3];      // epoch of the last accepted fix of each family
  uint8_t iselfix[3];       // chosen candidate at that fix
  float ratiofix[3];
  double floatposfix[3];    // float position at the last accepted fix (ECEF, m)
  double posfix[3][3];      // fixed position of the last fix of each family
  uint8_t nambfix[3];       // ambiguities fixed at that fix
  double baselen[3];        // distance fixed - float position at that fix (m)
  int32_t nfixrun[3];       // consecutive epochs with a fix of the family
  int32_t nflagrun[3];      // consecutive epochs with runflag set
  uint32_t nmissrun[3];     // consecutive epochs without a fix of the family
  int32_t typerun;          // > 0 epochs of fix kind 1 in a row, < 0 of kind 2, else 0
  uint8_t runflag[3];
  double posmean[3];        // running mean fixed position
  uint8_t nfixcnt;          // fixes in posmean, at most 50
  uint32_t nfixsum;         // consistency counter
  float psfix[3];           // success rate at the last fix of each family
  double lastdfloat2a;
  double fixjump;
  float lastsir;
  uint8_t lastambq;
  double lastrmsph;
  double lastifrms;
  float lastrmsphw;
  float lastgfmax;
  float lastfr25, lastfr10;
  nvxlib_time tupd;         // epoch of the last updatefixinfo
  uint8_t fixkind;          // 0 no N-level fix, 1 N fixed directly, 2 through the wide lanes
  uint8_t nattempt;
  uint8_t nfamattempt;
} ArFixHistory;

// Control record of one fix step.
typedef struct ArCtrl {
  ftrinfo *sats;            // satellite entries of the filter state
  int32_t nsat;
  int32_t ambidbase;        // first parameter id after the fixed ids (19)
  double baseline;          // filter position to the reference position of the DD set (m)
  int32_t nx;               // filter states
  const double *ionotropblk; // per-slot GLONASS values; element f + 1 for slot f
  struct ftropt *ftropt;    // filter options
  const int16_t *idxmap;    // parameter id -> state position, -1 absent
  void *fixambrec;          // the filter state's fixed-ambiguity record
  uint8_t filterid;
  double pos[3];            // filter position (ECEF, m)
  double refpos[3];         // relative vector of the comparison solution, or zero
  ftrpred *predenu;         // the six predicted positions
  void *solarblk;           // the solution's AR block
  nvxlib_time lastfixtime;
  uint8_t lastfixmode;
  float lastfixcount;
  uint8_t flag1, flag2;     // zero at fill
} ArCtrl;

struct TdfFilterExt;

// Control record of one fix step of the simplified (time-differenced) filter.
typedef struct ArCtrl_Sim {
  ftrinfo *sats;            // satellite entries of the filter state
  int32_t nsat;
  int32_t npos;             // position parameters (3)
  int32_t nx;               // filter states
  const int16_t *idxmap;    // parameter id -> state position, -1 absent
  struct ftropt *ftropt;    // filter options
  double baseline;          // filter position to the datum's base position (m)
  uint8_t far_cnt;          // the datum's far count
  uint8_t sw;               // set to 1 by the fixing step
  ftrpred *predenu;         // prediction record
  struct TdfFilterExt *ext; // the filter's extension record
  const double *trop;       // per entry: troposphere value removed from the residuals, or null
} ArCtrl_Sim;

// Working context of one AR attempt. `other` with `nother` has the layout of a parameter list
// (nvx_param_list) and can be handed as `otherlist` to the GLONASS bias functions.
typedef struct ArContext {
  ArSelItem sel[NVX_AR_MAXSEL];
  int32_t nsel;
  union {
    struct {
      nvx_param_item other[NVX_AR_MAXSEL];  // type 7 = per-satellite parameter fixed with them
      int32_t nother;
    };
    nvx_param_list otherlist;
  };
  ArSelItem leftout[NVX_AR_MAXLEFTOUT];
  int32_t nleftout;
  int32_t tries;
  uint8_t stgtries, first4;
  uint8_t singledrop;
  int16_t ncand;
  int32_t best;
  double poschk;
  uint8_t armode;           // ambiguity family 1, 2 or 3
  float ardop;
  float edop, ndop, vdop, hdop;
  double renu[9];           // ECEF-to-ENU rotation at the filter position
  float adop;
  float ratio;              // second / first residual norm, at most 999.9
  uint32_t result;
  float psucc;
  float sigratio;
  float stdfloat[3], stdfix[3], stdfix2[3];
  uint8_t passflag;         // read by the plausibility tests; no step sets it
  int32_t filterid;
  uint8_t fixcode;
  uint8_t inslevel;
  uint8_t noinject;
  uint8_t insaid;
  double mrg[4];            // X, Y, Z (m), weight
  int32_t mrgcnt;
  float sirmax;
  double sirmaxpos[3];
  float sirsnap;
  double sirsnappos[3];
  float probmax;
  double probmaxpos[3];
  uint8_t iselmodel;
  float probsel;
  float pred2, pred3;
  ArFixHistory *hist;
  float score1;
  double score1pos[3];
  float score2;
  double score2pos[3];
  float psel;
  uint8_t firstn2, firstn1;
  uint8_t lastrule;
  // Per AR mode (index mode - 1) the reference time of the ambiguities: the epoch of the filter's
  // last accepted fix of that family, taken at each pass start. The young-ambiguity reduction
  // counts a state whose last fix is not at this time as young.
  nvxlib_time reftime[3];
} ArContext;

// Evaluation of one integer candidate.
typedef struct ArCand {
  nvxlib_time time;
  double bxapos[3];         // never written by the engine
  double fixpos[3];
  float normpa;
  float dfloat;
  double enuref[3];
  float enufloat[3];
  float enufloat2[3];
  float dpred[18];
  float dpred2[18];
  float dbxa;
  float rmsphw;
  float bxasig;             // never written by the engine
  float rmsph;
  uint8_t predmiss;
  uint8_t ambq;
  uint8_t ngoodq, ncheckq;
  float msavgnw;
  float fr03;
  uint8_t navgnw;
  float msavgn;
  uint8_t navgn;
  float rmscode;
  float gfmax;
  float ion4, ion95, ionmed;
  float gfrms;
  float cmpa;               // no step fills it
  float candratio;
  float normpa2;
  float ifrms;
  float ifsig;
  float dfloat2a, dfloat2b;
  double fixpos2[3];
  float cmpb;               // no step fills it
  float sumres, sumabsres, medres, stdres;
  uint8_t cnt25;
  float fr25, fr10;
  uint8_t nambc;
  uint8_t cnt25ng;
  float fr25ng, fr10ng;
  uint8_t nambng;
  uint8_t nsys;
  uint8_t nstrongbad, nstrong, nstrongbadng, nstrongng;
  float rmslisted;
  float rmsw;
  float fr25b, fr10b, fr25bng, fr10bng;
  uint8_t nambb, nambbng;
  float dref;
  float fracms, fracok;
  int32_t nfather;
  int32_t nsir;
  float sir;
  float subsetmin, subset4;
  float subsetchk;
  float subset80, spread80;
  float prob;
  float skycells, skyaz, skyel;
  uint8_t npairs;
  float pairok;
  uint8_t rough;
  uint8_t integ;
  uint8_t manualok;
  float histchg;
  uint8_t codebad;
  float codebadfr;
  uint8_t bigdiff[NVX_AR_MAXBIGDIFF][2];  // satellite, frequency or combination index
  int32_t nbigdiff;
  int32_t nchecked;
  float sigfrac;
  uint8_t nlowsnr, nhigher;
  float lowsnrbad;
  float noisemean;
} ArCand;

// The AR side of a filter's UltAR holder, reached through its `block` pointer: the working
// context, the second (wide-lane) context, the fix history and the attempt counters.
typedef struct ArUltState {
  ArContext *ctx;
  ArContext *ctx2;
  ArFixHistory *hist;
  uint8_t nlambda;          // LAMBDA runs of the epoch
  uint8_t nattempt;         // attempts of the epoch
  uint8_t nkindattempt[3];  // attempts per fix kind (index kind - 1 for kinds 1, 2)
} ArUltState;

// Factor and transformation work area of the integer search.
typedef struct ArLDZ {
  double *L;                // n x n, zero
  double *D;                // n, zero
  double *Z;                // n x n, identity
  double *W;                // n x n work, zero
  int32_t n;
} ArLDZ;

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ArSelItem) == 8, "selected-ambiguity item is 8 bytes");
static_assert(offsetof(ArContext, otherlist) == offsetof(ArContext, other), "other list aliases");
static_assert(offsetof(ArContext, nother) - offsetof(ArContext, other) == offsetof(nvx_param_list, n),
              "nother sits where a parameter list keeps its count");
#endif
