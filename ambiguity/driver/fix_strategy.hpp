// The strategy record's switches and limits of the fix step under their own names.
#pragma once

#include "base/records/strategy.h"

namespace orbilink::fixstep {

// Screening of the float ambiguities.
struct Screening {
  bool lockchk;
  int minlockcnt;
  bool ambvalchk;
  double maxambval;        // cycles
  bool snrelechk;
  int minsnrhighele;       // dB-Hz
  double highele;          // degrees
  bool phresidchk, coderesidchk;
  double maxcoderesid;     // m
  bool snrscreen;
  int snrscreenlow, snrscreenhigh, snrscreensats;
  int gloexclsats;
  bool freqvalchk;
  double maxfreqval;       // m
};

inline Screening screening(const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return Screening{s.gotofix_1 != 0, s.gotofix_2,       s.gotofix_3 != 0, s.gotofix_4,  s.gotofix_5 != 0,
                   s.gotofix_6,      s.gotofix_7,       s.gotofix_8 != 0, s.gotofix_9 != 0, s.gotofix_10,
                   s.gotofix_11 != 0, s.gotofix_12,     s.gotofix_13,     s.gotofix_14, s.gotofix_15,
                   s.gotofix_17 != 0, s.gotofix_18};
}

// AR-DOP gate of a four-ambiguity selection.
inline double maxardop(const GnssUltimateStrategyRec &s = GnssUltimateStrategy) { return s.gotofix_16; }

// One reduction strategy: ambiguities kept when the tried list is nearly full (strategies 2 and
// 3), selection size and ratio below which `drop` are left out at once.
struct Reduction {
  int keep;
  int minamb;
  int drop;
  double ratio;
};

inline Reduction reduction(int stg, const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  switch (stg) {
    case 0: return Reduction{0, s.fixstg_2, s.fixstg_3, s.fixstg_1};
    case 1: return Reduction{0, s.fixstg_5, s.fixstg_6, s.fixstg_4};
    case 2: return Reduction{s.fixstg_7, s.fixstg_9, s.fixstg_10, s.fixstg_8};
    default: return Reduction{s.fixstg_11, s.fixstg_13, s.fixstg_14, s.fixstg_12};
  }
}

// Switches of the once-a-second driver per filter. The record holds each pair as the other
// filters' switch first, then filter 0's.
inline bool fastcmp(int id, const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return (id == 0 ? s.relfix_2 : s.relfix_1) != 0;
}
inline bool predchk(int id, const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return (id == 0 ? s.relfix_4 : s.relfix_3) != 0;
}

}  // namespace orbilink::fixstep
