// Life cycle and epoch update of the satellite state list `Ssatlist` (base/records/ssat.h):
// creation with a capacity, lookup by satellite number, ageing of entries not seen for 9000 s,
// compaction into satellite order and the entry of new rover, base and almanac satellites,
// growing the list in steps of 10 entries.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/ssat.h"
#include "orbilink_export.h"
#include "base/records/orbsol.h"  // orbsol_alm: almanac positions the list update reads

ORBILINK_C_BEGIN

#define NVX_SSAT_GROW 10        // entries added when a full list grows
#define NVX_SSAT_MAXAGE 9000.0  // s: an entry unseen for longer is dropped
#define NVX_SSAT_STALE 175      // `sat` of an entry marked for dropping


// 1 on success (also, unchanged, when the list already has entries); 0 for a null list, a
// capacity outside 1..255 or a failed allocation (the list is then left without entries).
ORBILINK_API int InitSsatlist(Ssatlist *list, int capacity);
// Frees the entries; 0 for a null list, else 1.
ORBILINK_API int EndSsatlist(Ssatlist *list);
// Entry index of satellite sat, -1 when it has none; a number outside 1..174 is logged (FATAL)
// and also gives -1.
ORBILINK_API int idxssat(const Ssatlist *list, int sat, const char *label);
// Entry at index; null (logged FATAL) for an index outside 0..n-1 or a list without entries.
ORBILINK_API ssat *getssat(Ssatlist *list, int index, const char *label);
// Epoch update: ages, compacts and enters the epoch's satellites. 1, or -1 for a null list,
// both arrays null or a failed growth.
ORBILINK_API int update_ssatlist_simple(Ssatlist *list, const obsd *rov, int nrov, const obsd *base, int nbase,
                                        const orbsol_alm *alm);
// The earlier update: instead of growing, a full list makes room for a new rover or base
// satellite by dropping the entry that has gone longest unseen (not one seen this epoch).
ORBILINK_API int update_ssatlist(Ssatlist *list, const obsd *rov, int nrov, const obsd *base, int nbase,
                                 const orbsol_alm *alm);
// Grows a full list by 10 entries; 1 (also when not full), -1 when the allocation fails.
ORBILINK_API int realloc_ssatlist(Ssatlist *list);
// Sort comparator of two entries: difference of their `sat` bytes.
ORBILINK_API int sat_obs_reorder(const void *a, const void *b);

ORBILINK_C_END
