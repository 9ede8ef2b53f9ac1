// The GNSS scene model: classifies the reception environment into classes 1 (best) to 5
// (worst) from per-epoch satellite statistics with a hidden Markov model (Gaussian feature
// likelihoods per class, a 5 x 5 class transition matrix, a Viterbi decision over the last five
// statistics epochs, a three-class refinement and rule-based smoothing).
//
// One model per process: the class prior and the epoch counter are process-wide and unguarded,
// and are never reset once loaded (0.2 for each class, counter 0).
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_HMM_NCLASS 5
#define NVX_HMM_NROW 11   // feature rows
#define NVX_HMM_NOBS 11   // values of one observation entry
#define NVX_HMM_NENTRY 6  // observation entries held, the newest first

// Scene statistics of one GNSS solution, recomputed for every call of the classifier.
typedef struct im_scene_stat {
  nvxlib_time time;       // statistics time: GPS time of the solution
  int32_t status;         // host quality code: 1 single, 2 code differential, 4 fixed, 5 float
  int32_t nsat;           // satellites of the list
  nvxlib_time list_time;  // time of the satellite list
  // Over the satellites whose single-point code residual h is at least 1e-8.
  int32_t nres;
  int32_t reserved;
  double h_mean, h_std, h_max;  // code residuals, m
  double t_mean, t_std, t_max;  // velocity residuals, m/s
  // Over all satellites: C/N0 bytes (0.25 dB-Hz).
  double cn0_mean, cn0_sum, cn0_std;
} im_scene_stat;

// Observation entry values, in order.
enum {
  NVX_HMM_CN0_SUM = 0,
  NVX_HMM_CN0_MEAN = 1,
  NVX_HMM_NSAT = 2,
  NVX_HMM_H_MEAN = 3,
  NVX_HMM_T_MEAN = 4,
  NVX_HMM_H_MAX = 5,
  NVX_HMM_ZERO = 6,
  NVX_HMM_CN0_STD = 7,
  NVX_HMM_H_STD = 8,
  NVX_HMM_T_STD = 9,
  NVX_HMM_T_MAX = 10,
};

typedef struct nvxlib_hmm {
  // Parameters.
  int32_t mask5;          // feature mask of the five-class pass
  int32_t mask3;          // feature mask of the three-class pass
  double interval;        // classification interval, s
  double tolerance;       // largest list-time to statistics-time difference, s
  double mean[NVX_HMM_NROW][NVX_HMM_NCLASS];
  double std[NVX_HMM_NROW][NVX_HMM_NCLASS];
  double A[NVX_HMM_NCLASS][NVX_HMM_NCLASS];  // row = from, column = to
  double init[NVX_HMM_NCLASS];
  // State.
  int32_t decided;        // class decided at the last epoch (0 before the first)
  int32_t prev_raw;       // refined decision of the last epoch, before smoothing
  double obs[NVX_HMM_NENTRY][NVX_HMM_NOBS];
  double prob5[NVX_HMM_NCLASS];
  double prob3[3];
  uint32_t ticks[3];      // elapsed ticks: likelihoods and Viterbi, refinement, smoothing
  int32_t reserved;
  nvxlib_time t_obs;      // newest observation
  nvxlib_time t_class;    // last classification
  double path[NVX_HMM_NCLASS];
  int32_t back[NVX_HMM_NENTRY][NVX_HMM_NCLASS];
} nvxlib_hmm;

// Model from the general allocator, zeroed; null when the allocation fails.
ORBILINK_API nvxlib_hmm *nvxlib_hmm_creat(void);
ORBILINK_API int nvxlib_hmm_release(nvxlib_hmm *h);
// Mode 0: built-in parameters (the initial probabilities from the current process-wide prior);
// mode 1: the parameter part copied from `param`. Returns 1; 0 (nothing changed) for another
// mode, a null model or mode 1 without parameters.
ORBILINK_API int nvxlib_hmm_init(nvxlib_hmm *h, const nvxlib_hmm *param, int mode);
// One statistics epoch. 1 when the call ends on a classification epoch, else 0.
ORBILINK_API int nvxlib_hmm_proc(nvxlib_hmm *h, const im_scene_stat *s);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(im_scene_stat) == 120, "im_scene_stat layout");
#endif
