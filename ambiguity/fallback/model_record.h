// Per-candidate record of the fix-probability model: 174 feature slots (raw value, normalised
// value, used flag), slots 0..84 the first feature group, 85..169 the second (slot 85 + k is
// second-group feature k), 170..173 the twelve summary scores (three per slot, one a double),
// and the count of used slots in the last double.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_MODEL_NSLOT 174
#define NVX_MODEL_GROUP2 85  // first slot of the second feature group

typedef struct ARModelSlot {
  double value;   // raw value
  double norm;    // normalised value
  union {
    uint8_t used; // first byte: the slot takes part in the used-slot mean
    double cell;
  };
} ARModelSlot;

typedef struct ARModelRec {
  ARModelSlot slot[NVX_MODEL_NSLOT];
  union {
    int32_t nused; // used slots
    double tail;
  };
} ARModelRec;

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ARModelSlot) == 24, "a slot is three doubles");
static_assert(sizeof(ARModelRec) == 523 * sizeof(double), "174 slots and the count");
#endif
