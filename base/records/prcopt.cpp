/*
 * Supplies the processing options' defaults, decides from those options whether a satellite is
 * used, and prints formatted messages to standard error. The defaults come partly from a template
 * shared with the controller's record, and the exclusion rule reads the system mask and override
 * bytes they set.
 */
#include "base/records/prcopt.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/records/prcopt_defaults.hpp"
#include "base/records/satellite.h"
#include "base/records/option_roles.hpp"

prcopt prcopt_default;

namespace {

constexpr double kDefaultElmask = 0.13962634015954636;  // 8 degrees in radians

}  // namespace

// Members left out here are not cleared, so the owner must zero a fresh record first or they stay
// indeterminate. Calling it on a record in use resets positions, antennas and satellite overrides
// too.
extern "C" void initial_opt_default(prcopt *opt) {
  if (!opt) return;
  opt->mode = 2;
  opt->soldir = 0;
  opt->nfreq = 2;
  opt->navsys = NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP;
  opt->elmask = kDefaultElmask;
  opt->ephopt = 0;
  opt->armode = 1;
  opt->armode_glo = 1;
  opt->armode_bds = 1;
  opt->maxoutage = 5;
  opt->lockmin = 0;
  opt->fixcntmin = 10;
  opt->ionomode = 4;
  opt->tropmode = 1;
  opt->dynamics = 0;
  opt->tidecorr = 0;
  opt->filteriter = 1;
  opt->smoothwin = 0;
  opt->refinterp = 0;
  opt->sbasopt = 0;
  opt->sbassel = 0;
  opt->rovpos_src = 0;
  opt->basepos_src = 0;
  // Also sets clkstab, arthres, slipthres, maxinnov and gdopmax, which is why they do not appear
  // in this function.
  detail::set_error_model_defaults(opt);
  opt->elmask_ar = kDefaultElmask;
  opt->elmask_hold = 0.0;
  opt->maxtdiff = 1800.0;
  memset(opt->baseline, 0, sizeof opt->baseline);
  memset(opt->roverpos, 0, sizeof opt->roverpos);
  memset(opt->basepos, 0, sizeof opt->basepos);
  memset(opt->antname, 0, sizeof opt->antname);
  memset(opt->antoffset, 0, sizeof opt->antoffset);
  memset(opt->antpcv, 0, sizeof opt->antpcv);
  memset(opt->satoverride, 0, sizeof opt->satoverride);
  memset(opt->opttext, 0, sizeof opt->opttext);
  memset(opt->optflags, 0, sizeof opt->optflags);
  opt->optflag = 0;
  memset(opt->oceanload, 0, sizeof opt->oceanload);
  memset(&opt->xblock, 0, sizeof opt->xblock);
  opt->maxsat = 44;
  opt->opt51 = 1;
  orbilink::position_mode(*opt) = 0;
  opt->opt53 = 1;
  opt->opt54 = 0;
  opt->opt55 = 0;
  opt->maxage2 = 1800.0;
  opt->opt57 = 0;
  orbilink::fltwhilefix(*opt) = 0;
  opt->xopt1 = opt->xopt2 = opt->xopt3 = 0.0;
  opt->opt6 = 0;
  opt->opt59 = 1;
  opt->opt60 = 1.0f;
  opt->opt61 = 2.5f;
  orbilink::orbit_fit_budget(*opt) = 100;
  opt->maxfixdelay = 0.09999f;
  opt->opt64 = 0.01999f;
  // The least tick interval defaults to 0: with the default tick hook (ticks read 0) any
  // positive interval would refuse every filter and fix run.
  orbilink::least_tick_interval(*opt) = 0;
  opt->opt66 = opt->opt67 = 100;
  orbilink::use_orbit_polynomials(*opt) = 1;
  opt->opt69 = orbilink::spp_mask_hold_time(*opt) = 0.0f;
  orbilink::spare_switch_71(*opt) = 0;
  orbilink::rover_doppler_velocity(*opt) = 1;
  orbilink::base_doppler_velocity(*opt) = 0;
  opt->opt74 = 0;
  opt->opt75 = 1;
  opt->opt76 = 0;
  opt->opt77 = 1;
  opt->trop_temp = 20.0f;
  opt->trop_pres = 1013.0f;
  opt->trop_humi = 0.5f;
  opt->xflag = 1;
  opt->opt81 = 0;
  opt->opt82 = 0;
  opt->opt83 = 3.0;
  // Filling by byte works because the members are single bytes: each of the four systems gets 7.
  memset(opt->nfreq_sys, 7, sizeof opt->nfreq_sys);
  opt->opt84 = 1;
  // opt85..opt89, hstdmax, vstdmax, fixaccmode, opt94, resultver, broadflag and gtiflag keep
  // their values.
  opt->opt99 = 0;
  opt->opt100 = 0;
}

// The order of the tests sets the priority. A negative svh excludes even a satellite forced in,
// while override 2 beats both the system mask and the health word: svh 5 with override 2 gives 0,
// svh -1 with override 2 gives 1.
extern "C" int satexclude(int sat, int svh, const prcopt *opt) {
  if (svh < 0) return 1;  // no usable ephemeris
  const int sys = satsys(sat, nullptr);
  if (sys == NVX_SYS_NONE) return 1;  // not a satellite number
  if (opt) {
    // Must follow the system test, since a sat of 0 would index before the array.
    const uint8_t forced = opt->satoverride[sat - 1];
    if (forced == 1) return 1;
    if (forced == 2) return 0;
    if (!(sys & opt->navsys)) return 1;
  }
  // Clears the bit in the local copy only: health 1 becomes 0 and is accepted, health 3 becomes 2
  // and is still excluded.
  if (sys == NVX_SYS_QZS) svh &= ~1;  // bit 0 of the QZSS health word is not a fault
  return svh != 0 ? 1 : 0;
}

// Control returns to the caller despite the name, so a caller that cannot go on must stop by
// itself. The arguments must match the format, as for printf.
extern "C" int fatalerr(const char *format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(stderr, format, ap);
  va_end(ap);
  return n;
}
