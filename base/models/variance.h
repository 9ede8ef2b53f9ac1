// A-priori variances (m^2) of single-difference observations and combinations, the block
// double-difference covariance, elevation weights and the elevation-dependent SNR check.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_ELE_SNR_N 29  // rows of the elevation-SNR tables

// Elevation edges (deg, 10..66 step 2) and the SNR thresholds (dB-Hz) of each row.
ORBILINK_API const double ele_snr_deg[NVX_ELE_SNR_N];
ORBILINK_API const double ele_snr_gps[NVX_ELE_SNR_N];
ORBILINK_API const double ele_snr_bds[NVX_ELE_SNR_N];
ORBILINK_API const double ele_snr_glo[NVX_ELE_SNR_N];

// Per-system noise factor from the strategy record (sysfac); 1.0 for other systems.
ORBILINK_API double getsysfactor(int sys);
// Floored code (>= 0.3 m) and phase (>= 0.003 m) sigmas of the frequencies present in sd, by
// frequency index; absent frequencies are left untouched. Returns the system factor.
ORBILINK_API double getsdobssigma(double *sigP, double *sigL, const sdobs *sd);

// Pure observation: types 0-4 phase, 7-11 code; d the distance (m) of the distance term.
ORBILINK_API double varerr_geopure(int type, const sdobs *sd, double d);
ORBILINK_API double varerr_geopure_tdf(int type, const sdobs *sd);
// Ionosphere-free types 14-21.
ORBILINK_API double varerr_geoif(int type, const sdobs *sd);
ORBILINK_API double varerr_geoif_tdf(int type, const sdobs *sd);
// Geometry-free ionosphere types 22-26.
ORBILINK_API double varerr_iono(int type, const sdobs *sd, double d);
// Melbourne-Wuebbena types 27-31.
ORBILINK_API double varerr_mw(int type, const sdobs *sd);

// Block-diagonal double-difference covariance Q (nv x nv, column-major): block b of nb[b] rows
// holds Ri on every element and Rj in addition on the diagonal.
ORBILINK_API void ddcov_ex(const int *nb, int n, const double *Ri, const double *Rj, int nv, double *Q);
// sqrt(v'v / n); 0 when n < 1.
ORBILINK_API double getrms(const double *v, int n);

// Abnormal-SNR flags (dB-Hz short of the threshold) per frequency index; 1 when set, 0 for an
// invalid or Galileo satellite (flags untouched).
ORBILINK_API int detectsnrabnormal(const uint8_t *snr, uint8_t *flags, int sat, double el);

// Time-differenced weights and elevation weights (the system argument of the first three is
// not used).
ORBILINK_API double varerr_tdf(int sys, double el);
ORBILINK_API double varerr_tdf_snr(int sys, uint8_t snr);
ORBILINK_API double formp_ele_sqr_cmn(int sys, double el);
ORBILINK_API double formp_ele_sqr_sysFact(int sys, double el);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// The elements of ddcov_ex's blocks only, and the element above each column of a block that
// starts at an odd row cleared (what the block-wise inversion reads); the rest of Q is left as
// it was.
void ddcov_blocks(const int *nb, int n, const double *Ri, const double *Rj, int nv, double *Q);
}  // namespace orbilink::detail
#endif
