// The engine's solution of one epoch, `sol`: time, ECEF position and velocity with their
// covariances, receiver clocks, status and quality values, the satellites of the solution and
// the reference (base) station. Covariances are single precision, in the order
// xx, yy, zz, xy, yz, zx (m^2 and m^2/s^2).
//
// Beside it the host-facing solution `solinfo` (time, status with the satellite list,
// position, velocity and a spare block), the compact exchanged solution `solinpt`, their
// conversions, the merge of orbit-solution arrays and the status maps between the engine and
// the inertial engine. Functions return 0 on success and -1 for a null argument unless noted.
#pragma once

#include <stdint.h>

#include "base/records/satellite.h"
#include "base/records/ssat.h"
#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// ---- lite-solution history ----------------------------------------------------------------
// A short history of fixed positions kept inside the solution record, with the polynomial
// track fitted to it. Offsets are east, north, up (m) from the origin stored beside them
// (latitude, longitude in rad, height in m).

#define NVX_LITESOL_MAX 10  // entries of the history
#define NVX_TRACK_NMODEL 3  // track models of 3, 2 and 1 coefficients per axis

typedef struct litesol {
  nvxlib_time time;
  double enu[3];
  double org[3];
  double val;     // value carried with the entry (the fit sums it)
  int32_t tag;
} litesol;

typedef struct trackparam {
  nvxlib_time fittime[NVX_TRACK_NMODEL][3];  // per model and axis: reference epoch of the fit
  double coef[NVX_TRACK_NMODEL][9];          // d coefficients per axis, axis after axis
  double rms[NVX_TRACK_NMODEL][3];
  double base[NVX_TRACK_NMODEL][3];          // reference entry's offset on the axis
  double sum[NVX_TRACK_NMODEL][3];           // sum of val over the entries of the fit
  uint8_t valid[NVX_TRACK_NMODEL][3];
  uint8_t d[NVX_TRACK_NMODEL];               // coefficient count once the model passed its checks
  double last[3];                            // newest entry's offset
  uint8_t lastvalid[3];
  nvxlib_time meantime;
  double mean[3];
  uint8_t isstatic[3];
  double origin[3];                          // frame of base, last and mean
  uint8_t fitted;                            // a fit was accepted since the last prediction
} trackparam;

typedef struct litesolhist {
  litesol entries[NVX_LITESOL_MAX];  // oldest first
  int32_t n;
  litesol mean;                      // newest time, mean offset, origin
  double spread;                     // mean 3-D distance of the entries from their mean (m)
  uint8_t isstatic;                  // spread < 0.04 m
  trackparam track;
  double addpos[3];                  // ECEF position of the next fix to add
  double addval;                     // value the next added entry carries
} litesolhist;

// ---- environment block ----------------------------------------------------------------------
// Sky and motion classification of an epoch, kept with a solution and with the fast path's datum.

typedef struct EnviromentInfo {
  uint8_t coarse;       // the coarse-gate decision of the epoch
  uint8_t motion;       // 1 static, 2 moving as the motion model predicts, 3 moving otherwise
  uint8_t nstatic;      // consecutive static epochs
  uint8_t nunmatched;   // consecutive epochs of unmatched motion
  uint8_t nmatched;     // consecutive epochs of matched motion
  uint8_t sky;          // 2 accepted adjustment, 3 accepted under open sky, 1 suspect, 4 other
  uint8_t transition;   // 3 came to rest after unmatched motion, 2 moved as predicted after it
  uint8_t spare;
  nvxlib_time ttrans;   // epoch of the last transition to rest
} EnviromentInfo;

typedef struct sol {
  nvxlib_time time;    // solution time (GPS time)
  double posvel[6];    // ECEF position (m) and velocity (m/s)
  float poscov[6];     // position covariance xx, yy, zz, xy, yz, zx (m^2)
  float velcov[6];     // velocity covariance, same order (m^2/s^2)
  union {              // receiver clock bias per system (s), under either name
    double dtr[6];
    double rcvclk[6];
  };
  union {              // receiver clock drift per system (s/s)
    double ddtr[6];
    double rcvclkd[6];
  };
  uint8_t stat;        // 0 none, 1 fix, 2 float, 3 SBAS, 4 DGPS, 5 single, 6 PPP
  uint8_t ns;          // satellites used
  float age;           // age of differential corrections (s)
  double ratio;        // ambiguity ratio
  double vratio;       // velocity quality value
  double std3d;        // standard deviations (m): 3-D,
  double stdh;         //   horizontal,
  double stdaux[2];    //   two further terms,
  double stdv;         //   vertical
  double baselen;      // distance from the reference position (m)
  double hgtdiff;      // height above the reference position (m)
  int32_t satlist[NVX_MAXSAT];  // satellite numbers of the solution
  uint8_t satval[NVX_MAXSAT];   // one value per listed satellite
  int32_t nsatlist;             // entries of satlist and satval in use
  uint8_t hasobs;      // non-zero when the epoch had observations even without a solution
  uint32_t xval[3];    // carried into the host position block
  uint32_t xinfo1;     // carried into the host status block
  uint8_t xinfo2;      // carried into the host status block
  int32_t refid;       // reference station id (carried as 16 bits)
  double refpos[3];    // reference (base) position, ECEF (m)
  nvxlib_time reftime; // carried into the host time block
  uint64_t postag;     // carried into the host position block
  // Single point positioning: quality of the epoch and memory between epochs.
  uint8_t type;        // solution type (0 ECEF position)
  uint8_t vstat;       // 5 when the velocity is valid
  int32_t nres;        // code residuals of the final iteration
  int32_t niter;       // least-squares iterations used
  double rms;          // unweighted RMS of the post-fit residuals (m)
  double dop[4];       // GDOP, PDOP, HDOP, VDOP
  uint8_t sppmask[NVX_MAXSAT];  // satellites kept for the next epochs, by satellite - 1
  nvxlib_time sppmask_time;     // when sppmask was made
  nvxlib_time prev_time;        // previous valid single solution
  double prev_rr[6];
  double prev_q[12];            // position then velocity covariance terms
  uint8_t prev_stat, prev_vstat;
  float prev_frac;              // consistent fraction of the previous solution
  float prev_age;               // age of the previous solution (s; 0 when it was fresh)
  litesolhist lite;    // history of fixed positions and their fitted track
  // Float-epoch memory: prediction histories, static point and inferred brief.
  trackparam predhist[2];  // two prediction histories (track fits evaluated by GetPredictEnu)
  double statref[3];       // static point: geodetic reference (rad, rad, m),
  double statenu[3];       //   its ENU offset (m),
  double statspread;       //   spread of the averaged positions (m),
  uint8_t statvalid;       //   1 when the point is formed,
  int32_t statpts;         //   positions averaged
  int32_t lockcnt;         // lock counter (capped at 10 on a filter reset)
  int32_t arcnt[2];        // AR counters (cleared on a filter reset)
  cmpsol infsol;           // inferred comparison solution, carried along the displacement history
  uint8_t stmode;          // static mode byte
  int32_t stcount;         // static epochs
  uint8_t adaptcnt;        // process-noise adaptation count
  nvxlib_time adapttime;   // process-noise adaptation time
  // Fast path: its summary of the epoch (time, position, status), against which the fix step
  // and the float prior check their comparison solution, and the weighting parameter handed to
  // the variance model of the datum weights.
  cmpsol fastcmp;
  double wgtparam;
  // Code-differential positioning.
  double basepos[3];   // base position of baselen and hgtdiff for the RTD step (ECEF, m)
  double dtmoffset[3]; // offset between the fast path's datum and its solution (m)
  nvxlib_time rtd_time;        // last solution differenced against base observations
  double rtdstats_mean;        // running mean RMS of accepted code-differential solutions (m)
  int32_t rtdstats_n;          // solutions in the mean, at most 120
  float rtdqfactor;            // 0.04 x trace of the position cofactors above 100, else 1
  // Environment of the rover-only propagation: the current block, then the previous one.
  EnviromentInfo env;
  EnviromentInfo env_prev;
  // Fix step.
  double mrgpos[4];        // merged position X, Y, Z (ECEF, m) and weight
  uint8_t mrgflag;         // 1 when mrgpos is valid
  uint8_t nfirst1, nfirst2;  // first ambiguity counts of the attempt in AR modes 1 and 2
  // Fast path.
  float fixcons;           // consistency memory of the fix-status check (share 0..1)
  // Filter pass: 1 once it has taken a code solution in, 0 again when it refuses that one as
  // too old.
  uint8_t inproc;
} sol;

// ---- host-facing solution ---------------------------------------------------------------------

// One satellite of the host solution's list; flags and values come from its `ssat` entry.
typedef struct solinfo_sat {
  uint8_t sys;       // codec system id: 1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou
  uint8_t prn;
  uint8_t outflag1;  // GLONASS frequency channel + 8
  uint8_t satval;    // the solution's value of the satellite, 0 when not in its list
  uint8_t satflag;
  uint8_t satuse;    // 3: used in the solution
  uint8_t snr;       // first band, 0.25 dB-Hz
  uint8_t outflag2;
  int16_t az, el;    // degrees
  float outvals[4];
  float velres;
} solinfo_sat;

typedef struct solinfo_satlist {
  nvxlib_time time;
  uint8_t filled;      // 1 once a conversion filled it
  uint16_t nsat;       // capacity after creation, entries after a conversion
  uint16_t capacity;   // entries allocated in data (kept when nsat counts the entries)
  solinfo_sat *data;
} solinfo_satlist;

typedef struct solinfo_time {
  nvxlib_time time;     // GPS time
  nvxlib_calendar utc;  // the same instant in UTC
  int32_t tsys;         // 4
  int32_t leapsec;      // 18
  double clkbias;       // first non-zero receiver clock bias
  double clkdrift;      // first non-zero receiver clock drift
  nvxlib_time reftime;
} solinfo_time;

typedef struct solinfo_status {
  uint8_t reserved0;
  uint8_t quality;      // NMEA GGA quality: 0 none, 1 single, 2 DGPS, 4 fix, 5 float, 6 PPP
  uint8_t reserved1;
  uint8_t ns;           // satellites used
  int16_t nsat;         // entries of the solution's satellite list
  uint16_t sysused;     // bit per system with a used satellite: GPS 0, GLONASS 1, BeiDou 2,
                        //   Galileo 3, SBAS 4, QZSS 5
  int16_t refid;
  uint32_t xinfo1;
  solinfo_satlist *sats;
  float age;            // s
  int32_t xinfo2;
  double refllh[3];     // reference position: latitude, longitude (rad), height (m)
} solinfo_status;

typedef struct solinfo_pos {
  double llh[3];        // latitude, longitude (rad), ellipsoidal height (m)
  double xyz[3];        // ECEF (m)
  float stdenu[3];      // east, north, up standard deviations (m)
  float stdxyz[3];      // sqrt of the xx, yy, zz covariance terms (m)
  float ratio;
  float std3d, stdh, stdaux[2], stdv;
  uint32_t xval[3];
  float geoid;          // geoid separation (m)
  uint64_t postag;
} solinfo_pos;

typedef struct solinfo_vel {
  double venu[3];       // east, north, up velocity (m/s)
  double vxyz[3];       // ECEF velocity (m/s)
  float stdvenu[3];
  float stdvxyz[3];
  float vratio;
  double heading;       // degrees, [0, 360)
  double headstd;       // degrees
  double reserved;
} solinfo_vel;

typedef struct solinfo_ext {
  uint64_t word[6];
} solinfo_ext;

typedef struct solinfo {
  solinfo_time *soltime;
  solinfo_status *solstatus;
  solinfo_pos *solpos;
  solinfo_vel *solvel;
  solinfo_ext *solext;
  void *solaux;         // null after creation; freed when set
} solinfo;

// ---- exchanged solution -------------------------------------------------------------------

struct ddobs;

typedef struct solinpt_value {
  double v[2];
} solinpt_value;

typedef struct solinpt {
  nvxlib_time time;
  uint8_t stat;          // engine status
  double pos[3];         // ECEF (m)
  float poscov[6];       // xx, yy, zz, xy, yz, zx (m^2)
  float ratio;
  int32_t refid;
  float age;
  float stdh, stdaux[2], stdv;
  uint8_t ns;
  struct ddobs *ddobs;   // owned by the record's creator
  solinpt_value xvals[12];
  uint8_t frameok;       // 1 once pos is in the output frame (reference-solution lists)
} solinpt;

// Allocates and zeroes the five blocks and the list header (and, for a capacity above 0, that
// many zeroed entries). -1 for a null record or a failed allocation, which leaves nothing
// allocated.
ORBILINK_API int nvxlib_malloc_solinfo(solinfo *s, int nsat);
ORBILINK_API int nvxlib_clear_solinfo(solinfo *s);
ORBILINK_API int nvxlib_free_solinfo(solinfo *s);
ORBILINK_API int nvxlib_convert_sol_to_solinfo(const sol *src, const Ssatlist *list, solinfo *dst);
// Returns the low 8 bits of the status block's nsat.
ORBILINK_API int nvxlib_convert_solinfo_to_solinpt(const solinfo *src, solinpt *dst);
// Mode 0 every member, 1 status and position, 2 status, position and covariance; returns 1.
ORBILINK_API int nvxlib_convert_sol_to_solinpt(const sol *src, solinpt *dst, int mode);
ORBILINK_API int nvxlib_convert_solinpt_to_sol(const solinpt *src, sol *dst, int mode);
ORBILINK_API int nvxlib_copy_solinpt(const solinpt *src, solinpt *dst);

// Orbit-solution arrays (orbit/satpos/satpos.h): the first source's arrays, then the second's,
// into the target. -1 when both sources or the target are null or the target is too small.
struct orbsol;
ORBILINK_API int nvxlib_merge_orbsol(const struct orbsol *first, const struct orbsol *second,
                                     struct orbsol *target);

// Status maps: INS 0..5 to engine 0, 5, 4, 0, 1, 2 and engine 0..5 to INS 0, 4, 5, 0, 2, 1;
// anything else 0.
ORBILINK_API int nvxlib_ins2rtk_stat(int stat);
ORBILINK_API int nvxlib_rtk2ins_stat(int stat);

ORBILINK_C_END
