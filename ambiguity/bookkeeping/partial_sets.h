// Partial-fixing bookkeeping: the exclusion list of the next integer search, the satellite
// subsets already tried in an epoch, the enumeration of equal-size satellite selections and the
// best/second-best tracker.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Best/second-best entry of getvisubvi.
typedef struct ArBestEntry {
  float value;
  uint8_t index;
  uint8_t valid;
} ArBestEntry;

// One subset: count 0 and its first `maxsats` members zeroed; 1, 0 for null.
ORBILINK_API int ResetOneSeltofixRecord(SeltofixItem *subset, int maxsats);
// Every subset of the list reset and the count 0; 1 (0 for null).
ORBILINK_API int ResetSeltofixRecord(SeltofixRecord *list);
// 1 when the list is full or holds an equal subset (same count, the same satellites in any
// order); otherwise appends a copy and returns 0.
ORBILINK_API int AddUniqueSeltofixRecord(SeltofixRecord *list, const SeltofixItem *subset);
// Clears the exclusion list; 1.
ORBILINK_API int InitParFixSetting(ArContext *ctx);
// Leaves out of the next search every marked ambiguity of the context's family whose system
// is not in the mask; 0 for mask 255 (nothing excluded), else 1. A full list takes no more:
// the call then logs the refusal and returns -1, so that no system stays in the search unseen.
ORBILINK_API int SetFixSysAmb(const Armidinfo *info, ArContext *ctx, int sysmask);
// Number of entries that are not negative (0 for count <= 0).
ORBILINK_API int GetRealNar(int count, const int16_t *values);
// 1 when one of the last k flags is zero, else 0 (also 0 for k > length or k < 1).
ORBILINK_API int identifyxstop(const uint8_t *flags, int length, int k);
// Steps the 0/1 selection to the next one of the same size; 1.
ORBILINK_API int changexsats(uint8_t *flags, int length);
// Keeps the best and second-best value with their indices (maximise != 0: larger is better); 1.
ORBILINK_API int getvisubvi(ArBestEntry *best, ArBestEntry *second, uint8_t index, uint8_t maximise, float value);

ORBILINK_C_END
