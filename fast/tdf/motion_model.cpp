// The order in which the fitted motion models are tried: linear, quadratic, cubic.
#include "fast/tdf/motion_model.h"

extern "C" {
const uint8_t DIFFMOVTYPELIST[NVX_MOVMODEL_N] = {2, 1, 0};
}

extern "C" int nvxlib_diffmovmodel_from_track(const trackparam *track, DiffMovModel *model) {
  if (!track || !model) return 0;
  for (int m = 0; m < NVX_MOVMODEL_N; ++m) {
    DiffMovModelItem &it = model->model[m];
    for (int a = 0; a < 3; ++a) {
      it.tfit[a] = track->fittime[m][a];
      it.valid[a] = track->valid[m][a];
    }
    it.stride = track->d[m];
    for (int j = 0; j < 9; ++j) it.c[j] = track->coef[m][j];
  }
  for (int a = 0; a < 3; ++a) model->pos[a] = track->origin[a];
  return 1;
}
