// Combination and ambiguity numbering: bounds tests and small pair tables, then the one BeiDou
// override per family.
#include "base/models/combinations.h"
#include "base/records/dd_groups.hpp"

namespace {

constexpr int kSysCmp = 32;

struct Pair {
  int f1, f2;
};

// Family tables, indexed by pair index.
constexpr Pair kIfPairs[8] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
// Order within a pair matters: iono pair 2 is (1,2) where the MW/NW table has (2,1), so the two
// tables are not interchangeable.
constexpr Pair kIonoPairs[5] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {0, 4}};
constexpr Pair kMwPairs[5] = {{0, 1}, {0, 2}, {2, 1}, {0, 3}, {0, 4}};

// The BeiDou replacements: IF pair indices 2 and 6, iono pair 3, MW/NW pair 3.
constexpr Pair kCmpIf = {3, 2};
constexpr Pair kCmpIono = {2, 3};
constexpr Pair kCmpMw = {3, 2};
constexpr int kCmpIonoK = 3, kCmpMwK = 3;

// The families sit end to end, 14 + 7 = 21, 22 + 4 = 26 and 27 + 4 = 31, so lengthening a pair
// table would run into the next family's types.
constexpr int kTypeIf = 14, kTypeIono = 22, kTypeMw = 27;
// Ambiguity types are a separate numbering: 14..18 here are wide-lane states, while the same
// numbers as combination types are ionosphere-free pairs.
constexpr int kAmbN = 9, kAmbNw = 14;

// Wide-lane ambiguity types 14..18 -> MW/NW pair index.
constexpr int kAmbNwPair[5] = {0, 2, 1, 3, 4};

// The IF table repeats its four pairs at 4..7, so the override must hit both places where (0,3)
// stands.
bool cmp_if_pair(int k) { return k == 2 || k == 6; }

// Writes the pair (or -1, -1) and returns `result`.
int put(int result, Pair p, int *f1, int *f2) {
  if (f1) *f1 = p.f1;
  if (f2) *f2 = p.f2;
  return result;
}

int fail(int *f1, int *f2) { return put(-1, Pair{-1, -1}, f1, f2); }

// Returns k itself, not a type: callers starting from an index add the family base through offset,
// callers starting from a type subtract it first. A type below the family gives a negative k and
// fails here, before the table is read.
int if_by_index(int sys, int k, int *f1, int *f2) {
  if (k < 0 || k > 7) return fail(f1, f2);
  const Pair p = sys == kSysCmp && cmp_if_pair(k) ? kCmpIf : kIfPairs[k];
  return put(k, p, f1, f2);
}

int iono_by_index(int sys, int k, int *f1, int *f2) {
  if (k < 0 || k > 4) return fail(f1, f2);
  const Pair p = sys == kSysCmp && k == kCmpIonoK ? kCmpIono : kIonoPairs[k];
  return put(k, p, f1, f2);
}

int mw_by_index(int sys, int k, int *f1, int *f2) {
  if (k < 0 || k > 4) return fail(f1, f2);
  // For k = 3 BeiDou gets (3,2) where the other systems get (0,3).
  const Pair p = sys == kSysCmp && k == kCmpMwK ? kCmpMw : kMwPairs[k];
  return put(k, p, f1, f2);
}

// Type of an index result (-1 passes through).
int offset(int k, int base) { return k < 0 ? -1 : base + k; }

}  // namespace

extern "C" {

int SYSTBL(int index) { return orbilink::group_sys(index); }

int geteq_pure(int index) {
  if (index < 0) return -1;
  // Codes start at 7, so index 5 gives 7 and 9 gives 11; the remainder keeps larger indices within
  // 7..11, as 12 gives 9.
  return index < 5 ? index : 7 + index % 5;
}

int getf_bypureobstype(int type) {
  static constexpr int kObsIndex[14] = {0, 1, 2, 3, 4, 5, 6, 5, 6, 7, 8, 9, 10, 11};
  return type >= 0 && type < 14 ? kObsIndex[type] : -1;
}

int geteq_if(int sys, int k, int *f1, int *f2) { return offset(if_by_index(sys, k, f1, f2), kTypeIf); }

int getf_if(int sys, int type, int *f1, int *f2) { return if_by_index(sys, type - kTypeIf, f1, f2); }

int getnw_index_if(int type) {
  // The MW/NW table holds (2,1) at index 2, so IF pair 2, (0,3), maps to 3. BeiDou needs no case
  // of its own, as both entries become (3,2).
  static constexpr int kNw[8] = {0, 1, 3, 4, 0, 1, 3, 4};
  const int k = type - kTypeIf;
  return k >= 0 && k < 8 ? kNw[k] : -1;
}

int getpuref_bysepf_if(int sys, int f1, int f2) {
  if (sys == kSysCmp && f1 == kCmpIf.f1 && f2 == kCmpIf.f2) return 2;
  // Four entries suffice because the second half repeats them; the result is thus 0..3, and a
  // swapped pair such as (1,0) gives -1.
  for (int k = 0; k < 4; k++) {
    if (f1 == kIfPairs[k].f1 && f2 == kIfPairs[k].f2) return k;
  }
  return -1;
}

int geteq_iono(int sys, int k, int *f1, int *f2) {
  return offset(iono_by_index(sys, k, f1, f2), kTypeIono);
}

int getf_iono(int sys, int type, int *f1, int *f2) {
  return iono_by_index(sys, type - kTypeIono, f1, f2);
}

int geteq_iono_byamb(int ambtype) {
  // Swaps 23 and 24 just as kAmbNwPair swaps 1 and 2: ambiguity 15 is wide-lane (2,1) and gets
  // type 24, iono pair (1,2).
  static constexpr int kIono[5] = {22, 24, 23, 25, 26};
  const int k = ambtype - kAmbNw;
  return k >= 0 && k < 5 ? kIono[k] : -1;
}

int geteq_mw(int sys, int k, int *f1, int *f2) { return offset(mw_by_index(sys, k, f1, f2), kTypeMw); }

int geteq_nw(int sys, int k, int *f1, int *f2) { return geteq_mw(sys, k, f1, f2); }

int geteq_mw_f1_f2(int sys, int type, int *f1, int *f2) {
  return mw_by_index(sys, type - kTypeMw, f1, f2);
}

int geteq_nw_f1_f2(int sys, int type, int *f1, int *f2) { return geteq_mw_f1_f2(sys, type, f1, f2); }

int getamb_n_f(int ambtype) {
  const int f = ambtype - kAmbN;
  return f >= 0 && f < 5 ? f : -1;
}

int getamb_nw_f1_f2(int sys, int ambtype, int *f1, int *f2) {
  const int j = ambtype - kAmbNw;
  if (j < 0 || j >= 5) return fail(f1, f2);
  return mw_by_index(sys, kAmbNwPair[j], f1, f2);
}

int getfatherambtype(int ambtype) {
  if (getamb_n_f(ambtype) >= 0) return 1;
  // Must precede the range test below, which also covers 15 and would return 2.
  if (ambtype == 15) return 3;
  return ambtype >= kAmbNw && ambtype <= 18 ? 2 : 0;
}

int geteq_fix(int index) { return index >= 0 && index < 6 ? 1 << index : -1; }

int geteq_fixindex(int bit) {
  for (int i = 0; i < 6; i++) {
    // Only the low eight bits count, and exactly one of bits 0..5 must be set: 0x104 gives 2,
    // while 3 or 0 gives -1.
    if ((bit & 0xFF) == (1 << i)) return i;
  }
  return -1;
}

}  // extern "C"
