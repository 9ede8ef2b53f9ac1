// Conversions of codec records into engine records: observation epochs into obs lists (with the
// choice of signals for the four slots of each satellite), Kepler and GLONASS ephemerides and
// almanacs, system and signal ids, QZSS into GPS numbering, times into text, and the test
// whether a new base epoch is worse than the stored one. Also the engine's ephemeris records.
//
// Results: 0 success, -1 for a null pointer, unless noted.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "base/time/time.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Kepler ephemeris.
typedef struct eph {
  int32_t sat;                 // engine satellite number
  int32_t iode, iodc;
  int32_t sva;                 // accuracy index
  int32_t svh;                 // health
  int32_t week;                // GPS week
  int32_t code, flag;
  nvxlib_time toe, toc, ttr;   // reference, clock reference and transmission times
  double A, e, i0, Omega0, omega, M0, deltan, OmegaDot, idot;
  double crc, crs, cuc, cus, cic, cis;
  double toes;                 // reference time, seconds of week
  double fit;
  double af0, af1, af2;        // clock bias, drift, drift rate
  double tgd[4];               // group delays
  double Adot, ndot;
} eph;

// GLONASS ephemeris.
typedef struct geph {
  int32_t sat;
  int32_t iode;
  int32_t fcn;                 // frequency channel number k
  int32_t svh;
  int32_t sva;
  int32_t age;
  nvxlib_time toe, tof;
  double pos[3], vel[3], acc[3];  // m, m/s, m/s^2
  double taun, gamman, dtaun;
  int32_t extra;               // carried over from the codec record
} geph;

// Almanac.
typedef struct alm {
  int32_t sat, svh, svconf, week;
  nvxlib_time toa;
  double A, e, i0, Omega0, omega, M0, OmegaDot;
  double toas;                 // seconds of week
  double af0, af1;
} alm;

// Codec system id 1..6 to the engine system bit; 0 for anything else.
ORBILINK_API int nvxlib_convert_sysid(int sysid);
ORBILINK_API uint8_t nvxlib_convert_sigid(int sigid);
ORBILINK_API int nvxlib_convert_int32_to_time(int32_t seconds, nvxlib_time *t);
ORBILINK_API int nvxlib_convert_time_to_str(const nvxlib_time *t, char *text, int decimals);

// One satellite into one (initialised) obsd; 0 when a signal was stored, else -1.
ORBILINK_API int nvxlib_convert_obsd(const nvxlib_rtktc_opt *opt, const gnss_obs_per_sat *sat,
                                     obsd *o);
// Appends the epoch's satellites to the list (receiver 1 rover, 2 base); -1 also for a
// rejected epoch. Satellites beyond a full list are dropped and counted in a WARN line.
ORBILINK_API int nvxlib_convert_obs(const nvxlib_rtktc_opt *opt, const nvxlib_gnss_obs *epoch,
                                    obs *list, int rcv);
// Appends name-only records; -1 also for a rejected epoch.
ORBILINK_API int nvxlib_convert_obs_sim(const nvxlib_rtktc_opt *opt, const nvxlib_gnss_obs *epoch,
                                        obs *list);
// 1 when the new base epoch is worse than the stored list, 0 otherwise, -1 for a null or
// rejected epoch.
ORBILINK_API int nvxlib_check_obssys(const nvxlib_gnss_obs *epoch, const obs *stored, int sysmask);
ORBILINK_API int nvxlib_convert_obs_qzsasgps(nvxlib_gnss_obs *epoch);
// 0 renumbered, 1 not QZSS, -2 QZSS PRN outside 193..200, -1 null.
ORBILINK_API int nvxlib_convert_eph_qzsasgps(mqcodec_eph *e);
ORBILINK_API int nvxlib_convert_eph(const mqcodec_eph *src, eph *dst);
ORBILINK_API int nvxlib_convert_geph(const mqcodec_geph *src, geph *dst);
ORBILINK_API int nvxlib_convert_alm(const mqcodec_alm *src, alm *dst);

ORBILINK_C_END
