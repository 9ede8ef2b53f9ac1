// Option refresh of the TDF filter.
#include "base/records/filter_options.hpp"
#include "fast/tdf_filter/tdf_filter.h"

extern "C" int SetTdfFtrCmnOpt(const RTKFast *fast, ftropt *opt) {
  if (!fast || !opt) return 0;
  // The TDF filter carries neither ionosphere nor troposphere states.
  opt->ionoopt = 0;
  opt->tropopt = 0;
  orbilink::copy_common_filter_options(fast->opt, *opt);
  return 1;
}
