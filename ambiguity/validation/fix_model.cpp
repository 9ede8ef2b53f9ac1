/*
 * Turns each ambiguity candidate's figures into a scored feature record and decides from the
 * scores whether one can be accepted. GetModel drives the scoring: raw values go into slots, are
 * normalised against divisors derived from a critical ratio, then averaged into summary scores.
 * Convert2ARData flattens the normalised values for the small network in RunARBP, while
 * ARmkByModel ranks the candidates by score. InitARModelRec or prepare_record must set the used
 * flags before GetModel runs. GetArAlterInfo overwrites the first eight AlterInfo entries, some of
 * which GetModel reads, so with a shared AlterInfo GetModel goes first.
 */
#include "ambiguity/validation/fix_model.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "ambiguity/validation/fix_model_detail.hpp"
#include "ambiguity/validation/fix_model_weights.hpp"

namespace orbilink::fixmodel {

// The first group's slots of the used-slot mean.
constexpr int kUsedSlots[] = {1, 2, 3, 4, 5, 6, 9, 10, 33};

namespace {

// AlterInfo quantities read by the features (smaller-is-better ones first).
enum Q : int {
  // Each number q addresses a pair of AlterInfo slots, the best value at 2q and the second best at
  // 2q + 1; qCmpa = 14 therefore reads slots 28 and 29.
  qRmsphw = 0, qRmsph = 1, qNormpa = 2, qMsavgnw = 3, qGfrms = 4, qRmsw = 6, qRmscode = 7, qNormpa2 = 8,
  qIfsig = 9, qIfrms = 10, qCmpa = 14, qCmpb = 15, qRmslisted = 16, qFr03 = 18, qFr25 = 19, qFr25b = 20,
  qSir = 22, qFr10 = 24, qFr10b = 25, qFr25ng = 26, qFr25bng = 27, qFr10ng = 28, qFr10bng = 29,
};

double best_of(const AlterInfo &a, int q) { return a.slot[2 * q].value; }
double second_of(const AlterInfo &a, int q) { return a.slot[2 * q + 1].value; }

// Stands in for a ratio whose denominator is not positive. In a slot with a divisor it lands
// beyond the last table edge, so a zero residual scores as high as possible.
constexpr double kNone = 999.0;
// A NaN denominator fails the comparison too and yields the fallback.
double ratio_or(double num, double den, double fallback) { return den > 0.0 ? num / den : fallback; }
double sq(double x) { return x * x; }
double cap1(double x) { return x < 1.0 ? x : 1.0; }

// DOP bin edges of the critical ratio: bin 0 below the first edge.
constexpr double kDopEdges[14] = {1.2, 1.5, 1.9, 2.4, 2.9, 3.5, 4.2, 5.0, 5.9, 6.9, 8.0, 10.0, 12.0, 15.0};

// A value equal to an edge belongs to the bin above it: 1.2 gives 1, 2.0 gives 3, and 15 or more
// gives 14. NaN gives 0.
int dop_bin(double d) {
  int b = 0;
  while (b < 14 && d >= kDopEdges[b]) b++;
  return b;
}

// Steps by one from 5 to 9, then by one for every two counts: 9 gives 5, 10 and 11 give 6, 29
// gives 15, and 30 or more gives 16.
int count_class(int n) {
  if (n < 5) return 0;
  if (n < 10) return n - 4;
  if (n < 30) return 6 + (n - 10) / 2;
  return 16;
}

void set_raw(ARModelRec &r, int slot, double v) { r.slot[slot].value = v; }
// Group 2 numbers count from the group's own start, so the offset is added here and callers pass k
// alone.
void set_g2(ARModelRec &r, int k, double v) { r.slot[NVX_ARMODEL_GROUP2 + k].value = v; }

// Raw features of candidate c.
void raw_features(const ArContext &ctx, const AlterInfo &alt, const ArCand &cands0, const ArCand &c, double e,
                  double f, double g, double D, ARModelRec &r) {
  // Group 1: ratios of the second-best value to the candidate's (squared for the RMS values).
  set_raw(r, 0, ratio_or(second_of(alt, qNormpa), c.normpa, kNone));
  const int sq_q[5] = {qRmsphw, qRmsph, qIfsig, qIfrms, qGfrms};
  const float ArCand::*sq_m[5] = {&ArCand::rmsphw, &ArCand::rmsph, &ArCand::ifsig, &ArCand::ifrms, &ArCand::gfrms};
  // Squaring turns an RMS ratio into a variance ratio: 0.02 against 0.01 gives 4. The order of
  // sq_q and sq_m fixes which slot from 1 to 5 each pair fills.
  for (int i = 0; i < 5; i++) {
    const double den = c.*sq_m[i];
    set_raw(r, 1 + i, den > 0.0 ? sq(second_of(alt, sq_q[i]) / den) : kNone);
  }
  set_raw(r, 6, ratio_or(second_of(alt, qMsavgnw), c.msavgnw, kNone));
  set_raw(r, 7, ratio_or(second_of(alt, qNormpa2), c.normpa2, kNone));
  set_raw(r, 8, c.candratio);
  set_raw(r, 9, c.rmscode > 0.0f ? sq(second_of(alt, qRmscode) / c.rmscode) : kNone);
  set_raw(r, 10, c.rmslisted > 0.0f ? sq(second_of(alt, qRmslisted) / c.rmslisted) : kNone);
  struct Share {
    int q;
    float ArCand::*m;
  };
  const Share s1[6] = {{qFr25, &ArCand::fr25}, {qFr25b, &ArCand::fr25b}, {qFr03, &ArCand::fr03},
                       {qSir, &ArCand::sir},   {qFr10, &ArCand::fr10},   {qFr10b, &ArCand::fr10b}};
  // Counts belonging to the shares in s1, entry by entry; the two arrays must be reordered
  // together.
  const double n1[6] = {static_cast<double>(c.nambc), static_cast<double>(c.nambb),  static_cast<double>(c.navgnw),
                        static_cast<double>(c.nsir),  static_cast<double>(c.nambc), static_cast<double>(c.nambb)};
  for (int i = 0; i < 6; i++) {
    const double b = best_of(alt, s1[i].q), v = c.*s1[i].m;
    set_raw(r, 11 + i, ratio_or(v, b, 1.0));
    // The shortfall from the best share, expressed as a number of items and scaled so that 20
    // items reach 1: 0.9 against 0.7 over 20 items is 4 items, giving 0.2.
    set_raw(r, 17 + i, cap1((b - v) * n1[i] * 0.05));
  }
  const Share s2[4] = {{qFr25ng, &ArCand::fr25ng}, {qFr25bng, &ArCand::fr25bng}, {qFr10ng, &ArCand::fr10ng},
                       {qFr10bng, &ArCand::fr10bng}};
  const double n2[4] = {static_cast<double>(c.nambng), static_cast<double>(c.nambbng),
                        static_cast<double>(c.nambng), static_cast<double>(c.nambbng)};
  for (int i = 0; i < 4; i++) {
    const double b = best_of(alt, s2[i].q), v = c.*s2[i].m;
    set_raw(r, 23 + i, ratio_or(v, b, 1.0));
    set_raw(r, 27 + i, cap1((b - v) * n2[i] * 0.05));
  }
  set_raw(r, 31, ratio_or(second_of(alt, qCmpa), c.cmpa, kNone));
  set_raw(r, 32, ratio_or(second_of(alt, qCmpb), c.cmpb, kNone));
  set_raw(r, 33, ratio_or(second_of(alt, qRmsw), c.rmsw, kNone));

  // Group 2: the candidate's own values against fixed scales.
  set_g2(r, 5, c.gfrms > 0.0f ? sq(0.5 / c.gfrms) : kNone);
  set_g2(r, 6, ratio_or(e, c.msavgnw, kNone));
  set_g2(r, 9, c.rmscode > 0.0f ? sq(e / c.rmscode) : kNone);
  set_g2(r, 34, ratio_or(1.2, c.gfmax, kNone));
  // Multiplying the allowance by D accepts a larger difference when the geometry is weak.
  set_g2(r, 35, ratio_or(e * D, c.dfloat2b, kNone));
  set_g2(r, 36, ratio_or(0.25, c.ion4, kNone));
  set_g2(r, 37, ratio_or(f, c.ion95, kNone));
  set_g2(r, 38, ratio_or(0.5 * f, c.ionmed, kNone));
  const double good = static_cast<double>(c.nstrong) - c.nstrongbad;
  set_g2(r, 39, cap1(good / 15.0));
  // With no strong entries the result is 0, not kNone, so their absence earns no credit.
  set_g2(r, 40, ratio_or(good, c.nstrong, 0.0));
  // Here D sits in the denominator, so weak geometry demands smaller residuals: with D = 2 and an
  // RMS of 0.01 the ratio is 0.03 / 0.02 = 1.5.
  set_g2(r, 41, ratio_or(0.03, D * c.rmsphw, kNone));
  set_g2(r, 42, ratio_or(0.02, D * c.ifsig, kNone));
  set_g2(r, 43, ratio_or(0.015, D * c.rmslisted, kNone));
  set_g2(r, 44, ratio_or(0.03, D * c.rmsw, kNone));
  set_g2(r, 45, c.fr25);
  set_g2(r, 46, c.fr25b);
  set_g2(r, 47, c.fr03);
  set_g2(r, 48, cap1(c.fr25 * c.nambc / 16.0));
  set_g2(r, 49, cap1(c.fr25b * c.nambb / 8.0));
  set_g2(r, 50, cap1(c.fr03 * c.navgnw / 8.0));
  set_g2(r, 51, c.fr10);
  set_g2(r, 52, c.fr10b);
  set_g2(r, 53, cap1(c.fr10 * c.nambc / 6.0));
  set_g2(r, 54, cap1(c.fr10b * c.nambb / 6.0));
  set_g2(r, 55, c.fr25ng);
  set_g2(r, 56, c.fr25bng);
  set_g2(r, 57, c.fr10ng);
  set_g2(r, 58, c.fr10bng);
  // Full score up to D = 3, then falling: D = 6 gives 0.5. The test on D avoids dividing by zero.
  set_g2(r, 59, D > 0.0 ? cap1(3.0 / D) : 1.0);
  set_g2(r, 60, c.dfloat2a > 0.0f ? cap1(g / c.dfloat2a) : 1.0);
  set_g2(r, 61, cap1(ctx.nsel / 30.0));
  set_g2(r, 62, c.msavgnw > 0.0f ? cap1(0.01 * c.dfloat2b / c.msavgnw) : 1.0);
  set_g2(r, 63, c.rmslisted > 0.0f ? cap1(0.05 * c.rmsw / c.rmslisted) : 1.0);
  set_g2(r, 64, c.rmslisted > 0.0f ? cap1(0.05 * c.ifsig / c.rmslisted) : 1.0);
  // Five runs of three slots, one slot per axis. The float offsets are signed, hence fabs; cap1
  // limits only from above.
  for (int a = 0; a < 3; a++) {
    set_g2(r, 65 + a, cap1(0.1 * ctx.stdfloat[a]));
    set_g2(r, 68 + a, cap1(ctx.stdfix[a]));
    set_g2(r, 71 + a, cap1(ctx.stdfix2[a]));
    set_g2(r, 74 + a, cap1(0.1 * fabs(c.enufloat[a])));
    set_g2(r, 77 + a, cap1(0.1 * fabs(c.enufloat2[a])));
  }
  set_g2(r, 80, cap1(0.05 * c.npairs));
  set_g2(r, 81, c.pairok);
  set_g2(r, 82, c.skycells);
  set_g2(r, 83, c.skyaz);
  set_g2(r, 84, c.skyel);
  (void)cands0;
}

double nv(const ARModelRec &r, int slot) { return r.slot[slot].norm; }
double nv2(const ARModelRec &r, int k) { return r.slot[NVX_ARMODEL_GROUP2 + k].norm; }

// Reads norm values only, so normalise_listed must have run on the record. Later scores build on
// earlier ones through S, which makes the order of the assignments matter.
void summary_scores(const ArContext *companion, ARModelRec &r) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  int nused = 0;
  for (int s : kGroup1List) {
    s0 += nv(r, s);
    if (r.slot[s].used) {
      s1 += nv(r, s);
      nused++;
    }
  }
  for (int k : kGroup2List) s2 += nv2(r, k);
  auto S = [&r](int k) -> double & { return model_score(r, k); };
  S(0) = s0 / kGroup1Count;
  // Without used slots s1 is still 0, and the division is skipped.
  S(1) = nused > 0 ? s1 / nused : s1;
  S(2) = s2 / kGroup2Count;
  S(3) = (nv2(r, 36) + nv2(r, 37) + nv2(r, 38)) / 3.0;
  S(4) = (nv(r, 0) + nv(r, 6) + nv(r, 9) + nv2(r, 35)) / 4.0;
  S(5) = (S(3) + nv(r, 8)) / 2.0;
  S(6) = nv2(r, 41);
  // Keeps the largest of the four values, so one good ratio is enough for a high score.
  for (int k = 42; k <= 44; k++) S(6) = S(6) > nv2(r, k) ? S(6) : nv2(r, k);
  S(7) = (nv2(r, 39) + nv2(r, 40) + nv2(r, 45) + nv2(r, 46) + nv2(r, 48) + nv2(r, 49)) / 6.0;
  S(8) = (S(5) + S(4) + S(6) + S(7)) / 4.0;
  // Combines scores 4 to 7, which must already be final at this point.
  S(9) = (S(8) + (companion ? companion->psucc : 0.0f)) / 2.0;
  // A missing companion counts as probability 0 and so halves the score: 0.9 becomes 0.45.
  S(10) = (S(3) + nv(r, 8) + nv(r, 7)) / 3.0;
  S(11) = nv2(r, 47) > S(10) ? nv2(r, 47) : S(10);
}

}  // namespace

double getModelClass(int count, double dop, double *upper_edge) {
  const int b = dop_bin(dop);
  if (upper_edge) *upper_edge = b < 14 ? kDopEdges[b] : INFINITY;
  return 2.8 + 0.1 * b - 0.1 * count_class(count);
}

namespace {
// Upper edges 0.05 (j + 1) of the bins j = 0..98, formed as the bin definition forms them.
struct BinEdges {
  double e[99];
};
constexpr BinEdges bin_edges() {
  BinEdges b{};
  for (int j = 0; j < 99; j++) b.e[j] = 0.05 * (j + 1);
  return b;
}
constexpr BinEdges kBinEdges = bin_edges();
}  // namespace

// A step lookup without interpolation: z = 0.12 lies between the edges 0.10 and 0.15 and returns
// entry 2. Negative values share entry 0.
double normal_cdf_table(double z) {
  // The first j with z < 0.05 (j + 1), 99 when there is none (NaN included). Between the first
  // and the last edge, 20 z is within one of that bin; the edges, which increase, settle it.
  if (!(z < kBinEdges.e[98])) return kNormalCdf[99];
  if (z < kBinEdges.e[0]) return kNormalCdf[0];
  // The two returns above bound z, so the conversion to int cannot overflow.
  int j = static_cast<int>(z * 20.0);
  // Rounding in z * 20 may reach 99 just below the last edge, which would index past the edge
  // array.
  if (j > 98) j = 98;
  while (j > 0 && z < kBinEdges.e[j - 1]) j--;
  while (!(z < kBinEdges.e[j])) j++;
  return kNormalCdf[j];
}

// Maps a ratio to a score that is symmetric about 1: with b = 0.5, x = 2 gives z = 2 and its table
// entry, while x = 0.5 gives one minus that same entry. A divisor that is not positive, or is NaN,
// scores 0.
double normalise(double x, double b) {
  if (!(b > 0.0)) return 0.0;
  if (x > 1.0) return normal_cdf_table((x - 1.0) / b);
  // A ratio of zero or less has no usable reciprocal, so a huge z selects the last entry and the
  // lowest score. A NaN ratio ends at the same entry.
  const double z = x <= 0.0 ? 9999999999.0 / b : (1.0 / x - 1.0) / b;
  return 1.0 - normal_cdf_table(z);
}

namespace {
// Divisor of listed slot k of a group (index into the four divisors; -1: the raw value is copied).
constexpr int divisor_of(int k, int group) {
  if (k <= 10) return 0;
  if (group == 1 && k == 33) return 3;
  if (group == 2 && ((k >= 34 && k <= 38) || (k >= 41 && k <= 44))) return 0;
  return -1;
}
// The divisor of every position of the two input lists, formed once.
struct ListDivisors {
  // Entry i belongs to position i of the matching group list, not to slot number i.
  int8_t g1[kGroup1Count], g2[kGroup2Count];
};
constexpr ListDivisors list_divisors() {
  ListDivisors d{};
  for (int i = 0; i < kGroup1Count; i++) d.g1[i] = static_cast<int8_t>(divisor_of(kGroup1List[i], 1));
  for (int i = 0; i < kGroup2Count; i++) d.g2[i] = static_cast<int8_t>(divisor_of(kGroup2List[i], 2));
  return d;
}
constexpr ListDivisors kListDivisors = list_divisors();

// index and d run in parallel, and slots must point at the start of the group that index counts
// from.
void norm_listed(ARModelSlot *slots, const double divisors[4], const int *index, const int8_t *d, int n) {
  for (int i = 0; i < n; i++) {
    ARModelSlot &s = slots[index[i]];
    s.norm = d[i] < 0 ? s.value : normalise(s.value, divisors[d[i]]);
  }
}
}  // namespace

// Gives the same values as norm_listed but works out each divisor from the slot number, so it
// accepts an arbitrary index list. Slot numbers are relative to the start of the group.
void normModelSlots(ARModelSlot *slots, const double divisors[4], const int *index, int n, int group) {
  for (int i = 0; i < n; i++) {
    ARModelSlot &s = slots[index[i]];
    const int d = divisor_of(index[i], group);
    s.norm = d < 0 ? s.value : normalise(s.value, divisors[d]);
  }
}

void normalise_listed(ARModelRec &r, const double divisors[4]) {
  norm_listed(r.slot, divisors, kGroup1List, kListDivisors.g1, kGroup1Count);
  norm_listed(r.slot + NVX_ARMODEL_GROUP2, divisors, kGroup2List, kListDivisors.g2, kGroup2Count);
}

// Three hidden layers of 16 rectified units and a linear output layer. z holds unbounded values,
// not probabilities; RunARBP converts them.
void forward(const double *input, int n, double z[2]) {
  // Zero filling makes inputs beyond n contribute nothing to the first layer's sums.
  double a[NVX_ARMODEL_NINPUT] = {};
  for (int i = 0; i < n && i < NVX_ARMODEL_NINPUT; i++) a[i] = input[i];
  double h1[16], h2[16], h3[16];
  for (int j = 0; j < 16; j++) {
    double s = kB1[j];
    for (int i = 0; i < NVX_ARMODEL_NINPUT; i++) s += kW1[j][i] * a[i];
    h1[j] = s > 0.0 ? s : 0.0;
  }
  for (int j = 0; j < 16; j++) {
    double s = kB2[j];
    for (int i = 0; i < 16; i++) s += kW2[j][i] * h1[i];
    h2[j] = s > 0.0 ? s : 0.0;
  }
  for (int j = 0; j < 16; j++) {
    double s = kB3[j];
    for (int i = 0; i < 16; i++) s += kW3[j][i] * h2[i];
    h3[j] = s > 0.0 ? s : 0.0;
  }
  for (int o = 0; o < 2; o++) {
    double s = kB4[o];
    for (int i = 0; i < 16; i++) s += kW4[o][i] * h3[i];
    z[o] = s;
  }
}

// Lighter reset than InitARModelRec: it clears only the listed group 1 cells and the tail, so
// other contents of a reused record survive.
void prepare_record(ARModelRec &r) {
  for (int s : kGroup1List) memset(&r.slot[s].cell, 0, sizeof r.slot[s].cell);
  for (int s : kUsedSlots) r.slot[s].used = 1;
  memset(&r.tail, 0, sizeof r.tail);
  r.nused = static_cast<int32_t>(sizeof kUsedSlots / sizeof kUsedSlots[0]);
}

}  // namespace orbilink::fixmodel

using namespace orbilink::fixmodel;

extern "C" {

int InitARModelRec(ARModelRec *rec) {
  if (!rec) return 0;
  *rec = ARModelRec{};
  // summary_scores averages score 1 over the slots flagged here and counts the flags itself,
  // without reading nused.
  for (int s : kUsedSlots) rec->slot[s].used = 1;
  rec->nused = static_cast<int32_t>(sizeof kUsedSlots / sizeof kUsedSlots[0]);
  return 1;
}

int GetArmelementN(void) { return NVX_ARMODEL_NINPUT; }

// Fills recs[i] from cands[i] and skips null records. The return value is 1 even when the
// arguments give nothing to do, so it does not tell whether records were written.
int GetModel(const ArContext *ctx, const ArContext *companion, const fixopt *opt, const AlterInfo *alt,
             const ArCand *cands, ARModelRec **recs) {
  (void)opt;
  if (!ctx || !alt || !cands || !recs || ctx->ncand < 1) return 1;
  const double D = ctx->ardop;
  double b[4];
  const int counts[4] = {ctx->nsel, ctx->nother, companion ? companion->nother : 0, cands[0].nambc};
  // A third of the critical ratio's excess over 1, so a value exactly at the critical ratio gets z
  // = 3 in normalise. For 2.4 the divisor is 1.4 / 3, about 0.467.
  for (int j = 0; j < 4; j++) b[j] = (getModelClass(counts[j], D, nullptr) - 1.0) / 3.0;
  // Allowance that grows with the first candidate's count: 3 gives 0.5 and 8 gives 1.0. It is
  // shared by all candidates to keep them comparable.
  const double e = 0.5 + 0.1 * (static_cast<double>(cands[0].navgnw) - 3.0);
  const double f = 0.25 + 0.05 * (ctx->nsel - 3);
  // Both branches meet at 0.3 for D = 0.5, so there is no jump, and a D near zero cannot inflate
  // the limit.
  const double g = D > 0.5 ? 0.15 / D : 0.3;
  for (int i = 0; i < ctx->ncand; i++) {
    ARModelRec *r = recs[i];
    if (!r) continue;
    // These three steps depend on each other in this order: value, then norm, then scores.
    raw_features(*ctx, *alt, cands[0], cands[i], e, f, g, D, *r);
    normalise_listed(*r, b);
    summary_scores(companion, *r);
  }
  return 1;
}

// The order written here is the order of the network's input weights, so changing it or either
// list invalidates them. Returns the number of inputs written, for use as n in RunARBP; input must
// have room for them all.
int Convert2ARData(double *input, const ArContext *ctx, const ArContext *companion, const ARModelRec *rec) {
  if (!input || !ctx || !rec) return 0;
  int n = 0;
  for (int s : kGroup1List) input[n++] = rec->slot[s].norm;
  for (int k : kGroup2List) input[n++] = rec->slot[NVX_ARMODEL_GROUP2 + k].norm;
  input[n++] = ctx->psucc;
  input[n++] = companion ? companion->psucc : 0.0;
  // A constant zero that still occupies an input position and is included in the returned count.
  input[n++] = 0.0;
  return n;
}

// Returns 0 without touching out when it refuses. Fewer inputs than the network takes are allowed,
// since forward pads them.
int RunARBP(const double *input, int n, double *out, int nout) {
  if (!input || !out || n > NVX_ARMODEL_NINPUT || nout > NVX_ARMODEL_NINPUT || nout != 2) return 0;
  // An input that is not finite would be hidden by the first rectifier and give a confident
  // probability from nothing: refused like an unusable output.
  for (int i = 0; i < n; i++)
    if (!isfinite(input[i])) return 0;
  double z[2];
  forward(input, n < 0 ? 0 : n, z);
  // Softmax taken from the larger output, so that large outputs cannot overflow to inf / inf.
  const double m = z[0] > z[1] ? z[0] : z[1];
  // The larger exponent is always 0: outputs 1000 and 998 give 1 and 0.135, hence about 0.88 and
  // 0.12.
  const double e0 = exp(z[0] - m), e1 = exp(z[1] - m), sum = e0 + e1;
  if (!(sum > 0.0) || !isfinite(sum)) return 0;
  out[0] = e0 / sum;
  out[1] = e1 / sum;
  return 1;
}

// Rebuilds four best and second-best pairs over the candidates that have a record.
int GetArAlterInfo(const ArContext *ctx, AlterInfo *alt, ARModelRec **recs) {
  if (!ctx || !alt || !recs) return 1;
  for (int s = 0; s < 8; s++) alt->slot[s] = ArBestEntry{0.0f, 0, 0};
  // The last pair, slots 6 and 7, ranks by score 4 rather than 3; ARmkByModel depends on this.
  const int score_of_pair[4] = {0, 1, 2, 4};
  for (int i = 0; i < ctx->ncand; i++) {
    if (!recs[i]) continue;
    for (int p = 0; p < 4; p++)
      getvisubvi(&alt->slot[2 * p], &alt->slot[2 * p + 1], static_cast<uint8_t>(i), 1,
                 static_cast<float>(model_score(*recs[i], score_of_pair[p])));
  }
  return 1;
}

// Accepts the leader by score 4 only if it is high, clearly ahead and backed by score 5. On a 0
// return, isel and fixcode are left unchanged.
int ARmkByModel(ArContext *ctx, const void *unused1, const void *unused2, const void *unused3, const void *unused4,
                ARModelRec **recs, int32_t *isel) {
  (void)unused1, (void)unused2, (void)unused3, (void)unused4;
  if (!ctx || !recs || !isel || ctx->ncand < 1) return 0;
  // Only slots 6 and 7 are read below, and a local copy leaves the caller's rankings alone.
  AlterInfo a;
  GetArAlterInfo(ctx, &a, recs);
  const int j = a.slot[6].index;
  // Index 0 remains from the reset when no candidate has a record, so the record is checked before
  // use.
  if (j >= ctx->ncand || !recs[j]) return 0;
  const double s4 = model_score(*recs[j], 4);
  // A leader at 0.95 passes the margin over a second at 0.40 but not over one at 0.50.
  if (s4 > 0.9 && s4 - a.slot[7].value > 0.5 && model_score(*recs[j], 5) > 0.9) {
    *isel = j;
    ctx->fixcode = 90;
    return 1;
  }
  return 0;
}

}  // extern "C"
