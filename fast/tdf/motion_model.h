// Fitted motion models of a solution: three polynomial fits of the rover's east-north-up
// displacement over time, used to score epoch-difference adjustments against the motion seen
// so far.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_MOVMODEL_N 3      // model types 0 (cubic), 1 (quadratic), 2 (linear)
#define NVX_MOVMODEL_USE 600  // a fit time older than this (s) makes the model unusable

// One fitted model. Per axis a (east, north, up) the coefficients start at c[a * stride].
typedef struct DiffMovModelItem {
  nvxlib_time tfit[3];  // fit time of each axis
  uint8_t valid[3];     // 1 = the axis fit is valid
  uint8_t stride;       // coefficients per axis
  double c[9];
} DiffMovModelItem;

typedef struct DiffMovModel {
  DiffMovModelItem model[NVX_MOVMODEL_N];  // indexed by model type
  double pos[3];                           // reference position (lat, lon rad, height m)
} DiffMovModel;

// Model types in the order they are tried.
ORBILINK_API const uint8_t DIFFMOVTYPELIST[NVX_MOVMODEL_N];

// The adjustment's view of a track fit (the record the time-differenced filter block carries):
// per model type m the fit times, validity and coefficients of trackparam's model m, with its
// coefficient count as stride, and the fit's origin. 0 for null records, else 1.
ORBILINK_API int nvxlib_diffmovmodel_from_track(const trackparam *track, DiffMovModel *model);

ORBILINK_C_END
