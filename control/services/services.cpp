// Placeholder correction-service clients: no service is present, so creation gives no handle,
// add-data reports the record taken (1) and everything else answers 0 (nothing to do, no veto,
// reference position left as it is).
#include "control/services/services.h"

extern "C" {

void *nvxlib_zvsi_create(void) { return nullptr; }
int nvxlib_zvsi_release(void **) { return 0; }
int nvxlib_zvsi_adddata(void *, const void *, int, int) { return 1; }
int nvxlib_zvsi_process(void *, const obs *, const navt *, const double *, const obs *, double *) { return 0; }
int nvxlib_zvsi_checksol(void *, const sol *) { return 0; }

void *nvxlib_kolv_create(void) { return nullptr; }
int nvxlib_kolv_release(void **) { return 0; }
int nvxlib_kolv_addssr(void *, const navt *, const uint8_t *, int) { return 0; }
int nvxlib_kolv_addfcb(void *, const void *) { return 0; }
int nvxlib_kolv_addlatm(void *, const uint8_t *, int) { return 0; }
int nvxlib_kolv_process(void *, const obs *, const navt *, const double *, const obs *, double *) { return 0; }

const nvxlib_zvsi_ifx *nvxlib_get_zvsi_ifx(void) {
  static const nvxlib_zvsi_ifx table = {nvxlib_zvsi_create, nvxlib_zvsi_release, nvxlib_zvsi_adddata,
                                        nvxlib_zvsi_process, nvxlib_zvsi_checksol};
  return &table;
}

const nvxlib_kolv_ifx *nvxlib_get_kolv_ifx(void) {
  static const nvxlib_kolv_ifx table = {nvxlib_kolv_create,  nvxlib_kolv_release, nvxlib_kolv_addssr,
                                        nvxlib_kolv_addfcb,  nvxlib_kolv_addlatm, nvxlib_kolv_process};
  return &table;
}

}  // extern "C"
