// Broadcast navigation data and small geometric helpers of the codec library: the GPS LNAV
// subframe decoder (IS-GPS-200 subframes 1-5), the GLONASS navigation-string decoder (GLONASS
// ICD strings 1-4), carrier wavelengths per satellite and frequency index, geometric range,
// azimuth and elevation, and the EGM96 geoid height.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"
#include "codec/records/nav_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_NFREQ = 6,            // frequency indexes 0..5
  MQCODEC_NFREQ_GAL = 5,        // Galileo: E1, E5a, E5b, E5a+b, E6
  MQCODEC_NFREQ_GLO = 3,        // GLONASS: G1, G2, G3
  MQCODEC_SUBFRAME_BYTES = 30,  // 10 words x 24 data bits
  MQCODEC_GLOSTR_BYTES = 40,    // 4 strings x 80 bits
  MQCODEC_GEOID_NLON = 361,     // 1-degree grid, longitude 0..360 (360 repeats 0)
  MQCODEC_GEOID_NLAT = 181,     // latitude -90..90
  MQCODEC_GPS_ALMANACS = 32,
};

#define MQCODEC_CLIGHT 299792458.0  // speed of light (m/s)

// Carrier wavelengths (m) by frequency index: GPS/QZSS/SBAS L1, L2, L5, L6, E5b, E5a+b; BeiDou
// B1I, B2I/B2b, B3I, B1C, B2a, B2a+b; Galileo E1, E5a, E5b, E5a+b, E6.
extern ORBILINK_VISIBLE const double lam_carr[MQCODEC_NFREQ];
extern ORBILINK_VISIBLE const double lam_carr_bds[MQCODEC_NFREQ];
extern ORBILINK_VISIBLE const double lam_carr_gal[MQCODEC_NFREQ_GAL];

// EGM96 geoid heights (m) on the 1-degree grid, [longitude 0..360][latitude -90..90].
extern ORBILINK_VISIBLE const float mqcodec_geoid_table[MQCODEC_GEOID_NLON][MQCODEC_GEOID_NLAT];

// Decodes one parity-stripped LNAV subframe (30 bytes, word 1 in bits 0..23). Subframes 1-3
// fill eph (required for them); subframe 4 page 56 fills iono[8] (alpha0..3, beta0..3),
// utc[4] (A0, A1, tot, WNt) and *leaps; almanac pages fill alm[32] (indexed by PRN - 1). Any
// of alm, iono, utc and leaps may be null. Returns the subframe id 1..5 when it was taken, else
// 0. leaps also selects the week resolution's leap seconds (null or 0: the table).
ORBILINK_API int mqcodec_decode_frame(const uint8_t *buff, mqcodec_eph *eph, mqcodec_alm *alm,
                                      double *iono, double *utc, int *leaps);

// Four GLONASS strings (80 bits each, string k at bit 80(k - 1)) into geph: 1 when the strings
// are numbered 1..4 and the slot is valid, else 0 (the fields are written in every case).
ORBILINK_API int decode_glostr(const uint8_t *buff, mqcodec_geph *geph);

// Wavelength (m) of codec satellite sat at frequency index frq; GLONASS channels come from the
// slot table (n entries). 0 when none applies.
ORBILINK_API double mqcodec_satwavelen(int sat, int frq, int n, const mqcodec_glo_slot *table);

// Geometric range (m) with the Sagnac correction and the unit vector e from receiver to
// satellite; -1 when |rs| is below the Earth's equatorial radius (e untouched).
ORBILINK_API double mqcodec_geodist(const double *rs, const double *rr, double *e);
// Elevation (rad) of unit vector e seen from geodetic position pos; azel (may be null)
// receives {azimuth in [0, 2pi), elevation}.
ORBILINK_API double mqcodec_satazel(const double *pos, const double *e, double *azel);
// Geoid height (m) at geodetic latitude/longitude pos[0], pos[1] (rad), bilinear on the grid.
ORBILINK_API double mqcodec_geoidh(const double *pos);

// Unsigned fields split over two or three places, high part first.
ORBILINK_API uint32_t mqcodec_getbitu2(const uint8_t *buff, int p1, int l1, int p2, int l2);
ORBILINK_API uint32_t mqcodec_getbitu3(const uint8_t *buff, int p1, int l1, int p2, int l2, int p3,
                                       int l3);

ORBILINK_C_END
