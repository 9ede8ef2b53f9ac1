// The INS processor's typed input cache and its input checker.
//
// `ins_datacache` keeps accepted input records in arrival order until the main step takes them.
// Record copies live in slots reserved at creation, so a push allocates nothing; a record longer
// than a slot gets a copy of its own from the INS allocator table.
//
// `ins_datacheck` rejects or repairs IMU samples (type 0), odometer samples (1), navigation
// solutions (2) and RTK-filter EKF states (3) before they are cached, and learns the IMU rate
// when the configuration leaves it at 0. Messages go to log channel 0.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/time/time.h"
#include "estimation/vector/vector.h"
#include "ins/config/nvxcfg.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define INS_DATA_IMUD 0
#define INS_DATA_ODOD 1
#define INS_DATA_NAVSOL 2
#define INS_DATA_AUX 4
#define INS_DATACACHE_SLOT 256  // bytes of a reserved record slot (the largest INS input is 232)

typedef struct ins_datacache_entry {
  int32_t type;
  uint32_t length;
  void *data;                   // private copy of the record
  struct ins_datacache *owner;  // the cache whose slot holds the copy
} ins_datacache_entry;

typedef struct ins_datacache {
  uint32_t max_length;  // largest record length pushed so far
  uint32_t reserved0;
  ins_vector *entries;  // ins_datacache_entry, oldest first
  int16_t *count;       // per-type counters
  int32_t capacity;
  int32_t ntype;
  uint8_t *slots;       // capacity + 1 reserved slots of INS_DATACACHE_SLOT bytes
  int32_t *free_slots;  // stack of free slot indices
  int32_t nfree;
  int32_t reserved1;
} ins_datacache;

ORBILINK_API ins_datacache *nvxlib_create_ins_datacache(int ntype, int capacity);
ORBILINK_API int nvxlib_release_ins_datacache(ins_datacache *c);
// 0; -1 (logged) for a null cache or record, a type outside 0..ntype-1 or a length of 0. A full
// cache drops its oldest entry with a warning.
ORBILINK_API int nvxlib_ins_datacache_push(ins_datacache *c, int type, uint32_t length, const void *record);
// Type of the oldest entry (copied into dst when given, then removed); -1 when empty.
ORBILINK_API int nvxlib_ins_datacache_pop(ins_datacache *c, void *dst);
// The oldest entry of the type: copied when dst is given, removed when remove is nonzero.
// Returns the type, -1 when none is cached.
ORBILINK_API int nvxlib_ins_datacache_pop_type(ins_datacache *c, void *dst, int type, int remove);
ORBILINK_API int nvxlib_ins_datacache_get_nextpop_type(const ins_datacache *c);
ORBILINK_API int nvxlib_ins_datacache_get_count(const ins_datacache *c, int type);
// Takes every navigation solution out of the cache in arrival order, each copied into dst, so
// that the newest remains there.
ORBILINK_API void nvxlib_ins_datacache_get_navsol(ins_datacache *c, navsol *dst);

typedef struct ins_datacheck {
  nvxlib_time imu_time;     // last accepted IMU time
  nvxlib_time navsol_time;  // last accepted navigation-solution time
  double navsol_pos[3];     // its ECEF position
  inscfg *cfg;              // borrowed converted configuration (imu_freq is learned into it)
  ins_vector *rate_learn;   // int rates, made on demand
  int32_t imu_errors;
  int32_t fixed_seen;       // a fixed solution was accepted
  nvxlib_time odo_time[4];  // last accepted time per odometer label
  nvxlib_time ekf_time;     // last accepted EKF-state time
} ins_datacheck;

ORBILINK_API ins_datacheck *nvxlib_create_ins_datacheck(inscfg *cfg);
ORBILINK_API int nvxlib_release_ins_datacheck(ins_datacheck *d);
// Checks and marks the record in place (validity or status 0 when rejected).
ORBILINK_API int nvxlib_ins_datacheck(ins_datacheck *d, int type, void *record);
// Type 3: 0 accepted, -1 refused (validity below 2 or the time of the last accepted state).
ORBILINK_API int nvxlib_ins_datacheck_const(ins_datacheck *d, int type, const nvxlib_ekf_state *s);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ins_datacache_entry) == 24, "ins_datacache_entry layout");
#endif
