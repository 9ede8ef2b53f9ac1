// Every real-data figure the replay tests bound: data set, quantity, the figure measured on the
// branch that set the bound, the bound itself and where it comes from. Upper bounds sit at most
// 30 % above the measured figure unless the source names a goal. The tests read their bounds
// here (figure("...")), and the table test prints the whole table and checks the margins.
#pragma once

#include <math.h>
#include <string.h>

namespace replay_figures {

struct Figure {
  const char *id;        // what a test asks for
  const char *data;      // data set
  const char *quantity;  // what is measured (m unless said)
  double measured;
  double bound;          // upper bound
  const char *source;    // "measured +N %" or the goal it is
};

// clang-format off
inline constexpr Figure kFigures[] = {
  // Single point positions against surveyed coordinates.
  {"spp.m8p.gps.h",      "M8P base, 283 s",          "SPP GPS H rms",           1.86, 2.40, "measured +29 %"},
  {"spp.m8p.gps.v",      "M8P base, 283 s",          "SPP GPS V rms",           3.55, 4.60, "measured +30 %"},
  {"spp.m8p.gps.vel",    "M8P base, 283 s",          "SPP GPS speed rms, m/s",  0.041, 0.053, "measured +29 %"},
  {"spp.f9r.gps.h",      "F9R NTRIP station, 30 s",  "SPP GPS H rms",           2.13, 2.75, "measured +29 %"},
  {"spp.f9r.gps.v",      "F9R NTRIP station, 30 s",  "SPP GPS V rms",           0.88, 1.14, "measured +30 %"},
  {"spp.f9r.gpsglo.h",   "F9R NTRIP station, 30 s",  "SPP GPS+GLONASS H rms",   2.09, 2.70, "measured +29 %"},
  {"spp.f9r.gpsglo.v",   "F9R NTRIP station, 30 s",  "SPP GPS+GLONASS V rms",   0.87, 1.13, "measured +30 %"},
  {"spp.f9r.all.h",      "F9R NTRIP station, 30 s",  "SPP four systems H rms",  2.01, 2.60, "measured +29 %"},
  {"spp.f9r.all.v",      "F9R NTRIP station, 30 s",  "SPP four systems V rms",  0.96, 1.24, "measured +29 %"},
  {"spp.f9r.vel",        "F9R NTRIP station, 30 s",  "SPP speed rms, m/s",      0.027, 0.035, "measured +30 %"},
  {"spp.3034.gps.h",     "GEONET 3034, 60 s",        "SPP GPS H rms",           1.89, 2.45, "measured +30 %"},
  {"spp.3034.gps.v",     "GEONET 3034, 60 s",        "SPP GPS V rms",           0.90, 1.17, "measured +30 %"},
  {"spp.3034.all.h",     "GEONET 3034, 60 s",        "SPP GPS/Galileo/QZSS H rms", 1.95, 2.53, "measured +30 %"},
  {"spp.3034.all.v",     "GEONET 3034, 60 s",        "SPP GPS/Galileo/QZSS V rms", 0.71, 0.92, "measured +30 %"},
  {"spp.3034.vel",       "GEONET 3034, 60 s",        "SPP speed rms, m/s",      0.027, 0.035, "measured +30 %"},
  {"spp.rover.gps.h",    "5.4 km rover static, 36 s", "SPP GPS H rms",          1.68, 2.18, "measured +30 %"},
  {"spp.rover.gps.v",    "5.4 km rover static, 36 s", "SPP GPS V rms",          0.75, 0.97, "measured +29 %"},
  {"spp.rover.all.h",    "5.4 km rover static, 36 s", "SPP GPS/Galileo/QZSS H rms", 1.89, 2.45, "measured +30 %"},
  {"spp.rover.all.v",    "5.4 km rover static, 36 s", "SPP GPS/Galileo/QZSS V rms", 0.49, 0.63, "measured +29 %"},
  // Code-differential positions.
  {"rtd.m8p.h",          "M8P run 1, 6 m",           "RTD H rms",               1.884, 2.20, "measured +17 %"},
  {"rtd.m8p.h95",        "M8P run 1, 6 m",           "RTD H p95",               3.567, 4.00, "measured +12 %"},
  {"rtd.m8p.v",          "M8P run 1, 6 m",           "RTD V rms",               2.668, 3.20, "measured +20 %"},
  {"rtd.m8p.dgnss.h",    "M8P run 1, 6 m",           "DGNSS H rms",             1.621, 2.00, "measured +23 %"},
  {"rtd.m8p.dgnss.v",    "M8P run 1, 6 m",           "DGNSS V rms",             2.224, 2.85, "measured +28 %"},
  {"rtd.m8p.dgnss_rtd",  "M8P run 1, 6 m",           "DGNSS minus RTD H rms",   1.272, 1.60, "measured +26 %"},
  {"rtd.3034.h",         "5.4 km, first static",     "RTD H rms",               0.271, 0.35, "measured +29 %"},
  {"rtd.3034.v",         "5.4 km, first static",     "RTD V rms",               1.080, 1.40, "measured +30 %"},
  {"rtd.3034.dgnss.h",   "5.4 km, first static",     "DGNSS H rms",             0.466, 0.60, "measured +29 %"},
  {"rtd.3034.dgnss.v",   "5.4 km, first static",     "DGNSS V rms",             0.854, 1.11, "measured +30 %"},
  {"rtd.3034.spread.h",  "5.4 km, last static",      "RTD H rms about its mean", 0.288, 0.37, "measured +28 %"},
  {"rtd.3034.spread.v",  "5.4 km, last static",      "RTD V rms about its mean", 1.018, 1.32, "measured +30 %"},
  // Code chain of the processors (SPP then RTD in the fast state, float filter 0 once a second).
  {"chain.m8p.dgps.h",   "M8P run 1, 6 m",           "DGPS H rms",              1.817, 2.20, "measured +21 %"},
  {"chain.m8p.dgps.v",   "M8P run 1, 6 m",           "DGPS V rms",              2.733, 3.55, "measured +30 %"},
  {"chain.m8p.float300", "M8P run 1, 6 m",           "float H max after 300 s", 0.379, 0.49, "measured +29 %"},
  {"chain.m8p.float900", "M8P run 1, 6 m",           "float H max after 900 s", 0.075, 0.097, "measured +29 %"},
  {"chain.3034.dgps.h",  "5.4 km, first static",     "DGPS H rms",              0.355, 0.46, "measured +30 %"},
  {"chain.3034.dgps.v",  "5.4 km, first static",     "DGPS V rms",              0.739, 0.96, "measured +30 %"},
  // SPP outages of 10 s carried by the datum.
  {"outage.m8p.drift",   "M8P run 1, 6 m",           "carried minus datum-epoch position rms", 0.0163, 0.021, "measured +29 %"},
  {"outage.m8p.drift95", "M8P run 1, 6 m",           "carried drift p95",       0.0173, 0.05, "goal 0.05"},
  {"outage.m8p.driftmax", "M8P run 1, 6 m",          "carried drift max",       0.0765, 0.099, "measured +29 %"},
  {"outage.m8p.h",       "M8P run 1, 6 m",           "carried H rms",           2.312, 3.00, "measured +30 %"},
  {"outage.m8p.v",       "M8P run 1, 6 m",           "carried V rms",           3.022, 3.92, "measured +30 %"},
  // Prior position of the float filter (the library's prior step on a copy of the filter).
  {"prior.m8p.h",        "M8P run 1, 6 m",           "prior H rms",             2.435, 3.15, "measured +29 %"},
  {"prior.m8p.h95",      "M8P run 1, 6 m",           "prior H p95",             3.85, 4.95, "measured +29 %"},
  {"prior.m8p.v",        "M8P run 1, 6 m",           "prior V rms",             3.35, 4.35, "measured +30 %"},
  {"prior.m8p.fused.h",  "M8P run 1, 6 m",           "fused sources H rms",     0.433, 0.56, "measured +29 %"},
  {"prior.m8p.fused.v",  "M8P run 1, 6 m",           "fused sources V rms",     0.525, 0.68, "measured +30 %"},
  {"prior.m8p.fused300.h", "M8P run 1, 6 m",         "fused sources H rms after 300 s", 0.199, 0.257, "measured +29 %"},
  {"prior.m8p.fused300.v", "M8P run 1, 6 m",         "fused sources V rms after 300 s", 0.279, 0.36, "measured +29 %"},
  {"prior.m8p.kept95",   "M8P run 1, 6 m",           "kept sources apart p95",  0.154, 0.20, "measured +30 %"},
  // Double differences at the truth.
  {"diff.m8p.arcphase",  "M8P run 1, 6 m",           "DD phase L1 from arc start rms", 0.0104, 0.0135, "measured +30 %"},
  {"diff.m8p.arcphase95", "M8P run 1, 6 m",          "DD phase L1 from arc start p95", 0.0212, 0.0275, "measured +30 %"},
  {"diff.m8p.code",      "M8P run 1, 6 m",           "DD code L1 rms",          3.668, 4.75, "measured +29 %"},
  {"diff.m8p.code50",    "M8P run 1, 6 m",           "DD code L1 median |.|",   1.155, 1.50, "measured +30 %"},
  {"diff.m8p.code95",    "M8P run 1, 6 m",           "DD code L1 p95",          4.439, 5.77, "measured +30 %"},
  {"diff.m8p.phase",     "M8P run 1, 6 m",           "DD phase L1 about pair mean rms", 0.0037, 0.0048, "measured +30 %"},
  {"diff.3034.code",     "5.4 km, 36 s",             "DD code rms (worse of L1, L2)", 0.542, 0.70, "measured +29 %"},
  {"diff.3034.phase",    "5.4 km, 36 s",             "DD phase about pair mean rms (worse of L1, L2)", 0.0041, 0.0053, "measured +29 %"},
  {"diff.3034.phase95",  "5.4 km, 36 s",             "DD phase about pair mean p95 (worse of L1, L2)", 0.0066, 0.0085, "measured +30 %"},
  {"diff.3034.wl",       "5.4 km, 36 s",             "DD wide lane about pair mean rms", 0.0117, 0.0152, "measured +30 %"},
  {"diff.3034.lif",      "5.4 km, 36 s",             "DD ionosphere-free about pair mean rms", 0.0069, 0.0089, "measured +30 %"},
  // Float ambiguity states.
  {"states.3034.init",   "5.4 km, 36 s",             "new integer minus phase value rms, cycles", 1.28, 1.66, "measured +30 %"},
  {"states.3034.init95", "5.4 km, 36 s",             "new integer minus phase value p95, cycles", 2.09, 2.71, "measured +30 %"},
  {"states.3034.refchange", "5.4 km, 36 s",          "re-expressed ambiguity worst, cycles", 0.0218, 0.028, "measured +28 %"},
  // Float solutions.
  {"float.m8p.h300",     "M8P run 1, 6 m",           "float H max after 300 s", 0.355, 0.46, "measured +30 %"},
  {"float.m8p.h900",     "M8P run 1, 6 m",           "float H max after 900 s", 0.083, 0.107, "measured +29 %"},
  {"float.m8p.v900",     "M8P run 1, 6 m",           "float V rms after 900 s", 0.129, 0.167, "measured +29 %"},
  {"float.3034.h",       "5.4 km, first static",     "float H rms",             0.130, 0.165, "measured +27 %"},
  {"float.3034.v",       "5.4 km, first static",     "float V rms",             0.126, 0.16, "measured +27 %"},
  {"float.3034.spread",  "5.4 km, last static",      "float H max about its mean (from 312 s)", 0.019, 0.024, "measured +26 %"},
  {"float.3034.laps",    "5.4 km, laps",             "float step minus phase displacement max", 0.055, 0.07, "measured +27 %"},
  // TDF filter restarted from a fixed datum at the truth every 30 s, updated every epoch (all
  // updates, fixed or not).
  {"tdf.m8p.h",          "M8P run 1, 6 m",           "TDF H rms",               0.0063, 0.0081, "measured +29 %"},
  {"tdf.m8p.h95",        "M8P run 1, 6 m",           "TDF H p95",               0.0143, 0.020, "goal 0.02"},
  {"tdf.m8p.v",          "M8P run 1, 6 m",           "TDF V rms",               0.0072, 0.0093, "measured +29 %"},
  {"tdf.m8p.v95",        "M8P run 1, 6 m",           "TDF V p95",               0.0154, 0.040, "goal 0.04"},
  // Unflagged cycles on one satellite: fixed epochs more than 10 cm off (counts; the goal is 0,
  // met by +1 cycle from the rough prior).
  {"tdf.m8p.cycle.far.carried", "M8P run 1, 6 m",    "+1 cycle, carried prior: far fixes", 10, 13, "measured +30 %, goal 0"},
  {"tdf.m8p.half.far",   "M8P run 1, 6 m",           "+0.5 cycle, rough prior: far fixes", 9, 11, "measured +22 %, goal 0"},
  {"tdf.m8p.half.far.carried", "M8P run 1, 6 m",     "+0.5 cycle, carried prior: far fixes", 4, 5, "measured +25 %, goal 0"},
  // Positions from truth-held integers (the fix checks' independent solve).
  {"fixchk.m8p.h95",     "M8P run 1, 6 m",           "truth-held integers H p95", 0.0208, 0.027, "measured +30 %"},
  {"fixchk.m8p.vdev95",  "M8P run 1, 6 m",           "truth-held integers V about its mean p95", 0.0202, 0.026, "measured +29 %"},
  {"fixchk.m8p.vmean",   "M8P run 1, 6 m",           "truth-held integers |V mean|", 0.0364, 0.047, "measured +29 %"},
  {"fixchk.m8p.rmsph50", "M8P run 1, 6 m",           "phase residual rms median", 0.0080, 0.0104, "measured +30 %"},
  {"fixchk.m8p.rmsph95", "M8P run 1, 6 m",           "phase residual rms p95",  0.0142, 0.0184, "measured +30 %"},
  // Final solutions of the RTK controller in the server's order (every status delivered).
  {"rtktc.m8p.h",        "M8P run 1, 6 m",           "controller final H rms",  1.759, 2.28, "measured +29 %"},
  {"rtktc.m8p.v",        "M8P run 1, 6 m",           "controller final V rms",  2.695, 3.50, "measured +29 %"},
  // Against the mean of the receiver's unrounded NAV-SOL positions over its fixed epochs.
  {"rtktc.m8p.navsol.h95", "M8P run 1, 6 m",         "controller H p95 after the first fix", 0.020, 0.030, "goal 0.03"},
  {"rtktc.walk.nonfix.h",  "M8P walk, GPS",          "non-fixed final H rms at the receiver's fixed epochs", 1.728, 2.24, "measured +30 %"},
  {"rtktc.walk.nonfix.h95", "M8P walk, GPS",          "non-fixed final H p95 at the receiver's fixed epochs", 3.403, 4.42, "measured +30 %"},
  {"rtktc.walk.nonfix.v",  "M8P walk, GPS",          "non-fixed final V rms at the receiver's fixed epochs", 1.914, 2.48, "measured +30 %"},
  {"rtktc.walk.float.h",   "M8P walk, GPS",          "filter 0 float H rms at the receiver's fixed epochs", 0.636, 0.82, "measured +29 %"},
  {"rtktc.walk.float.h95", "M8P walk, GPS",          "filter 0 float H p95 at the receiver's fixed epochs", 1.401, 1.82, "measured +30 %"},
  {"rtktc.walk.float.v",   "M8P walk, GPS",          "filter 0 float V rms at the receiver's fixed epochs", 1.755, 2.28, "measured +30 %"},
  {"rtktc.walk10.nonfix.h",  "M8P walk, GPS, 1 filter pass per 10 epochs", "non-fixed final H rms at the receiver's fixed epochs", 1.438, 1.86, "measured +29 %"},
  {"rtktc.walk10.nonfix.h95", "M8P walk, GPS, 1 filter pass per 10 epochs", "non-fixed final H p95 at the receiver's fixed epochs", 2.496, 3.24, "measured +30 %"},
  {"rtktc.walk10.nonfix.v",  "M8P walk, GPS, 1 filter pass per 10 epochs", "non-fixed final V rms at the receiver's fixed epochs", 1.977, 2.57, "measured +30 %"},
  {"rtktc.m8p.navsol.v95", "M8P run 1, 6 m",         "controller |V| p95 after the first fix", 0.024, 0.050, "goal 0.05"},
  // First static segment: the goal is the code-differential figure (H 0.36, V 0.75 m); with the
  // wide-lane passes fixing through their second context the first fix comes at 1 s and 34 of
  // 35 epochs are fixed (H rms 1.8 cm); the one code-differential epoch before it is 0.36 m off.
  {"rtktc.3034.h",       "5.4 km, first static",     "controller final H rms",  0.064, 0.082, "measured +28 %, goal 0.36"},
  {"rtktc.3034.v",       "5.4 km, first static",     "controller final V rms",  0.228, 0.295, "measured +29 %, goal 0.75"},
  // Last static segment (from 312 s, where the rover stops): the goal is 0.2 m, the fixed
  // solutions within 3 cm. Every epoch is fixed.
  {"rtktc.3034.spread",  "5.4 km, last static",      "controller final H rms about its mean", 0.0025, 0.0030, "measured +20 %, goal 0.2"},
  {"rtktc.3034.fixspread", "5.4 km, last static",    "controller fixed H max about the mean", 0.0064, 0.030, "goal 0.03"},
  // The fast state's solution (fast datum steps between filter updates) against the truth.
  {"fast.m8p.h95",       "M8P run 1, 6 m",           "fast H p95 between updates after the first fix", 0.019, 0.030, "goal 0.03"},
  {"fast.m8p.v95",       "M8P run 1, 6 m",           "fast V p95 between updates after the first fix", 0.053, 0.065, "measured +23 %, goal 0.05"},
  {"fast.m8p.navsol.h95", "M8P run 1, 6 m",          "fast H p95 between updates after the first fix, against NAV-SOL", 0.0187, 0.030, "goal 0.03"},
  {"fast.m8p.navsol.v95", "M8P run 1, 6 m",          "fast |V| p95 between updates after the first fix, against NAV-SOL", 0.0221, 0.050, "goal 0.05"},
  {"fast.m8p.navsol.out3", "M8P run 1, 6 m",         "share of those epochs beyond 3 reported sigma, against NAV-SOL", 0.002, 0.050, "goal 0.05"},
  {"fast.m8p.every.h",   "M8P run 1, 6 m",           "fast fixed H rms after 300 s, filters every epoch", 0.010, 0.013, "measured +30 %"},
  {"fast.m8p.every.h95", "M8P run 1, 6 m",           "fast fixed H p95 after 300 s, filters every epoch", 0.018, 0.030, "goal 0.03"},
  {"fast.m8p.every.v",   "M8P run 1, 6 m",           "fast fixed |V| rms after 300 s, filters every epoch", 0.035, 0.045, "measured +29 %"},
  {"fast.m8p.every.v95", "M8P run 1, 6 m",           "fast fixed |V| p95 after 300 s, filters every epoch", 0.049, 0.063, "measured +29 %"},
  {"fast.m8p.moved",     "M8P run 1, 6 m",           "H error after a kept-out moved datum, max", 0.045, 0.058, "measured +29 %"},
  {"fast.3034.first",    "5.4 km, first static",     "fixed fast 3-D error max", 0.036, 0.050, "goal 0.05"},
  {"fast.3034.spread",   "5.4 km, last static",      "fixed fast H max about its mean (from 312 s)", 0.0059, 0.020, "goal 0.02"},
  // Fixed solutions of the float filter with the fix step.
  {"fix.m8p.h95",        "M8P run 1, 6 m",           "fixed H p95",             0.0212, 0.025, "measured +18 %, goal 0.02"},
  {"fix.m8p.hmax",       "M8P run 1, 6 m",           "fixed H max",             0.0391, 0.10, "goal 0.10"},
  {"fix.m8p.v95",        "M8P run 1, 6 m",           "fixed |V| p95",           0.0592, 0.065, "measured +10 %"},
  {"fix.m8p.glonass.res", "M8P run 1 with GLW1 GLONASS", "GLONASS DD carrier residual rms, GPS carrier position, one reference value per arc", 0.0121, 0.015, "measured +24 %"},
  {"fix.m8p.gps.res",    "M8P run 1 with GLW1 GLONASS", "GPS DD carrier residual rms at the GPS carrier position", 0.0081, 0.0105, "measured +30 %"},
  // Fixed carrier residuals after 300 s per satellite pair at the NAV-SOL coordinate, with the
  // integers of the fixed solution (a wrong one leaves a pair mean of 19-21 cm).
  {"fix.m8p.pair.gps.mean", "M8P run 1 with GLW1 GLONASS", "GPS fixed DD carrier residual, largest pair mean", 0.0109, 0.014, "measured +28 %"},
  {"fix.m8p.pair.gps.rms", "M8P run 1 with GLW1 GLONASS", "GPS fixed DD carrier residual rms", 0.0111, 0.0144, "measured +30 %"},
  {"fix.m8p.pair.glo.mean", "M8P run 1 with GLW1 GLONASS", "GLONASS fixed DD carrier residual, largest pair mean", 0.0555, 0.072, "measured +30 %"},
  {"fix.m8p.pair.glo.rms", "M8P run 1 with GLW1 GLONASS", "GLONASS fixed DD carrier residual rms", 0.0255, 0.033, "measured +29 %"},
  {"fix.m8p.navsol.h95", "M8P run 1, 6 m",           "fixed H p95 against NAV-SOL", 0.0219, 0.025, "measured +14 %, goal 0.02"},
  {"fix.m8p.navsol.v95", "M8P run 1, 6 m",           "fixed |V| p95 against NAV-SOL", 0.0222, 0.0285, "measured +28 %"},
  {"fix.m8p.first",      "M8P run 1, 6 m",           "first fix, s from the start", 112, 145, "measured +29 %"},
  {"fix.m8p.inject.e",   "M8P run 1, 6 m",           "cycles added from 400 s: fixed 3-D error max (worst case)", 0.105, 0.12, "measured +14 %, goal 0.10"},
  {"fix.m8p.inject.h",   "M8P run 1, 6 m",           "cycles added from 400 s: fixed H error max (worst case)", 0.048, 0.050, "measured +4 %"},
  {"fix.m8p.prior50",    "M8P run 1, 6 m",           "prior H error p50, fixes feeding the histories", 0.035, 0.045, "measured +29 %"},
  {"fix.3034.first",     "5.4 km, first static",     "fixed 3-D error max",     0.036, 0.050, "goal 0.05"},
  {"fix.3034.spread",    "5.4 km, last static",      "fixed H max about its mean (from 312 s)", 0.0076, 0.020, "goal 0.02"},
  // TDF double differences at the known position minus the geometric change (sets 1-30 s apart,
  // pairs without a slip flag).
  {"tdfdd.m8p.rms",      "M8P 6 m static, GPS L1",   "TDF DD residual rms, all lags", 0.0070, 0.0090, "measured +29 %"},
  {"tdfdd.m8p.p95",      "M8P 6 m static, GPS L1",   "TDF DD residual p95, all lags", 0.0135, 0.0175, "measured +30 %"},
  {"tdfdd.m8p.lag",      "M8P 6 m static, GPS L1",   "TDF DD residual rms, worst of lags 1/5/10/20/30 s", 0.0084, 0.010, "measured +19 %"},
  {"tdfdd.m8p.lag95",    "M8P 6 m static, GPS L1",   "TDF DD residual p95, worst of lags 1/5/10/20/30 s", 0.0155, 0.020, "measured +29 %"},
  {"tdfdd.m8p.jumps",    "M8P 6 m static, GPS L1",   "TDF DD residuals above 5 cm, count", 127, 165, "measured +30 %"},
  {"tdfdd.3034.rms",     "5.4 km, first static",     "TDF DD residual rms, all lags (worse of L1, L2)", 0.0041, 0.0053, "measured +29 %"},
  {"tdfdd.3034.p95",     "5.4 km, first static",     "TDF DD residual p95, all lags (worse of L1, L2)", 0.0080, 0.0104, "measured +30 %"},
  // TDF displacements of the static rover between epochs 1-30 s apart.
  {"tdfd.m8p.short95",   "M8P 6 m static",           "|displacement| p95, 1 and 5 s apart", 0.0152, 0.0197, "measured +30 %"},
  {"tdfd.m8p.p95",       "M8P 6 m static",           "|displacement| p95, 1-30 s apart", 0.0205, 0.025, "measured +22 %"},
  {"tdfd.m8p.max",       "M8P 6 m static",           "|displacement| max, 1-30 s apart", 0.0876, 0.10, "goal 0.10"},
  // Comparison solution C of the datum steps after the first fixed datum.
  {"datum.m8p.h95",      "M8P run 1, 6 m",           "C H p95 after the first fix", 0.0232, 0.030, "goal 0.03"},
  {"datum.m8p.v95",      "M8P run 1, 6 m",           "C V p95 after the first fix", 0.0570, 0.074, "measured +30 %, goal 0.05"},
  {"datum.m8p.drift.h95", "M8P run 1, 6 m",          "C from its datum H p95",  0.0153, 0.0198, "measured +29 %"},
  {"datum.m8p.drift.v95", "M8P run 1, 6 m",          "C from its datum V p95",  0.0128, 0.0166, "measured +30 %"},
  // C against the mean of the receiver's unrounded NAV-SOL positions (the GGA mean is 3.9 cm high).
  {"datum.m8p.navsol.h95", "M8P run 1, 6 m",         "C H p95 after the first fix, against NAV-SOL", 0.0238, 0.030, "goal 0.03"},
  {"datum.m8p.navsol.v95", "M8P run 1, 6 m",         "C |V| p95 after the first fix, against NAV-SOL", 0.0196, 0.050, "goal 0.05"},
  {"datum.m8p.navsol.out", "M8P run 1, 6 m",         "share after the first fix beyond 3 cm H or 5 cm V, against NAV-SOL", 0.019, 0.050, "goal 0.05"},
  // Fast result with the inferred solution cleared, fixed epochs after the first fix.
  {"result.m8p.h95",     "M8P run 1, 6 m",           "fast result fixed H p95, no inferred solution", 0.0235, 0.030, "goal 0.03"},
  {"result.m8p.v95",     "M8P run 1, 6 m",           "fast result fixed V p95, no inferred solution", 0.0563, 0.070, "measured +24 %, goal 0.05"},
  // Rover-only propagation from a datum at the truth.
  {"rover.m8p.h1_95",    "M8P run 1, 6 m",           "rover-only 1 s H p95",    0.0061, 0.0079, "measured +30 %"},
  {"rover.m8p.v1_95",    "M8P run 1, 6 m",           "rover-only 1 s V p95",    0.0076, 0.0098, "measured +29 %"},
  {"rover.m8p.h1",       "M8P run 1, 6 m",           "rover-only 1 s H rms",    0.0037, 0.0048, "measured +30 %"},
  {"rover.m8p.h95",      "M8P run 1, 6 m",           "rover-only 1-30 s H p95", 0.0484, 0.0629, "measured +30 %"},
  {"rover.m8p.v95",      "M8P run 1, 6 m",           "rover-only 1-30 s V p95", 0.0489, 0.063, "measured +29 %"},
  {"rover.m8p.h",        "M8P run 1, 6 m",           "rover-only 1-30 s H rms", 0.0280, 0.036, "measured +29 %"},
  {"rover.m8p.v",        "M8P run 1, 6 m",           "rover-only 1-30 s V rms", 0.0275, 0.0355, "measured +29 %"},
  // Timing figures: they vary with the machine and its load, so the bounds are goals far above
  // the figure measured on the development machine.
  {"conv.3034.seconds",  "5.4 km rover RINEX",       "conversion to a schedule, s", 0.203, 10.0, "goal 10 (timing: 0.07-0.20 s, varies with the load)"},
  {"server.stop.seconds", "5.4 km set through the server", "stop while data flows, slowest of 20, s", 0.100, 4.0, "goal 4 (timing, varies with the load)"},
};
// clang-format on

// The bound of a figure; NaN (so that every comparison with it fails) for an unknown name.
inline double bound(const char *id) {
  for (const Figure &f : kFigures)
    if (strcmp(f.id, id) == 0) return f.bound;
  return NAN;
}

}  // namespace replay_figures
