/*
 * Holds the process-wide tables and function pointers through which a host supplies memory, ticks,
 * task ids, locks and logging. Everything starts with a working default: the C library for memory,
 * printf for the logger, and functions that return 0 or null for the rest. Replace calls overwrite
 * these globals, and getters and front doors read them at call time, so a change takes effect at
 * the next call. The fast and inertial allocator tables follow the general one until they are
 * replaced themselves. The task counters at the end depend on the task id hook to choose which one
 * is read.
 */
#include "base/platform/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// These wrappers give the C library functions the exact uint64_t signatures of the table, since
// size_t need not be the same type.
void *std_malloc(uint64_t size) { return malloc(size); }
void *std_realloc(void *p, uint64_t size) { return realloc(p, size); }
void *std_calloc(uint64_t n, uint64_t size) { return calloc(n, size); }
void std_free(void *p) { free(p); }

// Being a compile-time constant, it lets the three tables below be filled before any constructor
// of a static object runs, so early allocations find valid slots.
constexpr nvxlib_allocator kStdAllocator = {std_malloc, std_realloc, std_calloc, std_free};

// Copies the non-null slots of `from` over `to`.
void merge_slots(nvxlib_allocator *to, const nvxlib_allocator *from) {
  // A null slot keeps the current function, not the standard one. A host that replaces only some
  // slots must make sure they fit those that stay, because memory has to be released by the
  // counterpart of what allocated it.
  if (from->malloc) to->malloc = from->malloc;
  if (from->realloc) to->realloc = from->realloc;
  if (from->calloc) to->calloc = from->calloc;
  if (from->free) to->free = from->free;
}

// Taking both arrays by reference with one N makes a size mismatch a compile error.
template <typename T, size_t N>
void merge_array(T (&to)[N], const T (&from)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (from[i]) to[i] = from[i];
}

template <typename F>
int replace_hook(F *hook, F f) {
  // Refusing null keeps the hook callable, which lets the front doors call it without a check.
  if (!f) return -1;
  *hook = f;
  return 0;
}

const char *loc_level_name(uint8_t level) {
  static constexpr const char *kNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
  // Numbering starts at 0 for FATAL here, unlike the NVXLIB_LOG_ levels. Level 2 gives "WARN", and
  // 4 or more gives "DEBUG".
  return level < 5 ? kNames[level] : "DEBUG";
}

}  // namespace

extern "C" {

nvxlib_allocator nvxlib__allocator = kStdAllocator;
nvxlib_allocator nvxlib__allocator_fast = kStdAllocator;
nvxlib_allocator nvxlib__allocator_ins = kStdAllocator;
// Set to 1 by the table's own replace call and not cleared by any function here; from then on the
// general replace call passes that table by.
uint8_t nvxlib__allocator_fast_replaced = 0;
uint8_t nvxlib__allocator_ins_replaced = 0;

// The getters return the live table, not a copy, so a held pointer sees later replacements.
// Writing through it does not set the replaced flags.
nvxlib_allocator *nvxlib_get_allocator(void) { return &nvxlib__allocator; }
nvxlib_allocator *nvxlib_get_allocator_fast(void) { return &nvxlib__allocator_fast; }
nvxlib_allocator *nvxlib_get_allocator_ins(void) { return &nvxlib__allocator_ins; }

// Order matters little thanks to the flags: after the fast table is given A, a general replacement
// with B changes the general and inertial tables and leaves A in the fast one. Blocks still
// allocated at that moment will be freed through the new functions, so replace before the first
// allocation.
int nvxlib_replace_allocator(const nvxlib_allocator *table) {
  if (!table) return -1;
  merge_slots(&nvxlib__allocator, table);
  if (nvxlib__allocator_fast_replaced != 1) merge_slots(&nvxlib__allocator_fast, table);
  if (nvxlib__allocator_ins_replaced != 1) merge_slots(&nvxlib__allocator_ins, table);
  return 0;
}

int nvxlib_replace_allocator_fast(const nvxlib_allocator *table) {
  if (!table) return -1;
  merge_slots(&nvxlib__allocator_fast, table);
  // Set even if the given table has only null slots, which detaches the fast table with its
  // current functions.
  nvxlib__allocator_fast_replaced = 1;
  return 0;
}

int nvxlib_replace_allocator_ins(const nvxlib_allocator *table) {
  if (!table) return -1;
  merge_slots(&nvxlib__allocator_ins, table);
  nvxlib__allocator_ins_replaced = 1;
  return 0;
}

uint64_t nvxlib_getmemused_donothing_func(void) { return 0; }
uint64_t nvxlib_getmemfree_donothing_func(void) { return 0; }
int nvxlib_sendbyport_donothing_func(int, int, const char *, int, int) { return 0; }
uint32_t nvxlib_tickget_donothing_func(void) { return 0; }
uint32_t nvxlib_cpucycle_donothing_func(void) { return 0; }
uint64_t nvxlib_tickgetus_donothing_func(void) { return 0; }
int nvxlib_taskget_donothing_func(void) { return 0; }

// The defaults perform no locking. The null handle from op0 means a caller cannot tell a failed
// creation from the default by the handle alone.
void *nvxlib_mutex_op0_donothing_func(...) { return nullptr; }
int nvxlib_mutex_op1_donothing_func(...) { return 0; }
int nvxlib_mutex_op2_donothing_func(...) { return 0; }
int nvxlib_mutex_op3_donothing_func(...) { return 0; }
void *nvxlib_mutex_alloc_donothing_func(...) { return nullptr; }

// Slot order must match nvxlib_mutex_ops: the first returns a pointer, the other three an int.
const nvxlib_mutex_ops nvxlib__mutex_donothing_ops = {
    nvxlib_mutex_op0_donothing_func, nvxlib_mutex_op1_donothing_func,
    nvxlib_mutex_op2_donothing_func, nvxlib_mutex_op3_donothing_func};

// The table is static and constant, so the caller must not free or change it.
const nvxlib_mutex_ops *nvxlib_system_mutex_get_donothing_func(void) {
  return &nvxlib__mutex_donothing_ops;
}

// Each hook starts on a function, not on null, so it can be called before the host has installed
// anything.
nvxlib_memcount_func m_nvxlib_getusedmemfunc = nvxlib_getmemused_donothing_func;
nvxlib_memcount_func m_nvxlib_getfreememfunc = nvxlib_getmemfree_donothing_func;
nvxlib_sendbyport_func m_nvxlib_getsendbyportfunc = nvxlib_sendbyport_donothing_func;
nvxlib_tickget_func m_nvxlib_tickget_func = nvxlib_tickget_donothing_func;
nvxlib_system_mutex_get_func m_nvxlib_system_mutex_get_func = nvxlib_system_mutex_get_donothing_func;
nvxlib_cpucycle_func m_nvxlib_cpucycle_func = nvxlib_cpucycle_donothing_func;
nvxlib_tickgetus_func m_nvxlib_tickgetus_func = nvxlib_tickgetus_donothing_func;
nvxlib_taskget_func m_nvxlib_taskget_func = nvxlib_taskget_donothing_func;

// These return the function itself; the caller still has to call it to get a value.
nvxlib_memcount_func nvxlib_get_memusedfunc(void) { return m_nvxlib_getusedmemfunc; }
nvxlib_memcount_func nvxlib_get_memfreefunc(void) { return m_nvxlib_getfreememfunc; }
nvxlib_sendbyport_func nvxlib_get_sendbyportfunc(void) { return m_nvxlib_getsendbyportfunc; }
nvxlib_tickget_func nvxlib_get_tickgetfunc(void) { return m_nvxlib_tickget_func; }
nvxlib_system_mutex_get_func nvxlib_get_system_mutex_getfunc(void) { return m_nvxlib_system_mutex_get_func; }
nvxlib_cpucycle_func nvxlib_get_cpucyclefunc(void) { return m_nvxlib_cpucycle_func; }
nvxlib_tickgetus_func nvxlib_get_tickgetusfunc(void) { return m_nvxlib_tickgetus_func; }
nvxlib_taskget_func nvxlib_get_taskgetfunc(void) { return m_nvxlib_taskget_func; }

// Each replace call returns 0 on success, or -1 for null with the previous function left in place.
int nvxlib_replace_getmemused_func(nvxlib_memcount_func f) { return replace_hook(&m_nvxlib_getusedmemfunc, f); }
int nvxlib_replace_getmemfree_func(nvxlib_memcount_func f) { return replace_hook(&m_nvxlib_getfreememfunc, f); }
int nvxlib_replace_sendbyport_func(nvxlib_sendbyport_func f) { return replace_hook(&m_nvxlib_getsendbyportfunc, f); }
int nvxlib_replace_tickget_func(nvxlib_tickget_func f) { return replace_hook(&m_nvxlib_tickget_func, f); }
int nvxlib_replace_system_mutex_get_func(nvxlib_system_mutex_get_func f) { return replace_hook(&m_nvxlib_system_mutex_get_func, f); }
int nvxlib_replace_cpucycle_func(nvxlib_cpucycle_func f) { return replace_hook(&m_nvxlib_cpucycle_func, f); }
int nvxlib_replace_tickgetus_func(nvxlib_tickgetus_func f) { return replace_hook(&m_nvxlib_tickgetus_func, f); }
int nvxlib_replace_taskget_func(nvxlib_taskget_func f) { return replace_hook(&m_nvxlib_taskget_func, f); }

// The level argument is ignored, so nothing is filtered. Text beyond 255 characters is cut, and a
// null format prints an empty line. The result is printf's count, newline included.
int nvxlib_logger_printf_func(int, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format ? format : "", ap);
  va_end(ap);
  // The finished text goes through "%s" so that percent signs in it are not read as conversions.
  return printf("%s\n", buf);
}

// Returns `number` unchanged, so a caller can log a code and return it in one expression. It calls
// the default print function directly, so replacing only the `printf` slot does not redirect these
// messages.
int nvxlib_logger_printf_loc_func(uint8_t level, int number, const char *file,
                                  const char *function, int line) {
  nvxlib_logger_printf_func(level, "[%s %d][file:%s][function:%s][line:%d]\r\n", loc_level_name(level),
                            number, file ? file : "", function ? function : "", line);
  return number;
}

nvxlib_logger m_nvxlib_logger = {nvxlib_logger_printf_func, nvxlib_logger_printf_loc_func};

int nvxlib_replace_logger(const nvxlib_logger *table) {
  if (!table) return -1;
  // Slots are merged one by one, so a host can replace one function and keep the other.
  if (table->printf) m_nvxlib_logger.printf = table->printf;
  if (table->printf_loc) m_nvxlib_logger.printf_loc = table->printf_loc;
  return 0;
}

void *nvxlib__handle_common_donothing_pfunc(...) { return nullptr; }
void *nvxlib__req_common_donothing_pfunc(...) { return nullptr; }
void *nvxlib__common_donothing_pfunc(...) { return nullptr; }
int nvxlib__common_donothing_ifunc(...) { return 0; }
int nvxlib__common_donothing_ifunc2(...) { return 0; }

// Slots are void pointers because the functions differ in return type: 0, 3, 4 and 7 return a
// pointer, the others an int. A caller must cast a slot back to its true type before calling it.
nvxlib_handle_req_ops nvxlib__system_handle_req = {{
    reinterpret_cast<void *>(nvxlib__handle_common_donothing_pfunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_pfunc),
    reinterpret_cast<void *>(nvxlib__req_common_donothing_pfunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_pfunc),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc2),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc2),
    reinterpret_cast<void *>(nvxlib__common_donothing_ifunc2),
}};
nvxlib_async_ops nvxlib__system_async = {{nvxlib__common_donothing_ifunc, nvxlib__common_donothing_ifunc}};
nvxlib_timer_ops nvxlib__system_timer = {{nvxlib__common_donothing_ifunc, nvxlib__common_donothing_ifunc,
                                          nvxlib__common_donothing_ifunc, nvxlib__common_donothing_ifunc}};
nvxlib_threadpool_ops nvxlib__system_threadpool = {{nvxlib__common_donothing_ifunc}};

int nvxlib_replace_handle_req(const nvxlib_handle_req_ops *table) {
  if (!table) return -1;
  // Null entries keep the present function, so a partly filled table is accepted.
  merge_array(nvxlib__system_handle_req.slot, table->slot);
  return 0;
}
int nvxlib_replace_async(const nvxlib_async_ops *table) {
  if (!table) return -1;
  merge_array(nvxlib__system_async.slot, table->slot);
  return 0;
}
int nvxlib_replace_timer(const nvxlib_timer_ops *table) {
  if (!table) return -1;
  merge_array(nvxlib__system_timer.slot, table->slot);
  return 0;
}
int nvxlib_replace_system_threadpool(const nvxlib_threadpool_ops *table) {
  if (!table) return -1;
  // Unlike the merged tables, this slot can become null, so whoever calls through it has to check
  // first.
  nvxlib__system_threadpool.slot[0] = table->slot[0];  // copied as given, null included
  return 0;
}

// The hook is looked up on each call, not cached, so a replacement is seen at once. Until a host
// installs one, the result is 0.
uint32_t tickget(void) { return nvxlib_get_tickgetfunc()(); }
uint32_t cpucycle(void) { return nvxlib_get_cpucyclefunc()(); }
uint64_t tickgetus(void) { return nvxlib_get_tickgetusfunc()(); }
int taskget(void) { return nvxlib_get_taskgetfunc()(); }
// Consults no hook: the result stays 0 even after a tick function is installed.
uint32_t tickget_adv(void) { return 0; }

int64_t nvxlib__task_state[3] = {0, 0, 0};

// An amount of 0 is a reset, not an addition: adding 5, then 3, gives 8, and a following 0 clears
// it. Negative amounts subtract. Returns 1 when the counter was changed or reset, 0 for an index
// above 2.
int addtaskstate(unsigned int index, int64_t amount) {
  if (index > 2) return 0;
  if (amount != 0)
    nvxlib__task_state[index] += amount;
  else
    nvxlib__task_state[index] = 0;
  return 1;
}

int64_t nvxlib_get_task_state(void) {
  // Ids are not indices: 1, 2 and 4 map to 0, 1 and 2, while id 3 falls to the default. A result
  // of 0 can therefore mean an empty counter or an unlisted task, and the latter holds for the
  // default hook, which reports id 0.
  switch (taskget()) {
    case 1: return nvxlib__task_state[0];
    case 2: return nvxlib__task_state[1];
    case 4: return nvxlib__task_state[2];
    default: return 0;
  }
}

}  // extern "C"
