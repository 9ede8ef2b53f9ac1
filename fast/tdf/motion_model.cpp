// The order in which the fitted motion models are tried: linear, quadratic, cubic.
#include "fast/tdf/motion_model.h"

extern "C" {
const uint8_t DIFFMOVTYPELIST[NVX_MOVMODEL_N] = {2, 1, 0};
}
