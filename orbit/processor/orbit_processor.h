// The orbit processor: owner of the navigation store (Kepler, BeiDou-3 and GLONASS
// ephemerides, almanacs) and of the orbit polynomials, offered through the operation table
// nvxlib_orbit_ifx. Ephemerides arrive from any codec through the add operations; the fit
// operation runs on the orbit thread and the satellite-position operations on the epoch path.
// No operation takes a lock: callers serialise their entries.
#pragma once

#include <stdint.h>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "base/records/sbas.h"
#include "base/time/time.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "orbit/fit/satiptinfo.h"
#include "orbit/satpos/satpos.h"

ORBILINK_C_BEGIN

// Store capacities at construction and the growth step of a list-mode store.
#define NVX_NAV_NEPH 139
#define NVX_NAV_NEPHB 64
#define NVX_NAV_NGEPH 27
#define NVX_NAV_NALM 139
#define NVX_NAV_NSBS 39
#define NVX_NAV_GROW 256

// Refusal codes of the add operations (-1 is the null argument or an unknown system).
#define NVX_ORBIT_OK 0
#define NVX_ORBIT_EINVAL -1    // null argument, wrong system or no satellite number
#define NVX_ORBIT_EHEALTH -2   // health word out of its range
#define NVX_ORBIT_EWEEK -3     // week or reference time out of range
#define NVX_ORBIT_EFIELD -4    // orbit or clock field not finite or out of range
#define NVX_ORBIT_ENOMEM -5    // a list store could not grow

typedef struct nvxlib_orbit_processor {
  nvxlib_rtktc_opt *option;   // own option copy
  navt *nav;                  // navigation store
  SatIptInfo *iptinfo;        // 174 records, index satellite - 1
  int32_t niptinfo;
  uint8_t *fitreq;            // fit request per satellite
  uint8_t *fitfail;           // no usable ephemeris at the last pass
  uint8_t niptlen;
  uint8_t *almreq;            // almanac fit request per satellite
  uint8_t nalmreq;
  nvxlib_time *selephtime;    // ephemeris-selection time of the epoch
  SatIptInfo *iptinfo_bd3;    // 64 BeiDou-3 records, index PRN - 1
  uint8_t *fitreq_bd3;
  uint8_t *fitfail_bd3;
  uint8_t nipt_bd3;
  void *kolvhandle;           // correction-service clients (none in this system)
  void *zvsihandle;
} nvxlib_orbit_processor;

typedef struct nvxlib_orbit_ifx {
  nvxlib_orbit_processor *(*create)(void);
  int (*release)(nvxlib_orbit_processor *p);
  int (*setopt)(nvxlib_orbit_processor *p, const nvxlib_rtktc_opt *opt, int selector);
  int (*getopt)(nvxlib_orbit_processor *p, nvxlib_rtktc_opt *dst);
  navt *(*get_nav)(nvxlib_orbit_processor *p);
  int (*addnavmsg)(nvxlib_orbit_processor *p, const void *msg);
  int (*addeph)(nvxlib_orbit_processor *p, const mqcodec_eph *e);
  int (*addgeph)(nvxlib_orbit_processor *p, const mqcodec_geph *g);
  int (*addalm)(nvxlib_orbit_processor *p, const mqcodec_alm *a);
  int (*fit)(nvxlib_orbit_processor *p, const nvxlib_gnss_obs *epoch);
  int (*satpos)(nvxlib_orbit_processor *p, const obs *list, orbsol *sol, int usepoly);
  int (*satpos_UpdatePreObsRs)(nvxlib_orbit_processor *p, const obs *list, orbsol *sol, StSim *prev);
  int (*satpos_alm)(nvxlib_orbit_processor *p, const obs *list, orbsol_alm *sol);
  int (*addsbssat)(nvxlib_orbit_processor *p, const void *msg);
  int (*set_selephtime)(nvxlib_orbit_processor *p, nvxlib_time t);
  int (*getsatinfovalid)(nvxlib_orbit_processor *p, int sat, nvxlib_time t);
  int (*zvsi_addbuf)(nvxlib_orbit_processor *p, const uint8_t *buf, int len);
  int (*kolv_addssr)(nvxlib_orbit_processor *p, const void *data, int len);
  int (*kolv_addfcb)(nvxlib_orbit_processor *p, const void *data);
  int (*kolv_addlatm)(nvxlib_orbit_processor *p, const void *data, int len);
  int (*convert_eph_qzsasgps)(mqcodec_eph *e);
} nvxlib_orbit_ifx;

ORBILINK_API const nvxlib_orbit_ifx *nvxlib_get_orbit_ifx(void);

ORBILINK_API nvxlib_orbit_processor *nvxlib_create_orbit_processor(void);
ORBILINK_API int nvxlib_release_orbit_processor(nvxlib_orbit_processor *p);
// Builds / tears down the inner parts of an allocated, zeroed record; 1 / 0.
ORBILINK_API int nvxlib_orbit_construct(nvxlib_orbit_processor *p);
ORBILINK_API int nvxlib_orbit_destruct(nvxlib_orbit_processor *p);
ORBILINK_API int nvxlib_orbit_setopt(nvxlib_orbit_processor *p, const nvxlib_rtktc_opt *opt, int selector);
ORBILINK_API int nvxlib_orbit_getopt(nvxlib_orbit_processor *p, nvxlib_rtktc_opt *dst);
ORBILINK_API navt *nvxlib_get_nav(nvxlib_orbit_processor *p);
ORBILINK_API int nvxlib_orbit_addnavmsg(nvxlib_orbit_processor *p, const void *msg);
// 0 stored (or dropped by a full slot store), a negative NVX_ORBIT_* code when refused.
ORBILINK_API int nvxlib_orbit_addeph(nvxlib_orbit_processor *p, const mqcodec_eph *e);
ORBILINK_API int nvxlib_orbit_addgeph(nvxlib_orbit_processor *p, const mqcodec_geph *g);
ORBILINK_API int nvxlib_orbit_addalm(nvxlib_orbit_processor *p, const mqcodec_alm *a);
// Number of fits made, -1 when refused.
ORBILINK_API int nvxlib_orbit_fit(nvxlib_orbit_processor *p, const nvxlib_gnss_obs *epoch);
ORBILINK_API int nvxlib_orbit_satpos(nvxlib_orbit_processor *p, const obs *list, orbsol *sol, int usepoly);
// Modelled ranges of the datum satellites whose ephemeris changed, recomputed at the datum's
// receiver position; 1, 0 when there is nothing to compare.
ORBILINK_API int nvxlib_orbit_satpos_func_UpdatePreObsRs(nvxlib_orbit_processor *p, const obs *list,
                                                         orbsol *sol, StSim *prev);
ORBILINK_API int nvxlib_orbit_satpos_alm(nvxlib_orbit_processor *p, const obs *list, orbsol_alm *sol);
// msg is a codec SBAS message (mqcodec_sbsmsg); 0, -1 for null or a message without items.
ORBILINK_API int nvxlib_orbit_addsbssat(nvxlib_orbit_processor *p, const void *msg);
// One codec SBAS item; 0, -1 when it does not convert or the store is full.
ORBILINK_API int nvxlib_orbit_addsbssatp(nvxlib_orbit_processor *p, const mqcodec_sbssat *item);
ORBILINK_API int nvxlib_orbit_set_selephtime(nvxlib_orbit_processor *p, nvxlib_time t);
ORBILINK_API int nvxlib_orbit_getsatinfovalid(nvxlib_orbit_processor *p, int sat, nvxlib_time t);
ORBILINK_API int nvxlib_orbit_zvsi_addbuf(nvxlib_orbit_processor *p, const uint8_t *buf, int len);
ORBILINK_API int nvxlib_orbit_kolv_addssr(nvxlib_orbit_processor *p, const void *data, int len);
ORBILINK_API int nvxlib_orbit_kolv_addfcb(nvxlib_orbit_processor *p, const void *data);
ORBILINK_API int nvxlib_orbit_kolv_addlatm(nvxlib_orbit_processor *p, const void *data, int len);
ORBILINK_API int nvxlib_orbit_convert_eph_qzsasgps(mqcodec_eph *e);

ORBILINK_C_END
