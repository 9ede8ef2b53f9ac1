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
  // Prior position of the float filter (the library's prior step on a copy of the filter).
  {"prior.m8p.h",        "M8P run 1, 6 m",           "prior H rms",             2.435, 3.15, "measured +29 %"},
  {"prior.m8p.h95",      "M8P run 1, 6 m",           "prior H p95",             3.85, 4.95, "measured +29 %"},
  {"prior.m8p.v",        "M8P run 1, 6 m",           "prior V rms",             3.35, 4.35, "measured +30 %"},
  {"prior.m8p.fused.h",  "M8P run 1, 6 m",           "fused sources H rms",     0.433, 0.56, "measured +29 %"},
  {"prior.m8p.fused.v",  "M8P run 1, 6 m",           "fused sources V rms",     0.525, 0.68, "measured +30 %"},
  {"prior.m8p.fused300.h", "M8P run 1, 6 m",         "fused sources H rms after 300 s", 0.199, 0.257, "measured +29 %"},
  {"prior.m8p.fused300.v", "M8P run 1, 6 m",         "fused sources V rms after 300 s", 0.279, 0.36, "measured +29 %"},
  // Double differences at the truth.
  {"diff.m8p.arcphase",  "M8P run 1, 6 m",           "DD phase L1 from arc start rms", 0.0104, 0.0135, "measured +30 %"},
  {"diff.m8p.arcphase95", "M8P run 1, 6 m",          "DD phase L1 from arc start p95", 0.0212, 0.0275, "measured +30 %"},
  {"diff.m8p.code",      "M8P run 1, 6 m",           "DD code L1 rms",          3.668, 4.75, "measured +29 %"},
  // Float solutions.
  {"float.m8p.h300",     "M8P run 1, 6 m",           "float H max after 300 s", 0.355, 0.46, "measured +30 %"},
  {"float.m8p.h900",     "M8P run 1, 6 m",           "float H max after 900 s", 0.083, 0.107, "measured +29 %"},
  {"float.m8p.v900",     "M8P run 1, 6 m",           "float V rms after 900 s", 0.129, 0.167, "measured +29 %"},
  {"float.3034.h",       "5.4 km, first static",     "float H rms",             0.130, 0.165, "measured +27 %"},
  {"float.3034.v",       "5.4 km, first static",     "float V rms",             0.126, 0.16, "measured +27 %"},
  {"float.3034.spread",  "5.4 km, last static",      "float H max about its mean", 0.150, 0.19, "measured +27 %"},
  {"float.3034.laps",    "5.4 km, laps",             "float step minus phase displacement max", 0.055, 0.07, "measured +27 %"},
  // Final solutions of the RTK controller in the server's order (every status delivered).
  {"rtktc.m8p.h",        "M8P run 1, 6 m",           "controller final H rms",  1.759, 2.28, "measured +29 %"},
  {"rtktc.m8p.v",        "M8P run 1, 6 m",           "controller final V rms",  2.695, 3.50, "measured +29 %"},
  // First static segment: the goal is the code-differential figure (H 0.36, V 0.75 m); with the
  // code double differences in the float update the first fix comes at 6 s and the 5 float
  // epochs before it are H rms 0.22 m.
  {"rtktc.3034.h",       "5.4 km, first static",     "controller final H rms",  0.105, 0.136, "measured +30 %, goal 0.36"},
  {"rtktc.3034.v",       "5.4 km, first static",     "controller final V rms",  0.262, 0.34, "measured +30 %, goal 0.75"},
  // Last static segment: the goal is 0.2 m (fixed within 3 cm). Every epoch is fixed; the last 7
  // of 50 sit 0.28 m from the others (0.026 m before the float update took code rows).
  {"rtktc.3034.spread",  "5.4 km, last static",      "controller final H rms about its mean", 0.099, 0.128, "measured +29 %, goal 0.2"},
};
// clang-format on

// The bound of a figure; NaN (so that every comparison with it fails) for an unknown name.
inline double bound(const char *id) {
  for (const Figure &f : kFigures)
    if (strcmp(f.id, id) == 0) return f.bound;
  return NAN;
}

}  // namespace replay_figures
