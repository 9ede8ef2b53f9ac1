// Internals of the fix-probability model shared by its sources and tests: the slot lists the
// normaliser and the input packer walk, the normal-distribution table, the critical ratio and
// the network's forward pass.
#pragma once

#include "ambiguity/validation/fix_model.h"

namespace orbilink::fixmodel {

// Group-1 slots in input order (inputs 0..31).
inline constexpr int kGroup1List[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 33, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
};
inline constexpr int kGroup1Count = 32;
// Group-2 features (slot 85 + k) in input order (inputs 32..85).
inline constexpr int kGroup2List[] = {
    6, 5, 34, 9, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
    47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
    63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78,
    79, 80, 81, 82, 83, 84,
};
inline constexpr int kGroup2Count = 54;
static_assert(sizeof(kGroup1List) / sizeof(int) == kGroup1Count && sizeof(kGroup2List) / sizeof(int) == kGroup2Count);

// Standard normal distribution function at 0.05 j, j = 0..99, to six decimals.
inline constexpr double kNormalCdf[100] = {
    0.500000, 0.519939, 0.539828, 0.559618, 0.579260, 0.598706, 0.617911, 0.636831,
    0.655422, 0.673645, 0.691462, 0.708840, 0.725747, 0.742154, 0.758036, 0.773373,
    0.788145, 0.802337, 0.815940, 0.828944, 0.841345, 0.853141, 0.864334, 0.874928,
    0.884930, 0.894350, 0.903200, 0.911492, 0.919243, 0.926471, 0.933193, 0.939429,
    0.945201, 0.950529, 0.955435, 0.959941, 0.964070, 0.967843, 0.971283, 0.974412,
    0.977250, 0.979818, 0.982136, 0.984222, 0.986097, 0.987776, 0.989276, 0.990613,
    0.991802, 0.992857, 0.993790, 0.994614, 0.995339, 0.995975, 0.996533, 0.997020,
    0.997445, 0.997814, 0.998134, 0.998411, 0.998650, 0.998856, 0.999032, 0.999184,
    0.999313, 0.999423, 0.999517, 0.999596, 0.999663, 0.999720, 0.999767, 0.999807,
    0.999841, 0.999869, 0.999892, 0.999912, 0.999928, 0.999941, 0.999952, 0.999961,
    0.999968, 0.999974, 0.999979, 0.999983, 0.999987, 0.999989, 0.999991, 0.999993,
    0.999995, 0.999996, 0.999997, 0.999997, 0.999998, 0.999998, 0.999999, 0.999999,
    0.999999, 0.999999, 1.000000, 1.000000,
};

// Summary score k (0..11): slot 170 + k / 3, its value, normalised value or third double.
inline double &model_score(ARModelRec &r, int k) {
  ARModelSlot &s = r.slot[NVX_ARMODEL_NSLOT + k / 3];
  return k % 3 == 0 ? s.value : (k % 3 == 1 ? s.norm : s.cell);
}
inline double model_score(const ARModelRec &r, int k) { return model_score(const_cast<ARModelRec &>(r), k); }

// Critical ratio R(count, dop) = 2.8 + 0.1 bin(dop) - 0.1 class(count); the upper edge of the
// DOP bin (infinity for the last) when asked.
double getModelClass(int count, double dop, double *upper_edge);
// The tabled distribution function: the entry of the first bin of width 0.05 holding z.
double normal_cdf_table(double z);
// Normalised value of raw value x with divisor b (0 for a non-positive divisor).
double normalise(double x, double b);
// Normalises the listed slots of one group (1 or 2; slots relative to the group's first).
void normModelSlots(ARModelSlot *slots, const double divisors[4], const int *index, int n, int group);
// Both groups' listed slots of a record, as normModelSlots on the two input lists.
void normalise_listed(ARModelRec &r, const double divisors[4]);
// A record for GetModel without zeroing all of it: GetModel writes every raw value, normalised
// value and score it reads, so only what it reads first is set, as InitARModelRec sets it (the
// used flags of the first group's listed slots) with the count.
void prepare_record(ARModelRec &r);
// The two linear outputs of the network for n inputs (zeros beyond n).
void forward(const double *input, int n, double z[2]);

}  // namespace orbilink::fixmodel
