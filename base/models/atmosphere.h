// Ionosphere and troposphere models: the GPS broadcast (Klobuchar) ionosphere, the single-layer
// mapping function and pierce point, the Saastamoinen delay with the standard atmosphere or given
// sea-level values, and the Niell (1996) mapping functions. Positions are geodetic {lat, lon, h}
// (rad, rad, m), azel {azimuth, elevation} (rad); delays in metres.
#pragma once

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_HION 350000.0  // ionosphere shell height (m)

// L1 delay of the broadcast model; all-zero coefficients select the built-in set. 0 below
// -1000 m height or for a non-positive elevation.
ORBILINK_API double ionmodel(nvxlib_time t, const double *ion, const double *pos, const double *azel);
// Single-layer mapping factor (1 at or above the shell height).
ORBILINK_API double ionmapf(const double *pos, const double *azel);
ORBILINK_API double ionmapf_ee(const double *pos, double el);
// Pierce point {lat, lon, re + hion} and slant factor 1 / sqrt(1 - rp^2).
ORBILINK_API double ionppp(const double *pos, const double *azel, double re, double hion, double *posp);

// Saastamoinen slant delay, standard atmosphere; 0 above 10000 m or for el <= 0.
ORBILINK_API double tropmodel(nvxlib_time t, const double *pos, const double *azel, double humi);
// The same with sea-level pressure P0 (hPa) and temperature T0 (deg C).
ORBILINK_API double tropmodel_inputsealevelpara(nvxlib_time t, const double *pos, const double *azel,
                                                double P0, double T0, double humi);
ORBILINK_API double tropmodel_inputsealevelpara_old(nvxlib_time t, const double *pos, const double *azel,
                                                    double P0, double T0, double humi);
// Zenith hydrostatic and wet delays; 1, or 0 with both 0 above 10000 m.
ORBILINK_API int get_tropmodel_constant(const double *pos, double *zhd, double *zwd, double P0, double T0,
                                        double humi);
// (zhd + zwd) / sin(el); 0 above 10000 m or for el <= 0.
ORBILINK_API double tropmodel_inputsealevelpara_adv(nvxlib_time t, const double *pos, const double *azel,
                                                    double zhd, double zwd);

// Niell hydrostatic mapping with height correction; wet mapping into *mapfw (may be null).
ORBILINK_API double tropmapf(nvxlib_time t, const double *pos, const double *azel, double *mapfw);
ORBILINK_API double tropmapf_nmf_ee(nvxlib_time t, const double *pos, double *mapfw, double el);
ORBILINK_API double TropMapFunction_NMF_H(nvxlib_time t, const double *pos, double el);

ORBILINK_C_END
