// The controller's flat option record: defaults, copy of one member (or member group) by
// numeric selector, and conversion into the processing options.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "base/records/prcopt.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Members in selector order; the selector of each member is given in brackets.
typedef struct nvxlib_rtktc_opt {
  int32_t ctrlmode;           // [1]
  int32_t navsys;             // [2] enabled systems, engine system bits
  double basepos[3];          // [3] reference position (ECEF, m)
  FILE *fp_plot;              // [4]
  FILE *fp_filterplot[5];     // set only by a whole-record copy
  void *fp_aux;               // [5]
  FILE *fp_inspvaxa;          // [95]
  FILE *fp_midinfo;           // [96]
  FILE *fp_rtklog;            // [98]
  uint8_t opt6;               // [6]
  uint8_t nfreq_gps;          // [7] the four frequency counts
  uint8_t nfreq_bds;
  uint8_t nfreq_glo;
  uint8_t nfreq_gal;
  uint16_t sigmask_gps;       // [8] the four signal masks: GPS L1 1, L2 2, L5 4
  uint16_t sigmask_bds;       // B1I 1, B2I 2, B3I 4, B1C 8, B2a 16
  uint16_t sigmask_glo;       // G1 1, G2 2, G3 4
  uint16_t sigmask_gal;       // E1 1, E5b 2, E5a 4, E5a+b 8, E6 16
  uint8_t mode;               // [9]
  double maxtdiff;            // [10] s
  double elmask;              // [11] degrees
  int32_t soldir;             // [12]
  int32_t nfreq;              // [13]
  int32_t ephopt;             // [14]
  int32_t armode;             // [15]
  uint8_t armode_glo;         // [16]
  uint8_t armode_bds;         // [17]
  int32_t maxoutage;          // [18]
  int32_t lockmin;            // [19]
  int32_t fixcntmin;          // [20]
  int32_t ionomode;           // [21]
  int32_t tropmode;           // [22]
  int32_t dynamics;           // [23]
  int32_t tidecorr;           // [24]
  int32_t filteriter;         // [25]
  int32_t smoothwin;          // [26]
  int32_t refinterp;          // [27]
  int32_t sbasopt;            // [28]
  int32_t sbassel;            // [29]
  int32_t rovpos_src;         // [30]
  int32_t basepos_src;        // [31]
  double errratio[5];         // [32]
  double errmodel[5];         // [33]
  double initstd[3];          // [34]
  double procnoise[5];        // [35]
  double clkstab;             // [36]
  double arthres[4];          // [37]
  double elmask_ar;           // [38] degrees
  double elmask_hold;         // [39]
  double slipthres;           // [40]
  double maxinnov;            // [41]
  double gdopmax;             // [42]
  double baseline[2];         // [43]
  double roverpos[3];         // [44]
  uint8_t exclude_gps[32];    // [45] PRN 1..32
  uint8_t exclude_glo[28];    // [46] slot 1..28
  uint8_t exclude_gal[36];    // [47] PRN 1..36
  uint8_t exclude_qzs[7];     // [48] QZSS 1..7
  uint8_t exclude_bds[64];    // [49] PRN 1..64
  int32_t maxsat;             // [50]
  uint8_t opt51, opt52, opt53, opt54, opt55;  // [51..55]
  double maxage2;             // [56] s
  uint8_t opt57, opt58;       // [57, 58]
  uint8_t opt59;              // [59]
  float opt60;                // [60]
  float opt61;                // [61]
  int32_t opt62;              // [62]
  float maxfixdelay;          // [63] s
  float opt64;                // [64]
  int32_t opt65, opt66, opt67;  // [65..67]
  uint8_t opt68;              // [68]
  float opt69, opt70;         // [69, 70]
  uint8_t opt71, opt72, opt73;  // [71..73]
  int32_t opt74;              // [74]
  uint8_t opt75, opt76, opt77;  // [75..77]
  float trop_temp;            // [78] degrees Celsius
  float trop_pres;            // [79] hPa
  float trop_humi;            // [80] relative
  uint8_t opt81, opt82;       // [81, 82]
  double opt83;               // [83]
  uint8_t opt84, opt85, opt86, opt87, opt88, opt89;  // [84..89]
  float hstdmax;              // [91] m
  float vstdmax;              // [92] m
  uint8_t fixaccmode;         // [93]
  int32_t opt94;              // [94]
  int32_t opt97;              // [97]
  int32_t opt99, opt100;      // [99, 100]
  uint8_t resultver;          // [101]
  uint8_t broadflag;          // [102]
  uint8_t gtiflag;            // [103]
} nvxlib_rtktc_opt;

// Sets the defaults (the filter-plot handles and gtiflag keep their values). Reads four members
// of GnssUltimateStrategy, so SetVKTGnssUltimateStrategy must have run. 0, or -1 for null.
ORBILINK_API int nvxlib_init_rtktc_opt_default(nvxlib_rtktc_opt *opt);

// Selector 0 copies the whole record, 1..103 one member or group, 90 resets the target to the
// defaults, any other selector copies nothing. 0, or -1 for a null pointer.
ORBILINK_API int nvxlib_copy_rtktc_opt_ctrl(const nvxlib_rtktc_opt *src, nvxlib_rtktc_opt *dst,
                                            int selector);

// Fills the prcopt members that have a counterpart; the others keep their values. 0, or -1.
ORBILINK_API int nvxlib_convert_rtktc_opt(const nvxlib_rtktc_opt *opt, prcopt *popt);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_rtktc_opt) == 808, "nvxlib_rtktc_opt is 808 bytes");
#endif
