// The faster engine: a rover-only solution at every rover epoch between the controller's
// processing epochs. It takes the fast processor's latest solution as its datum and carries it
// forward with time-differenced carrier phase, without base data. Also the coordinate-frame
// hooks, which change nothing here.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/orbsol.h"
#include "base/records/prcopt.h"
#include "base/records/ssat_list.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_FASTER_NSAT 71  // satellites of the faster lists, datum and pseudorange result

struct tdf_cmnsolve_element;

// The faster processor's state.
typedef struct RTKFaster {
  prcopt opt;
  Ssatlist ssatlist;         // NVX_FASTER_NSAT entries
  StSim datum;               // the fast solution propagation starts from
  OnePseuResult psr;         // the current rover epoch; psr.sol is the faster solution
  struct tdf_cmnsolve_element *tdfce;  // solve element (200, 71, 4, 3)
  int32_t nconsec;           // consecutive epochs with a solution
} RTKFaster;

typedef struct nvxlib_faster_processor {
  RTKFaster *state;
} nvxlib_faster_processor;

typedef struct nvxlib_faster_ifx {
  nvxlib_faster_processor *(*create)(void);
  int (*release)(nvxlib_faster_processor **h);
  int (*setopt)(nvxlib_faster_processor *h, const prcopt *opt);
  prcopt *(*getopt)(nvxlib_faster_processor *h);
  RTKFaster *(*getfaster)(nvxlib_faster_processor *h);
  int (*process)(nvxlib_faster_processor *h, rtk_ex *rtk, FRTControl *frt, const navt *nav, const orbsol_alm *alm,
                 const nvxlib_ekf_state *ekf);
  sol *(*getsol)(nvxlib_faster_processor *h);
  Ssatlist *(*getssatlist)(nvxlib_faster_processor *h);
  StSim *(*getstsim)(nvxlib_faster_processor *h);
  OnePseuResult *(*getonepseuresult)(nvxlib_faster_processor *h);
} nvxlib_faster_ifx;

ORBILINK_API const nvxlib_faster_ifx *nvxlib_get_faster_ifx(void);

// 1 (0 for null, or when a part cannot be made: nothing is then left allocated).
ORBILINK_API int InitRTKFaster(RTKFaster *f);
ORBILINK_API int EndRTKFaster(RTKFaster *f);
// 1 when the fast result became the datum.
ORBILINK_API int ExtractFastResultAsFasterDatum(OnePseuResult *fast, RTKFaster *f);
ORBILINK_API int UpdateOnePseuResultObs(OnePseuResult *r, const obs *set, const orbsol *states);
// 0 when a non-fixed fast result must not replace a fixed datum yet, else 1.
ORBILINK_API int CheckUpdateFastDatum(const OnePseuResult *fast, const RTKFaster *f);
// 1 when the epoch was propagated (or was already solved), else 0.
ORBILINK_API int GetFaster_Result(RTKFaster *f, const navt *nav, const orbsol_alm *alm, const nvxlib_ekf_state *ekf);

ORBILINK_API nvxlib_faster_processor *nvxlib_create_faster_processor(void);
ORBILINK_API int nvxlib_release_faster_processor(nvxlib_faster_processor **h);
ORBILINK_API int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt);
ORBILINK_API prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *h);
ORBILINK_API RTKFaster *nvxlib_faster_getfaster(nvxlib_faster_processor *h);
ORBILINK_API int nvxlib_faster_process(nvxlib_faster_processor *h, rtk_ex *rtk, FRTControl *frt, const navt *nav,
                                       const orbsol_alm *alm, const nvxlib_ekf_state *ekf);
ORBILINK_API sol *nvxlib_faster_getsol(nvxlib_faster_processor *h);
ORBILINK_API Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *h);
ORBILINK_API StSim *nvxlib_faster_getstsim(nvxlib_faster_processor *h);
ORBILINK_API OnePseuResult *nvxlib_faster_getonepseuresult(nvxlib_faster_processor *h);

// Geodetic and parameter frame hooks: they change nothing and return 0.
ORBILINK_API int nvxlib_coorframetrans_geo(int mode, double *out, const double *in);
ORBILINK_API int nvxlib_coorframepara(int mode, double *param);

ORBILINK_C_END
