/*
 * Judges one integer candidate by a numbered test from figures worked out beforehand, and changes
 * none of its inputs. The entry point checks its arguments, then binds them into a Chk that lasts
 * for the one call. run() picks the test by number: short ones are expressions in its switch,
 * longer ones are functions taking the Chk. The table is read in pairs, an even slot for the best
 * candidate on a figure and the next odd slot for the second best. Many tests are a negated list
 * of bad signs, so they fail only when those signs occur together.
 */
#include "ambiguity/checks/plausibility.h"

#include <math.h>

#include <algorithm>

#include "orbit/spp/spp.h"

namespace {

// What one test reads: the context, the candidate k (c), candidate 0 (c0) and the table.
struct Chk {
  const ArContext &x;
  const ArContext *x2;
  const AlterInfo &t;
  const ArCand *all;
  int n;  // candidates
  int k;
  const ArCand &c;
  const ArCand &c0;

  double best(int s) const { return t.slot[s].value; }
  int ib(int s) const { return t.slot[s].index; }
  // The second best is within `factor` of the best.
  bool ratio(int s, double factor) const { return best(s) > 0.0 && best(s + 1) / best(s) <= factor; }
  // Turns a share of n into a whole number, rounding halves up. Given a difference of shares, a
  // result above 0 means a lead worth at least half an item: 0.06 of 10 gives 1, 0.04 of 10 gives
  // 0.
  static int count(double share, int n) { return static_cast<int>(floor(share * n + 0.5)); }
  int good() const { return c.nstrong - c.nstrongbad; }
  // The clamp keeps callers that pass nsel - 4 or nambc - 4 inside the table: a negative index
  // reads entry 0, one above 29 the last entry used.
  double chisq(int i) const { return chisqr005[std::clamp(i, 0, 29)]; }
};

int test1(const Chk &q) {
  const ArCand &c = q.c;
  if (c.rmscode < 0.6) return 1;
  if (c.fr25 > 0.999 && q.k == q.ib(12)) return 1;
  // The best of slot 38 need not also lead slot 12 if its fr25 beats the second best by more than
  // 0.1.
  return (q.k == q.ib(12) && q.k == q.ib(38)) ||
         (q.k != q.ib(12) && q.k == q.ib(38) && c.fr25 > q.best(39) + 0.1);
}

int test2(const Chk &q) {
  const ArCand &c = q.c;
  const int d = c.nambc - q.x.nsel;
  // With no surplus of nambc over nsel there is nothing to test, and the index d - 1 below would
  // be negative.
  if (d < 1 || c.rmslisted <= 1e-6) return 1;
  const double D = q.x.armode == 2 ? c.ifsig : c.rmslisted;
  const double r = c.rmsw / D;
  return r * r <= chisqr005[std::min(d, 30) - 1];
}

int test3(const Chk &q) {
  if (q.x.psucc < 0.95) return 0;
  // The limit rises by 0.1 per ambiguity and stops at 0.5: nsel 6 gives 0.3, nsel 8 and above 0.5.
  // One candidate over it, whichever it is, fails the test.
  const double E = std::min(0.1 * (q.x.nsel - 4) + 0.1, 0.5);
  for (int j = 0; j < q.n; j++)
    if (q.all[j].dfloat2b > E) return 0;
  return 1;
}

int test4(const Chk &q) {
  if (q.c.ion4 < 0.25) return 1;
  // Passes only the best of slot 16, and only if the second best is more than 3 times its value.
  // ratio() is false for a best value of 0 or less, so that passes too.
  return !(q.k != q.ib(16) || q.ratio(16, 3.0));
}

int test5(const Chk &q) {
  const ArCand &c = q.c;
  if (!(q.k == q.ib(44) && q.k == q.ib(8) && Chk::count(c.sir - q.best(45), c.nsir) > 0)) return 0;
  if (q.k == q.ib(6) || c.fr25 > 0.999) return 1;
  // Last way to pass: a clear candratio and small gfmax, provided no rival comes near on both
  // figures at once.
  if (c.candratio > 3 && c.gfmax < 1) {
    for (int j = 0; j < q.n; j++)
      if (j != q.k && q.all[j].candratio > 2 && q.all[j].gfmax < 1.2) return 0;
    return 1;
  }
  return 0;
}

int test6(const Chk &q) {
  const ArCand &c = q.c;
  return q.k == q.ib(44) && q.k == q.ib(38) && q.k == q.ib(40) && Chk::count(c.sir - q.best(45), c.nsir) > 0 &&
         Chk::count(c.fr25 - q.best(39), c.nambc) > 0 && Chk::count(c.sir - q.best(41), c.nambb) > 0 &&
         c.dfloat2b < 3 && c.gfrms < 0.8 && c.gfmax < 1 && c.fr25 > 0.9;
}

int test10(const Chk &q) {
  const ArCand &c = q.c;
  // The factor 1e4 expresses the squares in units of 0.01 squared, so an ifsig of 0.03 becomes 9
  // before it meets the chi-square limit.
  const double a = static_cast<double>(c.ifsig) * c.ifsig * 1e4, b = static_cast<double>(c.rmsw) * c.rmsw * 1e4;
  return !(a > q.chisq(q.x.nsel - 4) || b > q.chisq(c.nambc - 4));
}

int test11(const Chk &q) {
  const ArCand &c = q.c;
  if (!(q.x.armode == 2 && c.candratio >= 3 && (c.fr25 >= 0.9 || Chk::count(c.fr25, c.nambc) > 15))) return 0;
  // The second best's own record is needed because its share must be scaled by its own nambc or
  // nfather before the rounded counts are compared.
  const ArCand &o39 = q.all[q.ib(39)], &o43 = q.all[q.ib(43)];
  if (q.k == q.ib(38) && Chk::count(c.fr25, c.nambc) - Chk::count(o39.fr25, o39.nambc) > 2) return 1;
  if (c.nfather > 2 && q.k == q.ib(42) && Chk::count(c.fracok, c.nfather) - Chk::count(o43.fracok, o43.nfather) > 2)
    return 1;
  if (q.k == q.ib(22) && !q.ratio(22, 3.0)) return 1;
  if (q.k == q.ib(18) && !q.ratio(18, 1.73)) return 1;
  return q.k == q.ib(12) && !q.ratio(12, 1.73);
}

int test12(const Chk &q) {
  const ArCand &c = q.c;
  if (!(q.x.armode == 2 && c.candratio >= 3 && (c.fr25b >= 0.9 || Chk::count(c.fr25b, c.nambb) > 7))) return 0;
  if (q.k == 0 && q.x.ratio > 3) return 1;
  if (q.k == q.ib(0) && !q.ratio(0, 1.73)) return 1;
  const ArCand &o41 = q.all[q.ib(41)];
  if (q.k == q.ib(40) && Chk::count(c.fr25b, c.nambb) - Chk::count(o41.fr25b, o41.nambb) > 2) return 1;
  return q.k == q.ib(6) && !q.ratio(6, 1.73);
}

int test13(const Chk &q) {
  const ArCand &c = q.c;
  if (!(c.fr25b >= 0.9 || Chk::count(c.fr25b, c.nambb) > 7)) return 0;
  if (q.k == 0 && q.x.nsel > 9 && q.x.ratio > 3) return 1;
  // best(6) is a divisor in both branches below.
  if (q.best(6) <= 0) return 0;
  // A msavgnw of 0 or less gives 1000, which fails every G < 8 check below.
  const double G = c.msavgnw <= 0 ? 1000.0 : c.dfloat2b / static_cast<double>(c.msavgnw);
  // Candidate 0 with good search results need not lead slot 6, only stay within 1.5 times its best
  // value. The verdict here is final; it does not fall through to the stricter rule.
  if (q.k == 0 && q.x.ratio > 1.5 && q.x.psucc > 0.95)
    return G < 8 && c.msavgnw / q.best(6) < 1.5 && q.x.nsel > c.msavgnw;
  if (q.k != q.ib(6)) return 0;
  return q.best(7) / q.best(6) > 3 && G < 8 && q.x.nsel > c.msavgnw;
}

int test20(const Chk &q) {
  const ArCand &c = q.c;
  if (c.ion95 < 0.25) return 1;
  if (c.ion95 > 0.5 && c.dfloat2b > c.fr03 + 0.5) return 0;
  return !(c.dfloat2b >= 0.1 / c.ion95 && c.fr03 <= 0.8 && c.fr25b <= 0.999 && c.fr25 <= 0.999);
}

int test23(const Chk &q) {
  const ArCand &c = q.c;
  if (q.x.passflag || (c.nambc >= 11 && c.sumres < 0.02 && c.ion4 < 0.25 && c.fr25 > 0.9 && c.fr25b > 0.95)) return 1;
  if (q.k == 0 && q.x.ratio > 3 && q.c0.candratio > 3 && q.good() >= 16 && c.msavgnw < 0.5 && c.rmscode < 0.5 &&
      c.dfloat2b < 1)
    return 1;
  if (c.fr25b > 0.999 && c.nambb > 15) return 1;
  // The limit on dfloat is a product whose factors are bounded so that no single one dominates.
  // With msavgnw 0.5, ardop 2, candratio 4 and psucc 1 it is 0.5 * 2 * 2 = 2.
  return std::max<double>(c.msavgnw, 0.05) * std::min<double>(q.x.ardop, 3) * std::min(0.5 * c.candratio, 5.0) /
             std::max<double>(q.x.psucc, 0.8) >
         c.dfloat;
}

int test24(const Chk &q) {
  const ArCand &c = q.c;
  if ((c.nambc > 10 && c.sumres < 0.02 && c.ion4 < 0.25 && c.fr25 > 0.9 && c.fr25b > 0.95) ||
      (q.k == 0 && q.x.ratio > 2 && c.candratio > 1.5 && c.fr25b > 0.95 && c.fr25 > 0.9 && q.good() > 15 &&
       c.msavgnw < 2))
    return 1;
  if (!(c.dbxa >= 0.05 || q.x.psucc <= 0.95)) return 1;
  // The limit on dfloat2b shrinks as msavgnw grows, but not below 1: msavgnw 1 gives 2.2.
  // Near-perfect shares with nambc 10 then raise it to 3.4.
  double G = std::max(5.2 - 3.0 * c.msavgnw, 1.0);
  if (c.fr25 > 0.999 && c.fr25b > 0.999) G += 0.12 * c.nambc;
  return c.dfloat2b < G && c.dbxa < std::max(static_cast<double>(c.dfloat2b) * q.x.psucc, 0.05);
}

// For a positive dfloat2b this asks whether 6 times the msavgnw ratio to candidate 0 exceeds the
// normpa ratio. A divisor of 0 or less makes H zero, which fails.
int test32(const Chk &q) {
  const ArCand &c = q.c, &c0 = q.c0;
  const double E = c0.normpa <= 0 ? 0.0 : c.normpa / static_cast<double>(c0.normpa);
  const double G = c0.msavgnw <= 0 ? 0.0 : 6.0 * c.dfloat2b / c0.msavgnw;
  const double H = E <= 0 ? 0.0 : G * c.msavgnw / E;
  return c.dfloat2b < H;
}

int test33(const Chk &q) {
  if (q.good() > 19) return 1;
  if (q.n <= 0) return 0;
  // One candidate below 2 on either figure is enough to pass; the test fails when all of them
  // reach 2 on both.
  for (int j = 0; j < q.n; j++)
    if (!(q.all[j].msavgnw >= 2 && q.all[j].dfloat2b >= 2)) return 1;
  return 0;
}

int test35(const Chk &q) {
  const ArCand &c = q.c;
  if (!(q.k == 0 && q.x.ratio >= 1.2) && c.gfrms > 0.5 && c.gfmax > 1 && c.ifsig > 0.02 && c.rmslisted > 0.01 &&
      c.sir < 0.99 && c.ion95 > 0.25 && c.fr10b < 0.75 && c.fr10 < 0.75 && c.fr10bng < 0.75 && c.fr10ng < 0.75)
    return 0;
  const double fr25 = static_cast<double>(c.fr25) + c.fr25b + c.fr25bng + c.fr25ng;
  const double fr10 = static_cast<double>(c.fr10) + c.fr10b + c.fr10bng + c.fr10ng;
  // The four fr10 shares must add up to at least 0.8 of the four fr25 shares: a sum of 3.6 needs
  // 2.88. A null second context fails here.
  return 0.8 * fr25 <= fr10 && q.x.psucc >= 0.01 && q.x2 && q.x2->psucc >= 0.1;
}

int test37(const Chk &q) {
  const ArCand &c = q.c;
  if (q.good() > 19) return 1;
  return !((c.nambc == 0 || static_cast<double>(q.good()) / c.nambc <= 0.7) && c.fr25 > c.fr25b && q.k != q.ib(6) &&
           q.k != q.ib(14) && c.msavgnw - q.best(6) >= 0.5 && c.rmscode - q.best(14) >= 0.5);
}

int test39(const Chk &q) {
  if (q.x.psucc > 0.999) return 1;
  const double D = q.c.dfloat, E = sqrt(static_cast<double>(q.c.msavgn)), F = 0.2 * E;
  // Once D or F exceeds 0.5, D must lie between F / 3 and 0.6 * E. For msavgn 9, E is 3 and F 0.6,
  // so D may run from about 0.2 to 1.8.
  return !((D > 0.5 || F > 0.5) && (F > 3 * D || D > 0.6 * E));
}

int test43(const Chk &q) {
  if (q.k == 0 && q.x.ratio > 3 && q.x.psucc > 0.9) return 1;
  int count = 0;
  for (int j = 0; j < q.n; j++)
    if (j != q.k && fabs(static_cast<double>(q.all[j].msavgnw) - q.c.msavgnw) < 2) count++;
  return q.x.nsel > 1 && static_cast<double>(count) / (q.x.nsel - 1) > 0.2;
}

// Thresholds of test 45 by nsel (4 and below share the first row): G, E, F.
constexpr double kT45[13][3] = {{3.2, 0.1, 0.1},  {3.0, 0.15, 0.2}, {2.8, 0.2, 0.3}, {2.6, 0.3, 0.4},
                                {2.4, 0.4, 0.5},  {2.2, 0.5, 0.6},  {2.0, 0.6, 0.7}, {1.8, 0.7, 0.8},
                                {1.6, 0.8, 0.9},  {1.5, 0.9, 1.0},  {1.4, 1.0, 1.1}, {1.3, 1.1, 1.2},
                                {1.25, 1.2, 1.3}};

int test45(const Chk &q) {
  // nsel 7 takes row 3: it fails if candratio is at most 2.6 while msavgnw reaches 0.4 or dfloat2b
  // reaches 0.3. From nsel 16 on the last row applies.
  const double *t = kT45[std::clamp(q.x.nsel - 4, 0, 12)];
  return !(q.c.candratio <= t[0] && (q.c.msavgnw >= t[2] || q.c.dfloat2b >= t[1]));
}

int run(const Chk &q, int test) {
  const ArContext &x = q.x;
  const ArCand &c = q.c;
  switch (test) {
    case 1: return test1(q);
    case 2: return test2(q);
    case 3: return test3(q);
    case 4: return test4(q);
    case 5: return test5(q);
    case 6: return test6(q);
    case 7: return c.ifsig - static_cast<double>(c.rmslisted) <= std::min(0.001 * (x.nsel - 4) + 0.005, 0.015);
    case 8: return c.ifsig <= std::min(0.015 * c.fr25 + 0.001 * (x.nsel - 4), 0.05);
    case 9: return c.ion4 <= 0.05 * x.nsel;
    case 10: return test10(q);
    case 11: return test11(q);
    case 12: return test12(q);
    case 13: return test13(q);
    case 14: return c.normpa >= 3 ? q.k == q.ib(6) : 1;
    case 15: return !(c.cmpa < 1 && c.cmpb < 1 && x.ardop > 3 && c.rmscode > 1);
    case 16: return !(c.cmpa < 1 && c.cmpb < 1 && c.ifsig > 0.01 && c.dfloat2b > 1);
    case 17: return c.cmpa < 2.0 * c.cmpb;
    case 18: return !(c.msavgnw > 10 && c.dfloat2b > 5);
    case 19: return c.dfloat2b < 0.5 || !(3.0 * c.rmscode < c.dfloat2b && c.msavgnw > 3.0 * c.rmscode);
    case 20: return test20(q);
    // Without strong entries there is no share to form, and the test fails.
    case 22: return c.nstrong == 0 ? 0 : static_cast<double>(c.nstrongbad) / c.nstrong <= 0.2;
    case 23: return test23(q);
    case 24: return test24(q);
    case 25: return c.fr25b > 0.9 || !(c.fr25 <= 0.9 && c.fr25 > c.fr25b && c.ion4 > 0.25 && c.rmscode > 1.5 &&
                                       c.msavgnw > 1);
    case 27:
      // A best value of 0 or less counts as exceeded, which also avoids dividing by it.
      if (c.sumres >= 0.1 && q.k != q.ib(26) && (q.best(26) <= 0 || c.sumres / q.best(26) > 2) && q.k != q.ib(12))
        return q.k == q.ib(18);
      return 1;
    case 28:
      if (c.ion4 < 0.25) return 1;
      // The limit falls as ion4 grows, from 0.4 at 0.3 to 0.2 at 0.35. Below 0.3 it stays at 0.4,
      // since the quotient would grow without bound towards 0.25.
      return c.dfloat2a <= (c.ion4 >= 0.3 ? 0.02 / (c.ion4 - 0.25) : 0.4);
    case 29: return 0.05 * exp(c.candratio - 1.0) >= c.dfloat2a;
    case 30:
      return !(c.ifsig > 0.01 && c.fr25 < 0.999 && c.msavgnw > 2 && c.dfloat2b > 1 &&
               ((c.rmscode > 0.5 && c.cmpb < 0.75) || (c.cmpa < 0.75 && c.rmscode > 1.5)));
    case 31: {
      const double E = c.nstrong == 0 ? 1.0 : static_cast<double>(c.nstrongbad) / c.nstrong;
      return !(c.fr25 < 0.95 && c.dfloat2a > 0.05 && c.dfloat2b > 0.2 && c.cmpa < 0.75 && c.fracms > 0.02 &&
               (E > 0.05 || c.cmpb < 0.75));
    }
    case 32: return test32(q);
    case 33: return test33(q);
    case 34: return !(q.good() <= 19 && 0.5 * (x.nsel - 3) <= c.msavgnw && c.dfloat2b >= 2);
    case 35: return test35(q);
    case 36: return std::max(3.0 * c.fr25 * c.ifsig, 0.03) > c.subsetchk;
    case 37: return test37(q);
    case 38: {
      // With dref 1000, D is 0.02: ifsig * ardop must be below 0.02, or dbxa below 0.06.
      const double D = 1e-5 * c.dref + 0.01;
      return D > static_cast<double>(c.ifsig) * x.ardop || c.dbxa < 3.0 * D;
    }
    case 39: return test39(q);
    case 40: return c.candratio > std::min(10.0 * c.ion4, 3.0);
    case 41: return !(c.ion4 > 0.25 || c.ionmed > 0.25);
    case 42: return 0.2 * c.sir + 5e-6 * c.dref + 0.01 * (x.nsel - 3) + 0.25 >= c.ion95;
    case 43: return test43(q);
    case 44:
      return c.sir > 0.999 || (c.fr10 > 0.999 && c.fr10b > 0.999) || x.psucc > 0.5 || c.prob > 0.95 ||
             c.fr03 > 0.999;
    case 45: return test45(q);
    default: return 0;  // 21, 26 and numbers outside 1..45
  }
}

}  // namespace

extern "C" {

int ARMiscChk(const ArContext *ctx, const ArContext *ctx2, const AlterInfo *alt, const ArCand *cands, int k,
              int test) {
  // The range check on k also guarantees at least one candidate, so cands[0] exists. Bad arguments
  // return the same 0 as a failed test.
  if (!ctx || !alt || !cands || k < 0 || k >= ctx->ncand) return 0;
  const Chk q{*ctx, ctx2, *alt, cands, ctx->ncand, k, cands[k], cands[0]};
  // The table's candidate indices must name records of the array.
  for (const ArBestEntry &s : alt->slot)
    if (s.index >= ctx->ncand) return 0;
  return run(q, test) ? 1 : 0;
}

}  // extern "C"
