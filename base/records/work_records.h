// Work records shared by the float filter, the ambiguity fixing and the fast and
// time-differenced processing, with their create and release pairs: the navigation store, AR
// intermediate information, the float solution partitioned for fixing, the AR holder with its
// tried satellite subsets, the datum record of the rover-only propagation, the equation
// recorder and the bounded list of time-differenced displacements.
//
// Memory comes from the general allocator table and goes back to it. A record starts zeroed
// (or after its End*); an Init* on a record that still holds allocations releases them first.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Navigation records of the orbit processor (defined with it).
struct eph;
struct geph;
struct alm;
struct sbssat;
struct sbsion;

// Navigation store; the orbit processor allocates the arrays and sets the capacities
// (139 ephemerides, 27 GLONASS ephemerides, 64 further BeiDou ephemerides).
typedef struct navt {
  int32_t n, nmax;    // eph: GPS, Galileo, QZSS and BeiDou of ephemeris kind 0
  int32_t ng, ngmax;  // geph: GLONASS
  int32_t nb, nbmax;  // eph: BeiDou of ephemeris kind 1 or more
  struct eph *eph;
  struct geph *geph;
  struct eph *ephb;
  // Further navigation parameters of the orbit processor belong here.
  int32_t na, namax;  // almanacs
  struct alm *alm;
  int32_t ns, nsmax, nsw0, nsw1;  // SBAS satellites: count, capacity, iodp, latency (s)
  struct sbssat *sbs;
  struct sbsion *sbsion;  // ionospheric grid, 11 bands (null: no grid)
  double cbias[174][3];   // code biases by satellite - 1: [1] C1 to P1, [2] C2 to P2 (m)
  double ion_gps[8];      // GPS broadcast ionosphere alpha 0-3, beta 0-3
} navt;

// AR intermediate information of one float filter with fix.
typedef struct Armidinfo {
  double *a;          // n float ambiguities
  double *Qa;         // n x n covariance
  uint8_t *flag[3];   // per-ambiguity flags of the fixing step
  int32_t n;
} Armidinfo;

// Float solution partitioned into ambiguities (a) and other parameters (b).
typedef struct Arcook {
  int32_t na, nb;
  int32_t nx, nxmax;  // both na + nb
  double *Qba;        // nb x na
  double *Qaa;        // na x na
  double *a;          // na
  double *Qbb;        // nb x nb
  double *b;          // nb
} Arcook;

// One tried satellite subset: member count and room for n members.
typedef struct SeltofixItem {
  uint8_t count;
  uint8_t *members;
} SeltofixItem;

// Satellite subsets already tried for fixing.
typedef struct SeltofixRecord {
  SeltofixItem *items;
  uint8_t count;
  uint8_t capacity;
  uint8_t n;  // subset length
} SeltofixRecord;

// Records of the ambiguity resolution held by UltAR. The ambiguity resolution defines their
// further members; this side only creates, points and resets them.
typedef struct UltARSide {
  uint16_t w16;
  uint8_t b0;
  uint64_t q[3];
  uint8_t b1;
} UltARSide;
typedef struct UltARContext {
  UltARSide *side;
} UltARContext;

// Holder of the ambiguity-resolution working state of one float filter with fix.
typedef struct UltAR {
  UltARContext *ctx;
  double *dvec;          // set by the ambiguity resolution
  Arcook *cook;
  Arcook *cook2;         // set by the ambiguity resolution
  uint64_t fixw[3];      // fix-step state
  uint8_t fixb[5];       // fix-step bytes; fixb[3] is 1 after creation
  double *H11;           // n x 11
  double *v11;           // 11 x 1
  void *block;           // set by the ambiguity resolution
  uint64_t w1[2];
  SeltofixRecord *tried; // capacity 10, subset length n
  SeltofixItem *one;
  uint64_t w2[2];
  uint8_t *ambflags;     // one byte per ambiguity of the filter's Armidinfo
  UltARSide *side;       // kept across a light release
} UltAR;

// A 64-bit and a 32-bit value per satellite of a datum record.
typedef struct StSimItem {
  int64_t v64;
  int32_t v32;
} StSimItem;

// Per-satellite status item of a datum record: observation flag, exclusion byte and health.
typedef struct StSimStat {
  int32_t flag;
  uint8_t exclude;
  int32_t health;
} StSimStat;

// Datum epoch of the rover-only propagation.
typedef struct StSim {
  obsd *obs;          // nmax observation records
  int32_t n, nmax;
  double *dist;       // per satellite: geometric distance (m)
  double *ddist;      // per satellite: modelled range (m), moved with the distance by udstdist
  double *rs;         // 6 per satellite: satellite position and velocity
  double *e;          // 3 per satellite: line-of-sight unit vector
  StSimItem *items;   // per satellite
  uint8_t *flags;     // 10 per satellite
  // Scalar state of the datum, written by the fast and time-differenced processing.
  nvxlib_time time;
  double rr[3];       // datum position (ECEF, m)
  double vr[3];
  double Qr[9];
  uint8_t stat;       // solution status of the datum position
  // Datum carried forward by the fast path, and the last code-differential position on it.
  uint8_t valid;
  int32_t nsat;               // satellites of the datum
  const nvxlib_time *ptime;   // epoch the datum was carried to
  nvxlib_time dtm_time;
  double dtm_pos[3];          // datum position (ECEF, m)
  double dtm_rms;             // RMS term of the carried displacement (m)
  double dtm_dq[9];           // covariance of dtm_dpos (m^2)
  double dtm_var;             // variance term of the carried displacement (m^2)
  double dtm_dpos[3];         // position change since the datum (m)
  nvxlib_time last_rtd_time;
  double last_rtd_pos[3];
  double last_rtd_rms[2];     // RMS and 3-D standard deviation
  float last_rtd_qr[6];       // xx, yy, zz, xy, yz, zx
  ddtdf adj;                  // adjustment block of the epoch (status, displacement, models)
  // Rover-only propagation (fast/rover_only): per-satellite status items and pair marks, the
  // second status byte, the base position of the stored displacement, the solution's quality
  // figures, the previous score and the second-position block.
  StSimStat *sst;             // per satellite
  uint16_t *pmark;            // 5 per satellite
  uint8_t stat2;
  double basepos[3];          // ECEF (m)
  double err, std3d;          // error figure and 3-D standard deviation (m)
  float qr[6];                // position covariance xx, yy, zz, xy, yz, zx (m^2)
  float qx[5];
  double clk[6];              // receiver clock terms of the saved single-point solution
  double prevscore;
  int32_t xvalid, xtype;      // second position: validity, type (1 usable)
  double xaux[6];
  double xpos[3];             // second position (ECEF, m)
} StSim;

// Formed observation equations.
typedef struct EquationInfoRecorder {
  int32_t n, nmax;
  uint8_t *sat;
  uint8_t *kind;
  double *val;
  double scale;
  int32_t word;
} EquationInfoRecorder;

// One time-differenced displacement: start and end time and the closing result record.
typedef struct SimDxItem {
  nvxlib_time ts;
  nvxlib_time te;
  ddtdf tdf;
} SimDxItem;

// Bounded list of displacements; the owner provides `capacity` items.
typedef struct SimDxList {
  SimDxItem *items;
  uint8_t count;
  uint8_t capacity;
} SimDxList;
typedef SimDxList SimDx;

// Create operations return 1 on success and 0 on failure, except InitEquationInfoRecorder
// (0 success, 1 failure); release operations accept null.
ORBILINK_API navt *initnavt(navt *nav);
ORBILINK_API void freenavt(navt *nav);

ORBILINK_API int InitArmidinfo(Armidinfo *info, int n);
ORBILINK_API int EndArmidinfo(Armidinfo *info);
// Copies n and, when both float-ambiguity vectors exist, the arrays; nothing beyond n when the
// target's arrays are smaller than the source's.
ORBILINK_API void nvxlib_copy_deep_armidinfo(const Armidinfo *src, Armidinfo *dst);

ORBILINK_API int InitArcook(Arcook *cook, int nb, int na);
// Returns the record (null for null).
ORBILINK_API Arcook *EndArcook(Arcook *cook);

ORBILINK_API int InitSeltofixRecord(SeltofixRecord *rec, int n, int capacity);
ORBILINK_API int EndSeltofixRecord(SeltofixRecord *rec);
ORBILINK_API int InitOneSeltofixRecord(SeltofixItem *item, int n);
ORBILINK_API int EndOneSeltofixRecord(SeltofixItem *item);

ORBILINK_API int InitUltAR(UltAR *ar, int n, const Armidinfo *info);
// full != 0 also frees the AR side record; otherwise it is kept for the next InitUltAR.
ORBILINK_API int EndUltAR(UltAR *ar, uint8_t full);

ORBILINK_API int InitStSim(StSim *st, int n);
ORBILINK_API int EndStSim(StSim *st);

ORBILINK_API int InitEquationInfoRecorder(EquationInfoRecorder *rec, int n);
ORBILINK_API int EndEquationInfoRecorder(EquationInfoRecorder *rec);

// Appends one displacement (the oldest is dropped when full); 0 when the capacity is 0.
ORBILINK_API int AddSimDx2List(SimDxList *list, const ddtdf *block);

ORBILINK_C_END
