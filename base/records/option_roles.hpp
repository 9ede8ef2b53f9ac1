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
template <class Opt> constexpr auto &fltwhilefix(Opt &o) { return o.opt58; }
// Tick budget of one pass of orbit polynomial fits.
template <class Opt> constexpr auto &orbit_fit_budget(Opt &o) { return o.opt65; }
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

// Processor steps: every filter is fixed and released on its own (non-zero).
template <class Opt> constexpr auto &push_switch(Opt &o) { return o.opt99; }
// The faster processor runs between the processing epochs.
template <class Opt> constexpr auto &faster_switch(Opt &o) { return o.opt89; }
// Least tick interval between two filter or two fix runs (ticks). The server's option record
// leaves this member 0 (and sets the fit budget to 8640000), so its filters run.
template <class Opt> constexpr auto &least_tick_interval(Opt &o) { return o.opt62; }
// Least time between two filter epochs (s).
template <class Opt> constexpr auto &filter_interval(Opt &o) { return o.opt60; }
// Least time between two fixes in push mode (s).
template <class Opt> constexpr auto &least_fix_gap(Opt &o) { return o.opt64; }
// Sea-level meteorology: the single differences take their troposphere from the options'
// sea-level temperature, pressure and humidity (trop_temp, trop_pres, trop_humi) when non-zero.
template <class Opt> constexpr auto &slmet(Opt &o) { return o.opt81; }
// The float update takes the controller's VRS-integrity record.
template <class Opt> constexpr auto &vrs_switch(Opt &o) { return o.opt82; }
// Code-differential mode (3: the base position from a single-point solution of the base),
// its mode-3 switch and the switch that takes the current solution instead of the base's own.
template <class Opt> constexpr auto &rtd_mode(Opt &o) { return o.opt74; }
template <class Opt> constexpr auto &rtd_mode3_switch(Opt &o) { return o.opt75; }
template <class Opt> constexpr auto &rtd_spp_for_base(Opt &o) { return o.opt76; }
// Slip option of the receivers' slip detector: its signal-strength test (non-zero: a drop of more
// than 12 dB-Hz below the satellite's recent mean marks a slip) on the rover, and on the base in
// code-differential mode 3.
template <class Opt> constexpr auto &slip_option(Opt &o) { return o.opt100; }
// The slip detector's signal-strength switch that the slip option gives.
template <class Opt> constexpr uint8_t slip_snr_test(const Opt &o) { return slip_option(o) != 0 ? 1 : 0; }
// AR switch byte of the float filters' fix step (bit 0 no fixing, bit 1 no search, bit 2 no
// candidate evaluation, bit 3 no candidate statistics, bits 4 and 5 no validation of the
// slot-2/slot-1 and of the wide-lane family, bit 7 no satellite-subset test).
template <class Opt> constexpr auto &ar_switch(Opt &o) { return o.opt57; }
// GLONASS inter-frequency bias coefficients of the fixed-coefficient bias mode (GLONASS AR
// "external calib"); internal options only.
template <class Opt> constexpr auto &glonass_bias_coef0(Opt &o) { return o.xopt2; }
template <class Opt> constexpr auto &glonass_bias_coef1(Opt &o) { return o.xopt3; }
// Reference station identifier that goes with the reference position.
template <class Opt> constexpr auto &reference_station_id(Opt &o) { return o.opt94; }
// Code-differential prediction interval after the last code-differential solution (s).
template <class Opt> constexpr auto &rtd_predict_interval(Opt &o) { return o.opt69; }
// Least time between two single-point runs (s); internal options only.
template <class Opt> constexpr auto &least_spp_interval(Opt &o) { return o.xopt1; }
// The fast result leaves out the TDF filter update (non-zero), and the byte after it suppresses
// only the TDF filter's fixing.
template <class Opt> constexpr auto &skip_tdf(Opt &o) { return o.opt85; }
template <class Opt> constexpr auto &skip_tdf_fix(Opt &o) { return o.opt86; }

}  // namespace orbilink
