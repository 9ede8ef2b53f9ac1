// The RTK controller `nvxlib_rtktc`: the engine object that owns the GNSS processors of one
// engine (SPP, RTD, TDF, float filters with their fixes, fast and faster), sequences every rover
// epoch through them, runs the float filters and fixes once a second and gives out the final
// solution, GGA, the navigation solution for the INS engine and plot lines. It is reached
// through the constant operation table `nvxlib_rtktc_ifx` returned by nvxlib_get_rtktc_ifx.
//
// The controller borrows the orbit processor given to create and never frees it. It holds no
// lock: the caller serialises every entry into one controller. Log channel 1 and the log-file
// target of nvxlib_outrtklog are process-wide, so one controller runs per process.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/records/rtktc_opt.h"
#include "base/records/solution.h"
#include "codec/object/message_records.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "control/blocks/record_blocks.h"
#include "control/blocks/tdf_block.h"
#include "control/midinfo/midinfo.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"
#include "orbit/processor/orbit_processor.h"

ORBILINK_C_BEGIN

// The create counts `rtk_create_opt` are the record of control/blocks/record_blocks.h (twelve
// 16-bit counts). Callers that know only the first ten (the host's server) give the last two as 0.

// The controller record; its members are private to the engine.
typedef struct nvxlib_rtktc nvxlib_rtktc;

typedef struct nvxlib_rtktc_ifx {
  nvxlib_rtktc *(*create)(const rtk_create_opt *copt, nvxlib_orbit_processor *orbit);       // 0
  int (*release)(nvxlib_rtktc *c);                                                          // 1
  void (*setopt)(nvxlib_rtktc *c, const nvxlib_rtktc_opt *opt, int selector);               // 2
  int (*getopt)(nvxlib_rtktc *c, nvxlib_rtktc_opt *dst);                                    // 3
  int (*addobs_rov)(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch);                         // 4
  int (*addobs_ref)(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch, const mqcodec_sta *sta); // 5
  int (*input_ekfstate)(nvxlib_rtktc *c, const nvxlib_ekf_state *state);                    // 6
  nvxlib_ekf_state *(*output_ekfstate)(nvxlib_rtktc *c);                                    // 7
  int (*start)(nvxlib_rtktc *c);                                                            // 8
  int (*spprtd)(nvxlib_rtktc *c);                                                           // 9
  int (*filter)(nvxlib_rtktc *c, int index);                                                // 10
  int (*fast)(nvxlib_rtktc *c);                                                             // 11
  solinfo *(*getsol)(nvxlib_rtktc *c);                                                      // 12
  int (*obsgen)(nvxlib_rtktc *c, void *a, void *b);                                         // 13
  int (*input_sol)(nvxlib_rtktc *c, const solinfo *s);                                      // 14
  int (*outplot_file)(nvxlib_rtktc *c, int flag);                                           // 15
  int (*adddgnssdata)(nvxlib_rtktc *c, const mqcodec_dgnss *corr);                          // 16
  int (*faster)(nvxlib_rtktc *c);                                                           // 17
  nvxlib_innerbuff *(*getfastinnerbuff)(nvxlib_rtktc *c);                                   // 18
  int (*getnavsol)(nvxlib_rtktc *c, navsol *out);                                           // 19
  nvxlib_rtkmsg *(*getrtkmsg)(nvxlib_rtktc *c);                                             // 20
  int (*filter_only)(nvxlib_rtktc *c, int index);                                           // 21
  int (*fix_only)(nvxlib_rtktc *c, int index);                                              // 22
  int (*outnovatel_file)(nvxlib_rtktc *c);                                                  // 23
  nvxlib_ekf_state *(*output_ekfstate_filter)(nvxlib_rtktc *c);                             // 24
  int (*getgga)(const solinfo *s, char *buf, int len);                                      // 25
  solinfo *(*getsppsol)(nvxlib_rtktc *c);                                                   // 26
  solinfo *(*getrtdsol)(nvxlib_rtktc *c);                                                   // 27
  int (*outplot_filter_file)(nvxlib_rtktc *c, int flag, int index);                         // 28
  int (*getmidinfo)(nvxlib_rtktc *c, uint8_t *buf, int len);                                // 29
  int (*addmidinfo)(nvxlib_rtktc *c, const uint8_t *packet);                                // 30
  int (*convert_obs_qzsasgps)(nvxlib_gnss_obs *epoch);                                      // 31
  int (*addvrs_integrity)(nvxlib_rtktc *c, const mqcodec_vrs_integrity *vrs);               // 32
} nvxlib_rtktc_ifx;

ORBILINK_API const nvxlib_rtktc_ifx *nvxlib_get_rtktc_ifx(void);

// ---- object and options ------------------------------------------------------------------------

// A new controller with its processors; null when either argument is null or an allocation
// fails (everything made so far is released then).
ORBILINK_API nvxlib_rtktc *nvxlib_rtktc_create(const rtk_create_opt *copt, nvxlib_orbit_processor *orbit);
// 0, -1 for null. The orbit processor is not touched.
ORBILINK_API int nvxlib_rtktc_release(nvxlib_rtktc *c);
// Copies the selected part (selector as nvxlib_copy_rtktc_opt_ctrl: 0 all, 90 defaults) and hands
// the converted options to the processors; a null argument does nothing.
ORBILINK_API void nvxlib_rtktc_setopt(nvxlib_rtktc *c, const nvxlib_rtktc_opt *opt, int selector);
// Copies the whole option record out: 0, -1 for a null argument.
ORBILINK_API int nvxlib_rtktc_getopt(nvxlib_rtktc *c, nvxlib_rtktc_opt *dst);
// Copies a whole option record: 0, -1 for a null argument.
ORBILINK_API int nvxlib_rtktc_copy_option(const nvxlib_rtktc_opt *src, nvxlib_rtktc_opt *dst);
// File writer of log channel 1: writes the text to the current log file when one is set.
ORBILINK_API void nvxlib_outrtklog(const char *text);

// ---- epoch sequencing ------------------------------------------------------------------------

// 0 accepted, 1 dropped (an epoch already pending, or within 0.0099 s of the last fast result),
// -1 refused (null, reject flag, satellite count outside 1..71).
ORBILINK_API int nvxlib_rtktc_addobs_rov(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch);
// Base epoch and/or station record (either may be null): 0 handled, -1 null controller or an
// epoch worse than the pending one.
ORBILINK_API int nvxlib_rtktc_addobs_ref(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch, const mqcodec_sta *sta);
ORBILINK_API int nvxlib_rtktc_addvrs_integrity(nvxlib_rtktc *c, const mqcodec_vrs_integrity *vrs);
ORBILINK_API int nvxlib_rtktc_input_ekfstate(nvxlib_rtktc *c, const nvxlib_ekf_state *state);
ORBILINK_API nvxlib_ekf_state *nvxlib_rtktc_output_ekfstate(nvxlib_rtktc *c);
ORBILINK_API nvxlib_ekf_state *nvxlib_rtktc_output_ekfstate_filter(nvxlib_rtktc *c);
// 0 epoch started or held, -1 nothing to start.
ORBILINK_API int nvxlib_rtktc_start(nvxlib_rtktc *c);
// 0, -1 when no epoch has been started.
ORBILINK_API int nvxlib_rtktc_spprtd(nvxlib_rtktc *c);
// 0, -1 when the code solutions of the epoch have not run.
ORBILINK_API int nvxlib_rtktc_fast(nvxlib_rtktc *c);
// 0, -1 without a faster processor or with the faster switch off.
ORBILINK_API int nvxlib_rtktc_faster(nvxlib_rtktc *c);
// Float update and then fix of filter `index`; the fix step's result (1 nothing to do, -1
// refused).
ORBILINK_API int nvxlib_rtktc_filter(nvxlib_rtktc *c, int index);
// -1, 1, or ten times the filter processor's result.
ORBILINK_API int nvxlib_rtktc_filter_only(nvxlib_rtktc *c, int index);
// -1, 1 or 0.
ORBILINK_API int nvxlib_rtktc_fix_only(nvxlib_rtktc *c, int index);
ORBILINK_API solinfo *nvxlib_rtktc_getsol(nvxlib_rtktc *c);
ORBILINK_API solinfo *nvxlib_rtktc_getsppsol(nvxlib_rtktc *c);
ORBILINK_API solinfo *nvxlib_rtktc_getrtdsol(nvxlib_rtktc *c);

// ---- outputs and auxiliary inputs ------------------------------------------------------------

// 0 when all three are given, else -1; nothing else is done.
ORBILINK_API int nvxlib_rtktc_obsgen(nvxlib_rtktc *c, void *a, void *b);
// 0 taken into the solution-input history; -1 null, or stored only as the newest entry.
ORBILINK_API int nvxlib_rtktc_input_sol(nvxlib_rtktc *c, const solinfo *s);
// Plot file: flag 0 header, else one line. 0; -1 null, no plot file or a failed write.
ORBILINK_API int nvxlib_rtktc_outplot_file(nvxlib_rtktc *c, int flag);
// The same for fix processor `index`: -1 also for an index above 4 or not below the filter count.
ORBILINK_API int nvxlib_rtktc_outplot_filter_file(nvxlib_rtktc *c, int flag, int index);
// INSPVAXA line: 0; -1 null, no INSPVAXA file or a failed write.
ORBILINK_API int nvxlib_rtktc_outnovatel_file(nvxlib_rtktc *c);
// 0; -1 null or empty vector.
ORBILINK_API int nvxlib_rtktc_adddgnssdata(nvxlib_rtktc *c, const mqcodec_dgnss *corr);
ORBILINK_API nvxlib_innerbuff *nvxlib_rtktc_getfastinnerbuff(nvxlib_rtktc *c);
// 0; -1 when a solution block is missing or the final status is 0 (nothing written).
ORBILINK_API int nvxlib_getnavsol(nvxlib_rtktc *c, navsol *out);
ORBILINK_API nvxlib_rtkmsg *nvxlib_rtktc_getrtkmsg(nvxlib_rtktc *c);
// GGA sentence with checksum and CR LF into buf of len bytes: the characters written, 0 for a
// null argument or when it does not fit.
ORBILINK_API int nvxlib_rtktc_getgga(const solinfo *s, char *buf, int len);
// Drains the processors' mid-info queues into buf: bytes written.
ORBILINK_API int nvxlib_rtktc_getmidinfo(nvxlib_rtktc *c, uint8_t *buf, int len);
// Offers one wire-form packet to the processors: 0.
ORBILINK_API int nvxlib_rtktc_addmidinfo(nvxlib_rtktc *c, const uint8_t *packet);
// QZSS satellites of the epoch renumbered as GPS: the renumbering's result.
ORBILINK_API int nvxlib_rtktc_convert_obs_qzsasgps(nvxlib_gnss_obs *epoch);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_rtktc_ifx) == 33 * sizeof(void *), "nvxlib_rtktc_ifx has 33 slots");
#endif
