// Processing options record read by the SPP, RTD, fast, faster, float and fix processors, its
// defaults, the exported default record, the satellite exclusion rule and the message routine
// of the matrix layer.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Antenna phase-centre record (receiver antenna: sat 0, offsets east/north/up).
typedef struct pcv {
  int32_t sat;          // satellite number, 0 for a receiver antenna
  char type[64];        // antenna type
  char code[64];        // serial number or satellite code
  nvxlib_time ts;       // valid from (0 = open)
  nvxlib_time te;       // valid until (0 = open)
  double off[5][3];     // phase-centre offsets per frequency index 0..4 (m)
  double var[5][19];    // phase-centre variations per frequency index, 19 grid values (m)
} pcv;

// Block cleared by the defaults; its inner layout belongs to its readers.
typedef struct prcopt_xblock {
  uint8_t data[736];
} prcopt_xblock;

typedef struct prcopt {
  int32_t mode;          // positioning mode (0 single ... 14 ppp-fixed)
  int32_t soldir;        // 0 forward, 1 backward, 2 combined
  int32_t nfreq;         // number of frequencies
  int32_t navsys;        // enabled systems, engine system bits
  double elmask;         // elevation mask (rad)
  int32_t ephopt;        // ephemeris option
  int32_t armode;        // ambiguity resolution mode
  uint8_t armode_glo;    // GLONASS ambiguity resolution
  uint8_t armode_bds;    // BeiDou ambiguity resolution switch
  int32_t maxoutage;     // outage count limit for ambiguities
  int32_t lockmin;       // minimum lock count for fixing
  int32_t fixcntmin;     // minimum fix count for holding
  int32_t ionomode;      // ionosphere option
  int32_t tropmode;      // troposphere option
  int32_t dynamics;      // receiver dynamics on/off
  int32_t tidecorr;      // tide correction on/off
  int32_t filteriter;    // filter iterations
  int32_t smoothwin;     // code smoothing window
  int32_t refinterp;     // interpolate reference observations
  int32_t sbasopt;       // SBAS correction options
  int32_t sbassel;       // SBAS satellite selection
  int32_t rovpos_src;    // rover position source
  int32_t basepos_src;   // reference position source
  double errratio[5];    // code to carrier error ratio per frequency
  double errmodel[5];    // measurement error model terms
  double initstd[3];     // initial std: ambiguity (cycles), ionosphere (m), troposphere (m)
  double procnoise[5];   // process noise: bias, iono, trop, horizontal and vertical acceleration
  double clkstab;        // satellite clock stability (s/s)
  double arthres[4];     // ambiguity validation thresholds
  double elmask_ar;      // elevation mask for ambiguity resolution (rad)
  double elmask_hold;    // elevation mask for holding (rad)
  double slipthres;      // geometry-free slip threshold (m)
  double maxtdiff;       // largest base-observation age accepted by the RTD step (s)
  double maxinnov;       // innovation limit (m)
  double gdopmax;        // GDOP limit
  double baseline[2];    // baseline length constraint (length, sigma) (m)
  double roverpos[3];    // rover position for fixed mode (ECEF, m)
  double basepos[3];     // base position (ECEF, m)
  char antname[2][64];   // antenna types, rover and base
  double antoffset[2][3];  // antenna deltas (east, north, up), rover and base (m)
  pcv antpcv[2];         // receiver antenna phase-centre records, rover and base
  uint8_t satoverride[174]; // by satellite number - 1: 1 excluded, 2 forced in
  char opttext[2][256];  // option texts, rover and base
  int32_t optflags[6];
  int32_t optflag;
  double oceanload[2][66];  // ocean-loading coefficients, rover and base (6 x 11 each)
  prcopt_xblock xblock;
  int32_t maxsat;        // most satellites handled per epoch
  uint8_t opt51, opt52, opt53, opt54, opt55;
  double maxage2;        // second age limit (s)
  uint8_t opt57, opt58;
  double xopt1, xopt2, xopt3;
  uint8_t opt6, opt59;
  float opt60, opt61;
  int32_t opt62;
  float maxfixdelay;     // largest delay between a float epoch and the end of its fix (s)
  float opt64;
  int32_t opt65, opt66, opt67;
  uint8_t opt68;
  float opt69, opt70;
  uint8_t opt71, opt72, opt73;
  int32_t opt74;
  uint8_t opt75, opt76, opt77;
  float trop_temp;       // standard atmosphere: temperature (degrees Celsius)
  float trop_pres;       // pressure (hPa)
  float trop_humi;       // relative humidity
  uint8_t xflag;
  uint8_t opt81, opt82;
  double opt83;
  uint8_t nfreq_sys[4];  // frequencies used per system: GPS, BeiDou, GLONASS, Galileo
  uint8_t opt84, opt85, opt86, opt87, opt88, opt89;
  float hstdmax;         // horizontal standard-deviation limit (m)
  float vstdmax;         // vertical standard-deviation limit (m)
  uint8_t fixaccmode;    // the host's fix accuracy mode
  int32_t opt94;
  int32_t opt99, opt100;
  uint8_t resultver;     // result frame version
  uint8_t broadflag;     // the host's BroadFlag
  uint8_t gtiflag;       // the host's gtiFlag
} prcopt;

// The exported default record: zero until the first fast or faster processor fills it.
ORBILINK_API prcopt prcopt_default;

// Writes the defaults; members without a default keep their value.
ORBILINK_API void initial_opt_default(prcopt *opt);

// 1 when the satellite is excluded under the health word and the options (or null), else 0.
ORBILINK_API int satexclude(int sat, int svh, const prcopt *opt);

// Prints the formatted message to standard error, adding nothing; returns what the print returns.
ORBILINK_API int fatalerr(const char *format, ...);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(pcv) == 1048, "antenna record layout");
static_assert(sizeof(prcopt) == 5360, "prcopt is 5360 bytes");
#endif
