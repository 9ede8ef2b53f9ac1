// Records of the RTK float solution shared with the rest of the engine: single differences of
// one satellite (`sdobs`), the double-difference set of one epoch (`ddobs`), a float filter's
// per-satellite entry (`ftrinfo`) and whole state (`FtrFixInfo`), and one filter's view
// (`rtk_single_ex`), with the embedded blocks they need (`cmpsol`, `ftropt`, the prediction
// block). Life-cycle functions of these records live with their users (base/records/obs.h for the
// initialisation and copies).
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/time/time.h"

ORBILINK_C_BEGIN

#define NVX_SD_NFREQ 4     // stored frequencies of one single difference
#define NVX_SD_NCOMB 4     // stored wide-lane / Melbourne-Wuebbena / geometry-free combinations
#define NVX_SD_NIF 3       // stored ionosphere-free combinations
// Ionosphere-free slots an entry can hold: one per kind of its map (the differencing forms
// NVX_SD_NIF of them; a restored entry may carry a fourth).
#define NVX_SD_NIFSLOT 4
#define NVX_DD_MAXSAT 40   // entries of a double-difference set
#define NVX_DD_NGROUP 4    // groups GPS, BeiDou, GLONASS, Galileo
#define NVX_FTR_NAMB 4     // ambiguity sub-indices of a filter entry
#define NVX_FTR_NCOMB 4    // combination sub-indices of a filter entry
#define NVX_FTR_MAXIND 287 // parameter ids of a float filter

// Single differences (rover minus base) of one satellite. Per-slot arrays are indexed by the
// stored slot; `fslot`, `nwslot` and `ifslot` map frequency 0..4, combination 0..4 and
// ionosphere-free combination 0..3 to their slot (-1 absent).
typedef struct sdobs {
  uint8_t prn;
  uint8_t sys;               // 1 GPS, 4 GLONASS, 8 Galileo, 32 BeiDou
  int16_t sat;               // satellite number
  uint8_t nf, nfmax;         // frequency slots in use, capacity (4)
  uint8_t nnw, nnwmax;       // combination slots in use, capacity (4)
  uint8_t nif, nifmax;       // ionosphere-free slots in use, capacity (3)
  int16_t fslot[5];
  int16_t nwslot[5];
  int16_t ifslot[4];
  double L[NVX_SD_NFREQ];    // phase single difference (cycles)
  double amb0[NVX_SD_NFREQ]; // rough ambiguity (cycles)
  double P[NVX_SD_NFREQ];    // code single difference (m)
  double Lr[NVX_SD_NFREQ];   // rover carrier phase (cycles)
  float Dr[NVX_SD_NFREQ];    // rover Doppler
  float auxr[NVX_SD_NFREQ];  // rover auxiliary per-slot value
  double Lnw[NVX_SD_NCOMB];  // narrow/wide-lane phase (cycles)
  double MW[NVX_SD_NCOMB];   // Melbourne-Wuebbena (cycles)
  double GF[NVX_SD_NCOMB];   // geometry-free phase (m)
  double ion[NVX_SD_NCOMB];  // ionospheric delay of the pair's first frequency (m)
  double Lif[NVX_SD_NIFSLOT];    // ionosphere-free phase (cycles of the first frequency)
  double Pif[NVX_SD_NIFSLOT];    // ionosphere-free code (m)
  double ifaux[NVX_SD_NIFSLOT];  // third ionosphere-free real per slot, carried as it stands
  double rho;                // modelled range difference (m)
  double elr, elb, azr;      // rover and base elevation, rover azimuth (rad)
  uint8_t slip[NVX_SD_NFREQ];  // 0 none, 1 slipped (2, 3 written by the INS-aided repair)
  double e[3];               // rover line-of-sight unit vector (ECEF)
  uint16_t flags;            // bit f phase, bit 8 + f code difference of frequency f valid
  uint8_t gfflags;
  uint16_t ifflags;          // bits 0..3 IF phase, 8..11 IF code formed
  uint8_t mwflags, nwflags;
  uint8_t hemi;
  double mapw;               // rover wet mapping function
  double lam[NVX_SD_NFREQ];  // carrier wavelength (m)
  double freq[NVX_SD_NFREQ]; // GLONASS carrier frequency (Hz), 0 otherwise
  double lamnw[NVX_SD_NCOMB], mwc[NVX_SD_NCOMB], gfc[NVX_SD_NCOMB];
  double lamif[NVX_SD_NIFSLOT], ifr[NVX_SD_NIFSLOT], ifc1[NVX_SD_NIFSLOT], ifc2[NVX_SD_NIFSLOT];
  double ionr[NVX_SD_NFREQ];   // (f0 / fs)^2
  double nwion[NVX_SD_NCOMB];
  uint8_t ncode, nphase;
  uint8_t snrr[NVX_SD_NFREQ];  // rover SNR (dB-Hz)
  int16_t dsnr[NVX_SD_NFREQ];  // rover minus base SNR
  double rs[3];              // satellite position (ECEF, m)
  double rr;                 // rover geometric range (m)
  double vfac[NVX_SD_NFREQ]; // variance factor
  float slotq[NVX_SD_NFREQ];   // code sigma (m)
  float epnoise[NVX_SD_NFREQ]; // phase sigma (m)
  uint8_t lockn[NVX_SD_NFREQ]; // lock count of the slot's frequency
  uint8_t code[NVX_SD_NFREQ];  // rover observation code
  double trop;               // rover minus base troposphere delay (m)
  uint8_t onephase;
  double dGF[NVX_SD_NCOMB];    // change of the geometry-free value since the datum (m)
  uint8_t gfchg[NVX_SD_NCOMB]; // change flags
  double dist;               // single-difference geometric distance (m)
  uint16_t ddflags;          // double-difference masks of the entry
  uint8_t ddgf;
  uint16_t ddif;
  uint8_t ddmw;
  uint8_t ddnw;
  nvxlib_time sliptime[NVX_SD_NFREQ]; // time of the slot's last slip
  float cres[NVX_SD_NFREQ];    // noise figures: code residual (m),
  float pnoise[NVX_SD_NFREQ];  //   phase noise (m),
  float dres[NVX_SD_NFREQ];    //   Doppler residual (cycles),
  float dchg[NVX_SD_NFREQ];    //   Doppler change
  uint16_t pmark[5];           // pair marks of the epoch-difference adjustment, by frequency
  float phres[NVX_SD_NFREQ];   // |fractional part| of the slot's DD phase residual at the prior's
                               //   comparison position (cycles); 0 when not formed
} sdobs;

// Header of the single differences of one epoch; `hdra` and `hdrb` are set by the caller and
// carried into the double-difference set.
typedef struct sdhdr {
  double rr[3];              // rover position (ECEF, m)
  double rb[3];              // base position (ECEF, m)
  nvxlib_time time;          // rover epoch (first common satellite's rover observation)
  nvxlib_time timeb;         // base epoch
  int32_t n;                 // records formed
  double hdra[4], hdrb[4];
} sdhdr;

// Rate statistics of an epoch-difference adjustment.
typedef struct tdf_rateblk {
  int32_t nint;              // integer-consistent pairs of high-SNR equations
  double fint;               // their fraction
  double resrate;            // share of equations with a large value (residual rate)
  double fracrate;           // share of equations with a large fractional part
  float mdop;                // mean |Doppler check|
  float mpmc;                // mean |phase-minus-code check|
} tdf_rateblk;

// Time-differenced result block at the end of a double-difference set: the result of the
// epoch-difference adjustment against a datum set, and the chain values a comparison solution
// carries (val: interval, RMS, 1 - residual rate; n: satellites).
typedef struct ddtdf {
  nvxlib_time tdftime;       // epoch stored when the set becomes a time-differenced datum
  double tt;                 // time span (s)
  uint8_t stat;              // result status: 0 none, 1 accepted, 2 suspect, 4 unscored
  double rms;                // residual RMS (m)
  int32_t ns;                // distinct satellites
  double dop;
  double dQ[9];              // covariance of dx
  double trace;              // its trace
  double dx[3];              // position change relative to the datum (m)
  double speed;              // |dx| / tt (m/s)
  tdf_rateblk rate;
  double score;
  uint8_t wtype;             // weight type of the adjustment
  float dev[3];              // deviations from the three motion models (m)
  uint8_t codes[3];          // codes of the evaluated models (type + 1)
  uint8_t chosen;            // index of the chosen result
  double val[3];
  int32_t n;
} ddtdf;

// The double-difference set of one epoch.
typedef struct ddobs {
  sdobs sd[NVX_DD_MAXSAT];
  double rr[3];              // rover position of the set (ECEF, m)
  double xins[3];            // INS filter position
  double vins[3];            // second INS vector
  double xprior[3];          // prior position
  double rb[3];              // base position (ECEF, m)
  nvxlib_time time;          // rover epoch time
  nvxlib_time timeb;         // base epoch time
  int32_t n;                 // entries in sd
  int32_t insok;             // 1 when xins is valid
  int32_t insstat;
  int32_t priorkind;         // kind of xprior (0 none)
  double hdra[4], hdrb[4];   // the two groups of the single-difference header
  uint16_t ddflags[NVX_DD_MAXSAT];
  uint8_t ddgf[NVX_DD_MAXSAT];
  uint16_t ddif[NVX_DD_MAXSAT];
  uint8_t ddmw[NVX_DD_MAXSAT];
  uint8_t ddnw[NVX_DD_MAXSAT];
  int32_t refidx[NVX_DD_NGROUP];   // index in sd of each group's reference, -1 none
  int32_t refsat[NVX_DD_NGROUP];   // PRN of each reference
  int32_t refsatno[NVX_DD_NGROUP]; // satellite number of each reference
  uint8_t tdfwarn;
  uint8_t ddmark;
  uint8_t diststat;          // status byte stored by the distance update
  float resrms, resmean, resgroup;
  uint8_t tdfok;             // accepted by the epoch-difference adjustment
  float mmisc;               // mean misclosure of the epoch (cycles)
  float mdres;               // mean Doppler residual of the epoch (cycles)
  ddtdf tdf;                 // everything before it is cleared when the set is formed
} ddobs;

// One satellite entry of a float filter; sub-index arrays are indexed by `slotidx` and
// `combidx` (frequency 0..4 and combination 0..4 to sub-index, -1 none).
typedef struct ftrinfo {
  int16_t sat;
  uint16_t prn;
  uint8_t sys;
  uint8_t nslot, maxslot;    // ambiguity sub-indices in use, capacity (4)
  uint8_t ncomb, maxcomb;    // combination sub-indices in use, capacity (4)
  int16_t slotidx[5];
  int16_t combidx[5];
  nvxlib_time seentime[NVX_FTR_NAMB];
  nvxlib_time updtime[NVX_FTR_NAMB];
  int32_t roughbias[NVX_FTR_NAMB];
  double ambint[NVX_FTR_NAMB];   // integer offset: ambiguity = ambint + state
  double ambdelta[NVX_FTR_NAMB];
  double fixn[NVX_FTR_NAMB];
  double slipn[NVX_FTR_NAMB];
  double slipresn[NVX_FTR_NAMB];
  double ambsum4[NVX_FTR_NAMB];
  double dfixn[NVX_FTR_NAMB];
  double fixnw[NVX_FTR_NCOMB];
  double combsum2[NVX_FTR_NCOMB];
  double nwfixq[NVX_FTR_NCOMB];
  double nwfixoff[NVX_FTR_NCOMB];
  double dfixnw[NVX_FTR_NCOMB];
  int32_t nfixn[NVX_FTR_NAMB];
  int32_t nfixnw[NVX_FTR_NCOMB];
  nvxlib_time tfixn[NVX_FTR_NAMB];
  nvxlib_time tfixnw[NVX_FTR_NCOMB];
  int32_t ionolock;
  int32_t tropmark;
  nvxlib_time ionotime;
  uint8_t unfixn[NVX_FTR_NAMB], unfixnw[NVX_FTR_NCOMB];
  double ambsum6[NVX_FTR_NAMB], combsum6[NVX_FTR_NCOMB];
  nvxlib_time obstime2[NVX_FTR_NAMB], combtime2[NVX_FTR_NCOMB];
  double fixtrop;
  double fixiono[NVX_FTR_NAMB];
  uint8_t ambflag[NVX_FTR_NAMB], combflag[NVX_FTR_NCOMB];
  float combfsum[NVX_FTR_NCOMB];
  int32_t ambisum[NVX_FTR_NAMB];
  uint8_t resetflag;
  uint8_t ddrej[5];
  float postres[5];
  float mwavg[NVX_FTR_NCOMB], mwdev[NVX_FTR_NCOMB], mwsd[NVX_FTR_NCOMB];
  uint8_t mwcnt[NVX_FTR_NCOMB];
  nvxlib_time mwtime[NVX_FTR_NCOMB];
  float ambavg[5], ambdev[5], ambsd[5];
  uint8_t ambcnt[5];
  nvxlib_time ambtime[5];
  double dtropgeo;           // troposphere-geometry term
  double dionoval;           // ionosphere value
  // Carried by the time-differenced filter's entries (ionolock, tropmark and ionotime are its
  // ionosphere and troposphere counters and the ionosphere time stamp).
  int32_t ionolock2, tropmark2;  // the two further counters paired with ionolock and tropmark
  nvxlib_time troptime;      // troposphere time stamp
  double ambaux[4];          // four reals carried with the ambiguities
  double slotaux[NVX_FTR_NAMB];  // a real carried with the ambiguity of frequency 0, by slot
} ftrinfo;

// Comparison solution: a datum carried forward by time-differenced displacements.
typedef struct cmpsol {
  nvxlib_time time;
  double rr[3];              // ECEF position (m)
  double Q[9];               // covariance of rr, column-major
  double acc;                // value accumulated along the chain
  double drr[3];             // displacement from the datum (m)
  double dQ[9];              // its covariance
  double dt;
  double ddt;                // age of the epoch's corrections (s)
  double ddt2;               // second age: of the datum epoch's corrections (s)
  uint8_t stat;              // lower-ranked of datum and displacement status
  uint8_t stat2;             // status of the displacement source
  double val;
  double prev;
  int32_t n;
} cmpsol;

// Filter options copied into every filter state.
typedef struct ftropt {
  uint8_t ionoopt;           // 4 estimate ionosphere states, 1 broadcast model
  uint8_t tropopt;           // 3 estimate the zenith troposphere, 1 model only
  uint8_t gloifbopt;         // 1 estimate the GLONASS inter-frequency bias, 2 fixed coefficient
  uint8_t arsw;              // AR switch bits
  double glocoef[2];
  uint8_t nsatmax;           // satellite capacity of the filter
  double maxres;             // residual limit (m), 0 or less disables
  double maxres2;
  uint8_t posmode;
  int32_t navsys;
  uint8_t nofix;
  double ru[3];              // known rover position (ECEF, m)
  int32_t optint;
  uint8_t optsave[2];        // ionoopt and tropopt as configured
  int32_t fixticks;          // tick budget of one fix step
  uint8_t negpos;
} ftropt;

// Predicted rover positions of the fix step.
typedef struct ftrpred_entry {
  double enu[3];             // offset from the reference position (m)
  double std[3];
  uint8_t valid[3];
} ftrpred_entry;

typedef struct ftrpred {
  ftrpred_entry entry[6];
  double refpos[3];          // reference geodetic position (rad, rad, m)
  double aux[3];
  nvxlib_time time;
} ftrpred;

// Zenith troposphere state at its last update.
typedef struct ftrtroprec {
  nvxlib_time time;
  double value;
  double var;
} ftrtroprec;

// One score item of the fixing candidates.
typedef struct ftrarcand {
  nvxlib_time time;
  double ratio;
  int32_t nfix;
  // A candidate kept by the fix step (the fast path's alternatives).
  double pos[3];             // its ECEF position (m)
  uint8_t kind;              // 1 scored by the first, 2 by the second score
  float score;               // that score
  float last;                // the item's last value
  float prob;                // fix probability, 0..1
} ftrarcand;

// A float filter's whole state.
typedef struct FtrFixInfo {
  uint8_t filterid;
  struct ftrinfo *ftrinfo;   // opt.nsatmax entries
  cmpsol solb;
  int32_t nftr;
  nvxlib_time time;
  nvxlib_time starttime;
  int32_t refsatno[NVX_DD_NGROUP];
  int32_t refsat[NVX_DD_NGROUP];
  int32_t ddindex[NVX_DD_MAXSAT];
  int32_t glorefsat;
  double globias[2];
  uint8_t globiasok[2];
  ddobs dd;                  // datum double differences
  int32_t maxind;
  uint8_t keepP;
  int32_t nx;
  int32_t maxnx;
  int32_t idbase;
  int32_t nxfix;
  double *x;                 // maxnx entries
  double *P;                 // maxnx x maxnx
  double *Pp;                // maxnx x maxnx
  int16_t *ix;               // maxind entries
  double *xfix;              // nxfix entries
  double *Pfix;              // nxfix x nxfix
  uint8_t *fixkind;          // six bytes
  double fixval;
  uint8_t fixstat;
  uint8_t fixmode;
  nvxlib_time tfixfam[3];
  ftropt opt;
  ftrpred predenu;
  nvxlib_time ifbtime;
  ftrtroprec troprec;
  double fixsum_val;         // fix summary written by the fixing step
  int32_t fixsum_n;
  nvxlib_time artime;
  int32_t fixsum_k;
  ftrarcand *arcand;         // narcandmax items
  int32_t narcandmax;
  int32_t narcand;
  nvxlib_time fixtime;
  uint8_t fixsum_flag;
  int32_t fixsum_cnt;
  int32_t fixsum_last[2];    // not carried by the deep copy
  uint8_t createarg;
  // Written by the fix step.
  double holddatum[2];       // hold datum, cleared together
  int64_t fixhistcnt;        // fix-history count
  double fixhistval;         // its companion value (-1 after a reset)
  nvxlib_time lasttry;       // epoch of the last fix attempt's search set-up
  nvxlib_time lastfinal;     // solution time of the last finished attempt
  uint8_t fixstat2;          // status of the last attempt, stored twice
  float fixpred2;            // prediction figure of the accepted context
  double fixratio;           // ratio of the last fix
  uint8_t nfix2run;          // consecutive fixes by the second context with small pred3, up to 250
  // Used by the time-differenced filter only: the solution it hands out (position, row-major
  // 3 x 3 covariance), its status and copy (4 during an epoch, 2 float, 1 fixed), the rms of
  // the last accepted update, the epoch last processed and the last fixing attempt.
  double solpos[3];
  double solcov[9];
  uint8_t stat, stat2;
  double rmsstore;
  nvxlib_time ttdf;
  nvxlib_time tfixtry;
  // States the time-differenced filter could not add because its capacity was full, since the
  // record was made (restarts keep it).
  int32_t nrefused;
} FtrFixInfo;

struct rtkfilterfix;
typedef struct rtkfilterfix rtkfilterfix;
struct Ssatlist;
typedef struct Ssatlist Ssatlist;

// One filter's view of the multi-filter state.
typedef struct rtk_single_ex {
  rtkfilterfix *rtk;
  prcopt opt;
  Ssatlist *ssats;
  double rb[6];
  int32_t refid;             // reference station identifier that goes with rb
  int32_t epochval;
  uint8_t eflag1, resetreq;
  uint8_t satexcl[174];
  uint8_t fixstate;
  uint8_t flag2, flag3;
  nvxlib_time epochtime;
  uint8_t vflag;
  nvxlib_time vtime;
} rtk_single_ex;

ORBILINK_C_END
