// The processing-option members that the system gives by role only, under one name each, for the
// internal options (`prcopt`, base/records/prcopt.h) and the controller's flat record
// (`nvxlib_rtktc_opt`, base/records/rtktc_opt.h): code and tests use these names only.
#pragma once

#include "base/records/prcopt.h"
#include "base/records/rtktc_opt.h"

namespace orbilink {

// Position mode of the track and the comparison positions (3: positions stay in their own frame).
template <class Opt> constexpr auto &position_mode(Opt &o) { return o.opt52; }
// The float filter runs on while a fix holds.
template <class Opt> constexpr auto &float_while_fix(Opt &o) { return o.opt58; }
// Orbit polynomial fits allowed per epoch.
template <class Opt> constexpr auto &orbit_fit_budget(Opt &o) { return o.opt62; }
// Satellite positions from the orbit polynomials (0: broadcast model).
template <class Opt> constexpr auto &use_orbit_polynomials(Opt &o) { return o.opt68; }
// Hold time of the code positioning's elevation mask (s).
template <class Opt> constexpr auto &spp_mask_hold_time(Opt &o) { return o.opt70; }
// Engine switch that no step reads.
template <class Opt> constexpr auto &spare_switch_71(Opt &o) { return o.opt71; }
// Velocity from the rover's and from the base's Doppler.
template <class Opt> constexpr auto &rover_doppler_velocity(Opt &o) { return o.opt72; }
template <class Opt> constexpr auto &base_doppler_velocity(Opt &o) { return o.opt73; }
// Orbit store keeps one slot per satellite (0: a list) -- controller record only.
template <class Opt> constexpr auto &one_slot_per_satellite(Opt &o) { return o.opt97; }

}  // namespace orbilink
