// Defaults that the processing options and the controller's option record share: the error,
// noise and validation terms, which both records carry under the same member names.
#pragma once

#include <string.h>

namespace detail {

template <typename Options>
void set_error_model_defaults(Options *opt) {
  constexpr double kErrRatio[5] = {100.0, 100.0, 100.0, 100.0, 100.0};
  constexpr double kErrModel[5] = {100.0, 0.01, 0.01, 0.0, 1.0};
  constexpr double kInitStd[3] = {30.0, 0.03, 0.3};  // ambiguity (cycles), iono, trop (m)
  constexpr double kProcNoise[5] = {0.0001, 0.001, 0.0001, 0.1, 0.01};
  constexpr double kArThres[4] = {3.0, 0.9999, 0.2, 0.0};
  static_assert(sizeof opt->errratio == sizeof kErrRatio && sizeof opt->errmodel == sizeof kErrModel &&
                sizeof opt->initstd == sizeof kInitStd && sizeof opt->procnoise == sizeof kProcNoise &&
                sizeof opt->arthres == sizeof kArThres);
  memcpy(opt->errratio, kErrRatio, sizeof kErrRatio);
  memcpy(opt->errmodel, kErrModel, sizeof kErrModel);
  memcpy(opt->initstd, kInitStd, sizeof kInitStd);
  memcpy(opt->procnoise, kProcNoise, sizeof kProcNoise);
  opt->clkstab = 5e-12;
  memcpy(opt->arthres, kArThres, sizeof kArThres);
  opt->slipthres = 0.05;
  opt->maxinnov = 30.0;
  opt->gdopmax = 30.0;
}

}  // namespace detail
