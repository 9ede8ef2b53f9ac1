// Option refresh of the TDF filter.
#include "base/records/option_roles.hpp"
#include "fast/tdf_filter/tdf_filter.h"

extern "C" int SetTdfFtrCmnOpt(const RTKFast *fast, ftropt *opt) {
  if (!fast || !opt) return 0;
  // The TDF filter carries neither ionosphere nor troposphere states.
  opt->ionoopt = 0;
  opt->tropopt = 0;
  // The nine values the filters take from the processing options, in their order.
  const prcopt &o = fast->opt;
  opt->maxres = o.maxinnov;
  opt->maxres2 = o.slipthres;
  opt->posmode = static_cast<uint8_t>(orbilink::position_mode(o));
  opt->navsys = o.navsys;
  opt->nofix = o.opt53;
  for (int a = 0; a < 3; a++) opt->ru[a] = o.roverpos[a];
  opt->optint = o.opt65;
  opt->fixticks = o.opt66;
  return 1;
}
