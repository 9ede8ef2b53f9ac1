// Client tables of the two outside correction services, zvsi and kolv. The engine calls a
// client only through these tables; this system ships placeholders: creation gives a null
// handle and every other operation returns a constant without side effects.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Kinds of the zvsi add-data operation.
#define NVX_ZVSI_KIND_EPH 0   // engine Kepler ephemeris record
#define NVX_ZVSI_KIND_GEPH 1  // engine GLONASS ephemeris record
#define NVX_ZVSI_KIND_RAW 2   // raw byte buffer

typedef struct nvxlib_zvsi_ifx {
  void *(*create)(void);
  int (*release)(void **handle);
  int (*adddata)(void *handle, const void *data, int size, int kind);
  int (*process)(void *handle, const obs *rover, const navt *nav, const double *fastpos,
                 const obs *base, double *refpos);
  int (*checksol)(void *handle, const sol *solution);
} nvxlib_zvsi_ifx;

typedef struct nvxlib_kolv_ifx {
  void *(*create)(void);
  int (*release)(void **handle);
  int (*addssr)(void *handle, const navt *nav, const uint8_t *data, int length);
  int (*addfcb)(void *handle, const void *fcb);
  int (*addlatm)(void *handle, const uint8_t *data, int length);
  int (*process)(void *handle, const obs *rover, const navt *nav, const double *fastpos,
                 const obs *base, double *refpos);
} nvxlib_kolv_ifx;

ORBILINK_API const nvxlib_zvsi_ifx *nvxlib_get_zvsi_ifx(void);
ORBILINK_API const nvxlib_kolv_ifx *nvxlib_get_kolv_ifx(void);

ORBILINK_API void *nvxlib_zvsi_create(void);
ORBILINK_API int nvxlib_zvsi_release(void **handle);
ORBILINK_API int nvxlib_zvsi_adddata(void *handle, const void *data, int size, int kind);
ORBILINK_API int nvxlib_zvsi_process(void *handle, const obs *rover, const navt *nav,
                                     const double *fastpos, const obs *base, double *refpos);
ORBILINK_API int nvxlib_zvsi_checksol(void *handle, const sol *solution);

ORBILINK_API void *nvxlib_kolv_create(void);
ORBILINK_API int nvxlib_kolv_release(void **handle);
ORBILINK_API int nvxlib_kolv_addssr(void *handle, const navt *nav, const uint8_t *data, int length);
ORBILINK_API int nvxlib_kolv_addfcb(void *handle, const void *fcb);
ORBILINK_API int nvxlib_kolv_addlatm(void *handle, const uint8_t *data, int length);
ORBILINK_API int nvxlib_kolv_process(void *handle, const obs *rover, const navt *nav,
                                     const double *fastpos, const obs *base, double *refpos);

ORBILINK_C_END
