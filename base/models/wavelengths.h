// Carrier wavelengths of every system's frequency indices, GLONASS channel frequencies from the
// navigation store, ionosphere-free coefficients of the CDMA systems and the small arithmetic
// of the GLONASS inter-frequency-bias (IFB) terms. Wavelengths in m, frequencies in Hz; 0 means
// no value.
#pragma once

#include <stdint.h>

#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_CLIGHT 299792458.0  // speed of light (m/s)
#define NVX_NLAMCARR 6          // entries of the GPS-and-others wavelength table
#define NVX_IFB_PARAM_KIND 19   // parameter kind of the GLONASS IFB state
#define NVX_MAXPARAM 259        // capacity of a parameter list

// Wavelengths of 1575.42, 1227.6, 1176.45, 1278.75, 1207.14, 1191.795 MHz. The same table
// `lam_carr` and the BeiDou table `lam_carr_bds` (1561.098, 1207.14, 1268.52, 1575.42, 1176.45,
// 1191.795 MHz) are exported by the codec library (codec/common/navmsg.h).
ORBILINK_API const double nvxlib_lam_carr[NVX_NLAMCARR];

// Wavelength of frequency index `freq` of satellite `sat` (see the implementation for the
// system tables); GLONASS needs the satellite's ephemeris in `nav` (0 without one).
ORBILINK_API double satwavelen(int sat, int freq, const navt *nav);
ORBILINK_API double satwavelen_ex(int sat, int freq, const navt *nav);
// GLONASS carrier frequency (Hz) of index 0..2; 0 for another index or without an ephemeris.
ORBILINK_API double getfreq_glo(int sat, int freq, const navt *nav);
// Wavelength of the ionosphere-free tables: GPS 0-2, BeiDou 0-6, Galileo 0-3; else 0.
ORBILINK_API double lam_CDMA(int sys, int freq);
// Ionosphere-free coefficients alpha = fa^2/(fa^2-fb^2), beta = -fb^2/(fa^2-fb^2) of pair index
// k (GPS 0-2, BeiDou 0-4, Galileo 0-3); 0 outside the table.
ORBILINK_API double IF_CDMA_P(int sys, int k);
ORBILINK_API double IF_CDMA_N(int sys, int k);

// One parameter of a parameter list: satellite number, parameter kind (19 = GLONASS IFB).
typedef struct nvx_param_item {
  uint8_t sat;
  uint8_t kind;
  uint8_t reserved[6];
} nvx_param_item;

// A parameter list as the ambiguity fixing keeps it (entries followed by their count).
typedef struct nvx_param_list {
  nvx_param_item item[NVX_MAXPARAM];
  int32_t n;
} nvx_param_list;

// GLONASS IFB arithmetic.
ORBILINK_API double getxifb(double a, double b);                          // a / b
ORBILINK_API double getyifb(double a, double b, double c);                // c a / b^2
ORBILINK_API double getxwb(double a, double b, double c, double d);       // c^2/(c-d) + a^2/(b-a)
ORBILINK_API double getywb(double a, double b, double c, double d);       // d^2/(c-d) + b^2/(b-a)
ORBILINK_API double getglobasesd(double a, double b, double c);           // (c - a) b
ORBILINK_API double getglobasesd_nw(double a, double b, double c);        // (c - a) b
ORBILINK_API double getglobasesd_if(int i, int j, const double *v, double a, double b, double c);
ORBILINK_API double getglobasesd_gf(double a, double b, double c, double d);  // c a - d b

// IFB terms by mode: 2 fixed coefficient coef[0], 1 the estimated state, anything else 0.
// The slot-map forms find the state at x[map[idbase]]; the list forms at the first kind-19
// parameter of the list.
ORBILINK_API double getgloifb_x(uint8_t mode, const double *coef, const int16_t *map, const double *x,
                                int idbase, int unused, double d);
ORBILINK_API double getgloifb_if_x(uint8_t mode, const double *coef, const int16_t *map, const double *x,
                                   int idbase, int unused1, int unused2, double d1, double d2);
ORBILINK_API double getgloifb_gf_x(uint8_t mode, const double *coef, const int16_t *map, const double *x,
                                   int idbase, int unused1, int unused2, double d1, double d2);
// The mode and coefficient come from the filter options (gloifbopt, glocoef[0]).
ORBILINK_API double getgloifb_nw(const ftropt *opt, const int16_t *map, const double *x, int idbase,
                                 double d1, double d2);
ORBILINK_API double getgloifb_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list,
                                  double d);
ORBILINK_API double getgloifb_if_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list,
                                     double a, double b);
ORBILINK_API double getgloifb_gf_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list,
                                     double a, double b);
ORBILINK_API double getgloifb_gf_x_a_s(uint8_t mode, double coef, const double *x, const nvx_param_item *items,
                                       int count, double a, double b);
ORBILINK_API double getgloifb_nw_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list,
                                     double a, double b);

ORBILINK_C_END
