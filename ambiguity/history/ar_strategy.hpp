// The fix validators' tuning in the strategy record under the names the validators use: the
// 47 rule switches `arsw` and the three ratio-level blocks of `getratiolevel` (families 3, 2
// and 1, in that record order). The record stores them as `arrule_1..43` and `ratio_1..118`;
// the tables below are the one place that maps them (switches 19..22 have no member).
#pragma once

#include <stdint.h>

#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"

namespace orbilink {

inline constexpr int kArSwitchCount = 47;

// The byte of switch i of the fix validators, or null for switches without a member.
inline uint8_t *ar_switch_byte(int i, GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  uint8_t *lo[19] = {&s.arrule_1,  &s.arrule_2,  &s.arrule_3,  &s.arrule_4,  &s.arrule_5,
                     &s.arrule_6,  &s.arrule_7,  &s.arrule_8,  &s.arrule_9,  &s.arrule_10,
                     &s.arrule_11, &s.arrule_12, &s.arrule_13, &s.arrule_14, &s.arrule_15,
                     &s.arrule_16, &s.arrule_17, &s.arrule_18, &s.arrule_19};
  uint8_t *hi[24] = {&s.arrule_20, &s.arrule_21, &s.arrule_22, &s.arrule_23, &s.arrule_24,
                     &s.arrule_25, &s.arrule_26, &s.arrule_27, &s.arrule_28, &s.arrule_29,
                     &s.arrule_30, &s.arrule_31, &s.arrule_32, &s.arrule_33, &s.arrule_34,
                     &s.arrule_35, &s.arrule_36, &s.arrule_37, &s.arrule_38, &s.arrule_39,
                     &s.arrule_40, &s.arrule_41, &ar_bds_band_order(s), &s.arrule_43};
  if (i >= 0 && i <= 18) return lo[i];
  if (i >= 23 && i <= 46) return hi[i - 23];
  return nullptr;
}

// Switch i of the fix validators; switches without a member read as on (their default).
inline uint8_t ar_switch(int i, const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  const uint8_t *b = ar_switch_byte(i, const_cast<GnssUltimateStrategyRec &>(s));
  if (b) return *b;
  return (i >= 19 && i <= 22) ? 1 : 0;
}

// Family 3 ratio-level block.
struct RatioLevelC {
  float a, b;
  uint8_t m0;
  uint8_t cnt[3];
  float r0;
  float d, f, g;
  float sub[3];
  float lev[3];
  float floor;
};

// Family 2 ratio-level block (candidate score, secondary score from the search ratio).
struct RatioLevelW {
  float a, b;
  uint8_t m0;
  uint8_t cnt[4];
  uint8_t nmin[4];
  float d, f, g;
  float sub[4];
  float r0, fmin, fhist, rsec, hr0;
  float rlev[2];
  float fsum;
  float ha, hb;
  uint8_t hm0;
  uint8_t hcnt[3];
  float hsub[3];
  float hd, hf, hg;
  float hthr[4];
  float hval[4];
  float bonus[5];
  float lev[4];
  float slev[4];
  float floor;
  uint8_t hmin;
  float ulen;
};

// Family 1 ratio-level block.
struct RatioLevelN {
  float a, b;
  uint8_t m0;
  uint8_t cnt[4];
  uint8_t nmin[4];
  float r0, rmin, rhist;
  float d, f, g;
  float sub[4];
  float bonus[5];
  float lev[6];
  float slev[4];
  float floor;
  uint8_t hmin;
  float ulen;
};

inline RatioLevelC ratio_level_c(const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return {s.ratio_1,  s.ratio_2,  s.ratio_3, {s.ratio_4, s.ratio_5, s.ratio_6}, s.ratio_7,
          s.ratio_8,  s.ratio_9,  s.ratio_10, {s.ratio_11, s.ratio_12, s.ratio_13},
          {s.ratio_14, s.ratio_15, s.ratio_16}, s.ratio_17};
}

inline RatioLevelW ratio_level_w(const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return {s.ratio_18, s.ratio_19, s.ratio_20,
          {s.ratio_21, s.ratio_22, s.ratio_23, s.ratio_24},
          {s.ratio_25, s.ratio_26, s.ratio_27, s.ratio_28},
          s.ratio_29, s.ratio_30, s.ratio_31,
          {s.ratio_32, s.ratio_33, s.ratio_34, s.ratio_35},
          s.ratio_36, s.ratio_37, s.ratio_38, s.ratio_39, s.ratio_40,
          {s.ratio_41, s.ratio_42},
          s.ratio_43,
          s.ratio_44, s.ratio_45,
          s.ratio_46,
          {s.ratio_47, s.ratio_48, s.ratio_49},
          {s.ratio_50, s.ratio_51, s.ratio_52},
          s.ratio_53, s.ratio_54, s.ratio_55,
          {s.ratio_56, s.ratio_57, s.ratio_58, s.ratio_59},
          {s.ratio_60, s.ratio_61, s.ratio_62, s.ratio_63},
          {s.ratio_64, s.ratio_65, s.ratio_66, s.ratio_67, s.ratio_68},
          {s.ratio_69, s.ratio_70, s.ratio_71, s.ratio_72},
          {s.ratio_73, s.ratio_74, s.ratio_75, s.ratio_76},
          s.ratio_77, s.ratio_78, s.ratio_79};
}

inline RatioLevelN ratio_level_n(const GnssUltimateStrategyRec &s = GnssUltimateStrategy) {
  return {s.ratio_80, s.ratio_81, s.ratio_82,
          {s.ratio_83, s.ratio_84, s.ratio_85, s.ratio_86},
          {s.ratio_87, s.ratio_88, s.ratio_89, s.ratio_90},
          s.ratio_91, s.ratio_92, s.ratio_93,
          s.ratio_94, s.ratio_95, s.ratio_96,
          {s.ratio_97, s.ratio_98, s.ratio_99, s.ratio_100},
          {s.ratio_101, s.ratio_102, s.ratio_103, s.ratio_104, s.ratio_105},
          {s.ratio_106, s.ratio_107, s.ratio_108, s.ratio_109, s.ratio_110, s.ratio_111},
          {s.ratio_112, s.ratio_113, s.ratio_114, s.ratio_115},
          s.ratio_116, s.ratio_117, s.ratio_118};
}

}  // namespace orbilink
