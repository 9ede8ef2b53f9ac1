// Replaceable platform hooks: the three allocator tables, single hooks (memory counters,
// send-by-port, ticks, CPU cycles, task id, mutex table), the default logger pair, the reserved
// host tables and the task counters. Nothing else in the engine calls malloc, a clock or a port.
#pragma once

#include <stdint.h>
#include <stddef.h>

#include "orbilink_export.h"

// Argument list of the do-nothing slots: any arguments. C before C23 needs one named parameter
// ahead of the ellipsis; both forms are variadic and ignore what they are given.
#ifdef __cplusplus
#define NVXLIB_ANY_ARGS ...
#else
#define NVXLIB_ANY_ARGS void *nvxlib_arg0, ...
#endif

ORBILINK_C_BEGIN

// Slot order is part of the interface: 0 allocate, 1 reallocate, 2 allocate zeroed, 3 free.
typedef struct nvxlib_allocator {
  void *(*malloc)(uint64_t size);
  void *(*realloc)(void *ptr, uint64_t size);
  void *(*calloc)(uint64_t count, uint64_t size);
  void (*free)(void *ptr);
} nvxlib_allocator;

typedef struct nvxlib_mutex_ops {
  void *(*op0)(NVXLIB_ANY_ARGS);  // returns a handle
  int (*op1)(NVXLIB_ANY_ARGS);
  int (*op2)(NVXLIB_ANY_ARGS);
  int (*op3)(NVXLIB_ANY_ARGS);
} nvxlib_mutex_ops;

typedef struct nvxlib_logger {
  int (*printf)(int level, const char *format, ...);
  int (*printf_loc)(uint8_t level, int number, const char *file, const char *function, int line);
} nvxlib_logger;

typedef void *(*nvxlib_pfunc)(NVXLIB_ANY_ARGS);
typedef int (*nvxlib_ifunc)(NVXLIB_ANY_ARGS);

typedef struct nvxlib_handle_req_ops { void *slot[11]; } nvxlib_handle_req_ops;
typedef struct nvxlib_async_ops { nvxlib_ifunc slot[2]; } nvxlib_async_ops;
typedef struct nvxlib_timer_ops { nvxlib_ifunc slot[4]; } nvxlib_timer_ops;
typedef struct nvxlib_threadpool_ops { nvxlib_ifunc slot[1]; } nvxlib_threadpool_ops;

typedef uint64_t (*nvxlib_memcount_func)(void);
typedef int (*nvxlib_sendbyport_func)(int port, int channel, const char *data, int length, int flag);
typedef uint32_t (*nvxlib_tickget_func)(void);
typedef const nvxlib_mutex_ops *(*nvxlib_system_mutex_get_func)(void);
typedef uint32_t (*nvxlib_cpucycle_func)(void);
typedef uint64_t (*nvxlib_tickgetus_func)(void);
typedef int (*nvxlib_taskget_func)(void);

// Allocator tables and their shielding flags.
ORBILINK_API nvxlib_allocator nvxlib__allocator;
ORBILINK_API nvxlib_allocator nvxlib__allocator_fast;
ORBILINK_API nvxlib_allocator nvxlib__allocator_ins;
ORBILINK_API uint8_t nvxlib__allocator_fast_replaced;
ORBILINK_API uint8_t nvxlib__allocator_ins_replaced;

ORBILINK_API nvxlib_allocator *nvxlib_get_allocator(void);
ORBILINK_API nvxlib_allocator *nvxlib_get_allocator_fast(void);
ORBILINK_API nvxlib_allocator *nvxlib_get_allocator_ins(void);
ORBILINK_API int nvxlib_replace_allocator(const nvxlib_allocator *table);
ORBILINK_API int nvxlib_replace_allocator_fast(const nvxlib_allocator *table);
ORBILINK_API int nvxlib_replace_allocator_ins(const nvxlib_allocator *table);

// Single hooks.
ORBILINK_API nvxlib_memcount_func m_nvxlib_getusedmemfunc;
ORBILINK_API nvxlib_memcount_func m_nvxlib_getfreememfunc;
ORBILINK_API nvxlib_sendbyport_func m_nvxlib_getsendbyportfunc;
ORBILINK_API nvxlib_tickget_func m_nvxlib_tickget_func;
ORBILINK_API nvxlib_system_mutex_get_func m_nvxlib_system_mutex_get_func;
ORBILINK_API nvxlib_cpucycle_func m_nvxlib_cpucycle_func;
ORBILINK_API nvxlib_tickgetus_func m_nvxlib_tickgetus_func;
ORBILINK_API nvxlib_taskget_func m_nvxlib_taskget_func;

ORBILINK_API uint64_t nvxlib_getmemused_donothing_func(void);
ORBILINK_API uint64_t nvxlib_getmemfree_donothing_func(void);
ORBILINK_API int nvxlib_sendbyport_donothing_func(int port, int channel, const char *data, int length, int flag);
ORBILINK_API uint32_t nvxlib_tickget_donothing_func(void);
ORBILINK_API const nvxlib_mutex_ops *nvxlib_system_mutex_get_donothing_func(void);
ORBILINK_API uint32_t nvxlib_cpucycle_donothing_func(void);
ORBILINK_API uint64_t nvxlib_tickgetus_donothing_func(void);
ORBILINK_API int nvxlib_taskget_donothing_func(void);

ORBILINK_API const nvxlib_mutex_ops nvxlib__mutex_donothing_ops;
ORBILINK_API void *nvxlib_mutex_op0_donothing_func(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib_mutex_op1_donothing_func(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib_mutex_op2_donothing_func(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib_mutex_op3_donothing_func(NVXLIB_ANY_ARGS);
ORBILINK_API void *nvxlib_mutex_alloc_donothing_func(NVXLIB_ANY_ARGS);

ORBILINK_API nvxlib_memcount_func nvxlib_get_memusedfunc(void);
ORBILINK_API nvxlib_memcount_func nvxlib_get_memfreefunc(void);
ORBILINK_API nvxlib_sendbyport_func nvxlib_get_sendbyportfunc(void);
ORBILINK_API nvxlib_tickget_func nvxlib_get_tickgetfunc(void);
ORBILINK_API nvxlib_system_mutex_get_func nvxlib_get_system_mutex_getfunc(void);
ORBILINK_API nvxlib_cpucycle_func nvxlib_get_cpucyclefunc(void);
ORBILINK_API nvxlib_tickgetus_func nvxlib_get_tickgetusfunc(void);
ORBILINK_API nvxlib_taskget_func nvxlib_get_taskgetfunc(void);

ORBILINK_API int nvxlib_replace_getmemused_func(nvxlib_memcount_func f);
ORBILINK_API int nvxlib_replace_getmemfree_func(nvxlib_memcount_func f);
ORBILINK_API int nvxlib_replace_sendbyport_func(nvxlib_sendbyport_func f);
ORBILINK_API int nvxlib_replace_tickget_func(nvxlib_tickget_func f);
ORBILINK_API int nvxlib_replace_system_mutex_get_func(nvxlib_system_mutex_get_func f);
ORBILINK_API int nvxlib_replace_cpucycle_func(nvxlib_cpucycle_func f);
ORBILINK_API int nvxlib_replace_tickgetus_func(nvxlib_tickgetus_func f);
ORBILINK_API int nvxlib_replace_taskget_func(nvxlib_taskget_func f);

// Default logger pair (independent of the three-channel logger).
ORBILINK_API nvxlib_logger m_nvxlib_logger;
ORBILINK_API int nvxlib_logger_printf_func(int level, const char *format, ...);
ORBILINK_API int nvxlib_logger_printf_loc_func(uint8_t level, int number, const char *file,
                                               const char *function, int line);
ORBILINK_API int nvxlib_replace_logger(const nvxlib_logger *table);

// Reserved host tables: no code inside the library calls through them.
ORBILINK_API nvxlib_handle_req_ops nvxlib__system_handle_req;
ORBILINK_API nvxlib_async_ops nvxlib__system_async;
ORBILINK_API nvxlib_timer_ops nvxlib__system_timer;
ORBILINK_API nvxlib_threadpool_ops nvxlib__system_threadpool;
ORBILINK_API void *nvxlib__handle_common_donothing_pfunc(NVXLIB_ANY_ARGS);
ORBILINK_API void *nvxlib__req_common_donothing_pfunc(NVXLIB_ANY_ARGS);
ORBILINK_API void *nvxlib__common_donothing_pfunc(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib__common_donothing_ifunc(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib__common_donothing_ifunc2(NVXLIB_ANY_ARGS);
ORBILINK_API int nvxlib_replace_handle_req(const nvxlib_handle_req_ops *table);
ORBILINK_API int nvxlib_replace_async(const nvxlib_async_ops *table);
ORBILINK_API int nvxlib_replace_timer(const nvxlib_timer_ops *table);
ORBILINK_API int nvxlib_replace_system_threadpool(const nvxlib_threadpool_ops *table);

// Front doors the engine calls instead of the hooks.
ORBILINK_API uint32_t tickget(void);
ORBILINK_API uint32_t cpucycle(void);
ORBILINK_API uint64_t tickgetus(void);
ORBILINK_API int taskget(void);
ORBILINK_API uint32_t tickget_adv(void);

// Task counters for task ids 1, 2 and 4 (indices 0..2).
ORBILINK_API int64_t nvxlib__task_state[3];
ORBILINK_API int addtaskstate(unsigned int index, int64_t amount);
ORBILINK_API int64_t nvxlib_get_task_state(void);

ORBILINK_C_END
