// Placeholder of the faster processor until the faster engine lands: a record without state whose
// getters give nothing and whose process operation answers "not available" (-1). The host's
// server makes no faster processor.
#pragma once

#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/orbsol.h"
#include "base/records/prcopt.h"
#include "base/records/ssat_list.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct nvxlib_faster_processor {
  void *state;
} nvxlib_faster_processor;

nvxlib_faster_processor *nvxlib_create_faster_processor(void);
int nvxlib_release_faster_processor(nvxlib_faster_processor **h);
int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt);
prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *h);
sol *nvxlib_faster_getsol(nvxlib_faster_processor *h);
Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *h);
int nvxlib_faster_process(nvxlib_faster_processor *h, rtk_ex *rtk, FRTControl *frt, const navt *nav,
                          const orbsol_alm *alm, const nvxlib_ekf_state *ekf);

ORBILINK_C_END
