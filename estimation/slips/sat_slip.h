// Per-satellite cycle-slip detection on one receiver's undifferenced carrier phases (a
// geometry-free test per combination kind, a confirmation rule, a high-rate single-frequency
// test comparing fourth time differences between satellites of one system, an optional
// signal-drop test), and the bookkeeping that turns receiver slips into single-difference slip
// flags and times and keeps lock and tracking counts. State lives in the satellite state list.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/ssat.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_RCV_ROVER 1
#define NVX_RCV_BASE 2

// Runs the detector on the n observations of one epoch of receiver `rcvtype` (1 rover, 2 base).
// 0 when n < 1, -1 for a null argument or work memory that could not be had (nothing
// changed), else 1.
ORBILINK_API int cycleslipdetect_ee_st(const prcopt *opt, Ssatlist *ssats, const obsd *obs, int n, const navt *nav,
                                       int rcvtype, uint8_t snrtest);
// Geometry-free test of kind 0..4 on the single difference (both indices), the rover (iv only)
// or the base (ib only): 0 no test, 1 passed, 2 slip.
ORBILINK_API int detslp_gf_LCM_ee(Ssatlist *ssats, int nfreq, const obsd *obs, int iv, int ib, const navt *nav,
                                  int kind);
// Restarts one geometry-free history (history 2 base, 1 rover, other single difference).
// Returns the status entry, null when there is none.
ORBILINK_API ssat *reset_gf_LCM(Ssatlist *ssats, int sat, int kind, int history);
ORBILINK_API int get_gf_vflg(Ssatlist *ssats, int sat, int kind, int history);
// Appends one sample (the oldest of five is dropped); 0 when its time repeats the last one.
ORBILINK_API int AddSFHighObs(SFHighObs *buf, uint8_t snr, uint8_t code, double phase, double tow);
// (m-1)-th order time difference (older minus newer) of exactly m >= 1 held samples into *out;
// 1, or 0 (out untouched) otherwise.
ORBILINK_API int SFHighDiff(const SFHighObs *buf, int m, double *out);
// Single-difference slip flags and times from receiver slip times that moved forward. The
// receiver's own marks move them first: a lost lock (LLI bit 0) on a valid phase, and the return
// of a phase whose half cycle was unresolved (LLI bit 1) at the receiver's earlier epochs.
ORBILINK_API int getcsinfo_ee_fs(nvxlib_time t, Ssatlist *ssats, obsd *obs, int n, int reset);
// The filter's single-difference slip flags and lock counts for `count` satellites whose rover
// and base observations are obs[iv[i]] and obs[ib[i]] (nobs observations in all).
ORBILINK_API int getcsinfo_ee_ff(Ssatlist *ssats, const obsd *obs, const int *iv, const int *ib, const int *sats,
                                 int count, int nobs);
ORBILINK_API int getcsinfo_ee_fs_dd(Ssatlist *ssats, const obsd *obs, const int *iv, const int *ib,
                                    const int *sats, int count);
// Tracking continuity and rover lock counts; gaps of the interval (+0.01 s, within
// 0.05..60 s) or more restart them.
ORBILINK_API int getlockinfo(Ssatlist *ssats, const obsd *obs, int n, double interval);

ORBILINK_C_END
