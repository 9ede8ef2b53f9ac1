/*
 * Keeps the lists and selections that steer repeated integer searches over parts of the
 * ambiguities. Ambiguities outside a system mask are appended to the context's left-out list,
 * which InitParFixSetting empties, and a record of satellite subsets refuses those it already
 * holds. changexsats and identifyxstop together enumerate selections of k flags, the first
 * stepping and the second telling whether steps remain. getvisubvi ranks scored candidates one at
 * a time.
 */
#include "ambiguity/bookkeeping/partial_sets.h"

#include <string.h>

#include "base/models/combinations.h"
#include "base/platform/logger.h"
#include "base/records/satellite.h"

namespace {

bool contains(const uint8_t *members, int n, uint8_t sat) {
  for (int i = 0; i < n; i++)
    if (members[i] == sat) return true;
  return false;
}

// Same count and every listed member among the new subset's members.
bool equal_subsets(const SeltofixItem &listed, const SeltofixItem &add) {
  if (listed.count != add.count) return false;
  for (int i = 0; i < listed.count; i++)
    if (!contains(add.members, add.count, listed.members[i])) return false;
  return true;
}

}  // namespace

extern "C" {

int ResetOneSeltofixRecord(SeltofixItem *subset, int maxsats) {
  if (!subset) return 0;
  subset->count = 0;
  if (subset->members && maxsats > 0) memset(subset->members, 0, static_cast<size_t>(maxsats));
  return 1;
}

int ResetSeltofixRecord(SeltofixRecord *list) {
  if (!list) return 0;
  list->count = 0;
  // Covers the whole capacity, not just the used items, with list->n as the member room of each
  // subset.
  for (int i = 0; list->items && i < list->capacity; i++) ResetOneSeltofixRecord(&list->items[i], list->n);
  return 1;
}

// Returns 0 only when the subset was appended; null input, a full list and a duplicate all give 1.
int AddUniqueSeltofixRecord(SeltofixRecord *list, const SeltofixItem *subset) {
  if (!list || !subset || !list->items) return 1;
  if (list->count >= list->capacity) return 1;
  for (int i = 0; i < list->count; i++)
    if (equal_subsets(list->items[i], *subset)) return 1;
  SeltofixItem &dst = list->items[list->count];
  const int n = subset->count < list->n ? subset->count : list->n;  // members beyond the room are cut
  dst.count = static_cast<uint8_t>(n);
  if (n > 0 && dst.members && subset->members) memcpy(dst.members, subset->members, static_cast<size_t>(n));
  list->count++;
  return 0;
}

int InitParFixSetting(ArContext *ctx) {
  if (!ctx) return 1;
  memset(ctx->leftout, 0, sizeof(ctx->leftout));
  ctx->nleftout = 0;
  return 1;
}

int SetFixSysAmb(const Armidinfo *info, ArContext *ctx, int sysmask) {
  // Checked before the pointers, so a full mask succeeds with 0 even for null arguments.
  if (sysmask == NVX_SYS_ALL) return 0;
  if (!info || !ctx) return 1;
  const uint8_t *types = info->flag[0], *sats = info->flag[1], *marks = info->flag[2];
  if (!types || !sats || !marks) return 1;
  bool refused = false;
  for (int i = 0; i < info->n; i++) {
    // Skips unmarked entries and those whose type belongs to another family than the one being
    // fixed.
    if (!marks[i] || getfatherambtype(types[i]) != ctx->armode) continue;
    if (satsys(sats[i], nullptr) & sysmask) continue;
    if (ctx->nleftout >= NVX_AR_MAXLEFTOUT) {
      // The scan goes on after a refusal, and the flag yields a single log message however many
      // entries did not fit. Entries added earlier stay in the list.
      refused = true;
      continue;
    }
    ctx->leftout[ctx->nleftout].sat = sats[i];
    ctx->leftout[ctx->nleftout].type = types[i];
    ctx->leftout[ctx->nleftout].key = 0.0f;
    ctx->nleftout++;
  }
  if (refused)
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                       "WARN[%s] left-out list full (%d), ambiguities outside system mask 0x%02x refused\r\n",
                       "SetFixSysAmb", NVX_AR_MAXLEFTOUT, sysmask);
  return refused ? -1 : 1;
}

int GetRealNar(int count, const int16_t *values) {
  int n = 0;
  for (int i = 0; values && i < count; i++) n += values[i] >= 0;
  return n;
}

// Returns 1 while a selection of k ones can still be stepped: 0101 with k = 2 gives 1, and 0011,
// the last one, gives 0.
int identifyxstop(const uint8_t *flags, int length, int k) {
  if (!flags || k < 1 || k > length) return 0;
  for (int i = length - k; i < length; i++)
    if (flags[i] == 0) return 1;
  return 0;
}

// Finds the first 1 followed by a 0, moves that 1 right and packs the ones before it to the start.
// From 1100 the order is 1010, 0110, 1001, 0101, 0011. The step 0110 to 1001 moves the second 1,
// then packs the first. The last selection is left unchanged and also returns 1, so the return
// value cannot end a loop.
int changexsats(uint8_t *flags, int length) {
  if (!flags) return 1;
  int i = 0;
  while (i + 1 < length && !(flags[i] == 1 && flags[i + 1] == 0)) i++;
  if (i + 1 >= length) return 1;
  flags[i] = 0;
  flags[i + 1] = 1;
  // The ones before i move to the start.
  int ones = 0;
  for (int j = 0; j < i; j++) ones += flags[j] == 1;
  for (int j = 0; j < i; j++) flags[j] = j < ones ? 1 : 0;
  return 1;
}

int getvisubvi(ArBestEntry *best, ArBestEntry *second, uint8_t index, uint8_t maximise, float value) {
  if (!best || !second) return 1;
  // The comparison is strict, so on a tie the earlier entry keeps its rank; a value equal to the
  // best can still become second. `valid` is not consulted, so both entries need suitable starting
  // values.
  auto better = [&](float v, const ArBestEntry &e) { return maximise ? v > e.value : v < e.value; };
  if (better(value, *best)) {
    *second = *best;
    *best = ArBestEntry{value, index, 1};
  } else if (better(value, *second)) {
    *second = ArBestEntry{value, index, 1};
  }
  return 1;
}

}  // extern "C"
