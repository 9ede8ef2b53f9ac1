// The ten hand-tuned acceptance rules of the wide-lane chain.
#include <math.h>

#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/rule_terms.hpp"

namespace {

using namespace orbilink::rules;

// What every rule reads besides the candidate under test.
struct Env {
  const ArContext &x;
  const ArContext *companion;
  const ArCand *cands;
  int ncand;
  Alt alt;
  // psucc of the context and of its companion. Without a companion cps is 0, so rules 3 and 5,
  // which need it above 0.95, cannot accept, and rule 1 then needs nsel of at least 8.
  double ps, cps;
  int E;              // count byte of the solution's AR block
  const ArCtrl *ar;
  int nsel() const { return x.nsel; }
};

// Accept with result r: manualok takes r, code k is written when r is 1.
struct Verdict {
  // 0 hands over to the next rule; a non-zero value ends the chain for this candidate. A value
  // other than 1 still marks the candidate through manualok but carries no code.
  int r = 0;
  int code = 0;
};
Verdict accept(int r, int code) { return Verdict{r, r == 1 ? code : 0}; }
constexpr Verdict kHandOver{};

// Smallest and second-smallest dfloat2b over all candidates, with the holder of the smallest
// (-1 when another candidate ties it).
struct Smallest {
  // Infinity as the start means a lone candidate with a finite value is its own holder with an
  // infinite gap to v2, so the gap test of rule 9 passes. With no candidates both stay infinite
  // and the holder is -1.
  double v1 = INFINITY, v2 = INFINITY;
  int holder = -1;
};
Smallest smallest_dfloat2b(const ArCand *c, int n) {
  Smallest s;
  for (int i = 0; i < n; i++) {
    const double v = c[i].dfloat2b;
    // The comparison is strict, so an equal later value falls through to v2. For 0.4, 0.9, 0.4 v1
    // is 0.4, v2 goes from 0.9 to 0.4, and the tie clears the holder.
    if (v < s.v1) {
      s.v2 = s.v1;
      s.v1 = v;
      s.holder = i;
    } else if (v < s.v2) {
      s.v2 = v;
    }
  }
  if (s.v2 == s.v1) s.holder = -1;
  return s;
}

Verdict rule1(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  if (!(c.fr10 > 0.999 && c.fr10b > 0.999 && c.candratio > 3)) return kHandOver;
  if (v.x.ardop * c.msavgnw >= 3 || v.x.ardop * c.dfloat2b >= 10 || (v.cps <= 0.95 && v.nsel() < 8) ||
      3 * a.best(kMsavgnw) <= c.msavgnw)
    return kHandOver;
  // A prob above 0.95 skips this block. Below that the candidate must lead in both normpa2 and
  // candratio, and either its candratio or the normpa2 second-to-best ratio must exceed 10. The
  // test for a positive best value comes first to keep the division valid.
  if (c.prob <= 0.95 &&
      (j != a.ibest(kNormpa2) || j != a.ibest(kCandratio) ||
       (a.best(kNormpa2) > 0 && c.candratio <= 10 && a.second(kNormpa2) / a.best(kNormpa2) <= 10)))
    return kHandOver;
  return accept(1, 1);
}

Verdict rule2(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  if (!(a.best_or_near(kMsavgnw, j, 0.1) && a.ibest(kNormpa2) == j && a.ibest(kCandratio) == j &&
        c.candratio > 4 && c.msavgnw < 1.5))
    return kHandOver;
  // A best normpa2 of zero or less counts as separated, which also avoids dividing by it.
  if (!(a.spread(kMsavgnw, 100.0) > 3 && (a.best(kNormpa2) <= 0 || a.second(kNormpa2) / a.best(kNormpa2) > 3)))
    return kHandOver;
  if (!(10 * c.fr03 + 0.5 > c.dfloat2b)) return kHandOver;
  if (c.msavgnw > 0 && c.dfloat2b >= 8 * c.msavgnw) return kHandOver;
  // One good value among cps, fr10ng, dfloat2b, fr10 and sir is enough to go on; the rule stops
  // only when all five are weak.
  if (v.cps <= 0.9 && c.fr10ng <= 0.9 && c.dfloat2b >= 1 && c.fr10 <= 0.9 && c.sir <= 0.9) return kHandOver;
  int r = pv(c, 1, 0, 6);
  if (r == 0) {
    // Fallback when pv gives 0: the limit on dfloat2b grows with both psucc values, nsel and sir.
    // With cps = ps = 0.9, nsel = 7 and sir = 1 it is 1.8 * 4 * 0.1 = 0.72; at nsel = 3 the
    // product is 0 and the floor of 0.3 applies. An incomplete pred2 does not refuse, because its
    // norm is then not tested.
    const double lim = clampd((v.cps + v.ps) * (v.nsel() - 3) * 0.1 * c.sir, 0.3, 10);
    r = (!pred2_complete(c, 5) || pred2_norm(c, 5) <= 0.15) && c.dfloat2b < lim ? 1 : 0;
  }
  // A weak candidate other than 0 must pass pv again with third argument 1, and that result
  // replaces r even if the fallback had just accepted. nstrong == 0 is listed because the share
  // test would be false for two zero counts.
  if (j != 0 && r != 0 && v.ps < 0.8 && c.fr25 < 0.72 && (c.nstrong == 0 || c.nstrongbad > 0.2 * c.nstrong))
    r = pv(c, 1, 1, 6);
  return r == 0 ? kHandOver : accept(r, 2);
}

Verdict rule3(const Env &v, const ArCand &c, int j) {
  const double R = v.x.ratio, D = v.x.ardop;
  if (j != 0) return kHandOver;
  // The separate minima of 1.75 and 2 add up to only 3.75, so the sum test makes one of the ratios
  // exceed its own minimum. D > 0 must stay ahead of the division. With sir = 0.9 and D = 3,
  // dfloat2a has to be below 0.27 / 1.5 = 0.18.
  if (R > 1.75 && c.candratio > 2 && c.candratio + R > 4 && v.cps > 0.95 && c.msavgnw < 3 && c.dfloat2b < 2 &&
      c.prob > 1 - 0.1 * v.nsel() && c.sir > 0.5 && D > 0 && 0.3 * c.sir / (0.5 * D) > c.dfloat2a) {
    const int r = pv(c, 1, 0, 6);
    if (r != 0) return accept(r, 3);
  }
  return kHandOver;
}

Verdict rule4(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  if (!(c.msavgnw < 2.5 && c.gfrms < 0.6 && c.dfloat2a < 0.2 && c.normpa2 < 1.2 && c.candratio > 3 && c.sir > 0.95 &&
        c.fr10 > 0.6 && c.fr10b > 0.6 && c.ion95 < 1))
    return kHandOver;
  // Both stay 0 unless this candidate holds the best msavgnw, so another candidate can pass the
  // separation test only through normpa2.
  double sa = 0, sb = 0;
  if (j == a.ibest(kMsavgnw) && a.best(kMsavgnw) > 0) {
    sa = a.second(kMsavgnw) / a.best(kMsavgnw);
    sb = a.second(kMsavgnw) - a.best(kMsavgnw);
  }
  const bool sc = j == a.ibest(kNormpa2) && a.best(kNormpa2) > 0 && a.second(kNormpa2) / a.best(kNormpa2) > 1.5;
  // One kind of separation is enough. Best and second msavgnw of 0.10 and 0.16 pass by ratio
  // (1.6), 2.0 and 2.4 pass by difference (0.4).
  if (sa <= 1.5 && sb <= 0.3 && !sc) return kHandOver;
  // A dfloat2b of 1 or more is tolerated only for the model's own pick with a positive probsel.
  if ((j != v.x.iselmodel || v.x.probsel <= 0) && c.dfloat2b >= 1) return kHandOver;
  const int r = pv(c, 1, 0, 6);
  if (r == 1) return accept(1, 4);
  if (r != 0) return Verdict{r, 0};
  // Without support from pv, dfloat2b must stay below a budget. With prob = 0.8 and nsel = 6 it is
  // 1.6 + 1.0 = 2.6; candidate 0 with a ratio of 2 gets 0.8 more, giving 3.4.
  double s = 2 * c.prob + 0.5 * (v.nsel() - 4);
  if (j == 0) s += 0.8 * v.x.ratio - 0.8;
  if ((pred2_complete(c, 5) && pred2_norm(c, 5) > 0.15) || s <= c.dfloat2b) return kHandOver;
  return accept(1, 4);
}

Verdict rule5(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  const double R = v.x.ratio, n4 = v.nsel() - 4;
  if (j != 0) return kHandOver;
  // The first three thresholds relax as nsel grows: at nsel = 6 they are 0.9 for fr25 and 0.8 for
  // fr10 and ps, while at nsel = 4 all three are 1.
  if (!(c.fr25 >= 1 - 0.05 * n4 && c.fr10 >= 1 - 0.1 * n4 && v.ps >= 1 - 0.1 * n4 && R > 2.5 && c.candratio > 3 &&
        c.candratio + R > 6 && v.cps > 0.95 && c.msavgnw < 2.5 && c.gfrms < 0.6 && c.dfloat2a < 0.2 &&
        c.dfloat2b < 1 && a.ibest(kNormpa2) == 0 &&
        (a.best(kNormpa2) <= 0 || a.second(kNormpa2) / a.best(kNormpa2) > 2)))
    return kHandOver;
  const double d1 = v.x.probmax > c.prob ? dist3(c.fixpos2, v.x.sirmaxpos) : 0.0;
  const double d2 = c.sir < v.x.sirmax ? dist3(c.fixpos2, v.x.probmaxpos) : 0.0;
  int level;
  // With small nsel and large ardop both distances must be below 0.1; otherwise one of them is
  // enough, and pv is called with third argument 1 instead of 0.
  if (v.nsel() <= 6 && v.x.ardop >= 3) {
    if (d1 >= 0.1 || d2 >= 0.1) return kHandOver;
    level = 0;
  } else {
    if (d1 >= 0.1 && d2 >= 0.1) return kHandOver;
    level = 1;
  }
  const int r = pv(c, 1, level, 6);
  return r != 0 ? accept(r, 5) : kHandOver;
}

Verdict rule6(const Env &v, const ArCand &c, int j, const Smallest &sm) {
  const Alt &a = v.alt;
  const ArContext &x = v.x;
  const double n4 = v.nsel() - 4;
  if (!a.best_or_near(kMsavgnw, j, 0.1) || !(v.ps >= 0.95 || c.sir >= 0.95)) return kHandOver;
  const ArCand &c0 = v.cands[0];
  if (!(j == 0 || (c0.normpa > 0 && c.normpa / c0.normpa <= 6) || (c.sir >= 0.95 && c.fr25 >= 0.95 && c.fr25b >= 0.95) ||
        pv(c, 1, 0, 6) != 0))
    return kHandOver;
  // A tie for the smallest dfloat2b leaves the holder at -1, so no candidate gets past this line.
  if (sm.holder != j) return kHandOver;
  // Largest rise of dfloat2b per unit of msavgnw that counts a rival below. It is 2 at nsel = 4
  // and reaches the cap of 2.5 at nsel = 9.
  const double slope = fmin(2 + 0.1 * n4, 2.5);
  int n = 0;
  for (int i = 0; i < v.ncand; i++) {
    const ArCand &o = v.cands[i];
    // Only rivals with a larger msavgnw are compared, which keeps the divisor positive. From
    // (msavgnw 0.5, dfloat2b 0.4) to (1.5, 1.4) the slope is 1, so that rival counts. The later
    // test n > 7 therefore needs at least nine candidates.
    if (i != j && o.msavgnw > c.msavgnw && (o.dfloat2b - c.dfloat2b) / (o.msavgnw - c.msavgnw) < slope) n++;
  }
  const double bm = a.best(kMsavgnw);
  if (bm > 0 && !(c.dfloat2b / bm < 8)) return kHandOver;
  if (!(a.second(kMsavgnw) - bm > 0.3 && a.spread(kMsavgnw, 1000.0) > 3 && c.dfloat2b < 1 && n > 7)) return kHandOver;
  // The candratio minimum falls with nsel, from 1.6 at nsel = 8 to the floor of 1.2 from nsel = 12
  // on.
  if (!(c.candratio > fmax(2 - 0.1 * n4, 1.2) &&
        (c.nfather < c.ngoodq || c.sir > 0.9 || c.fracok > 0.8 || j == a.ibest(kCandratio) || j == a.ibest(kNormpa2))))
    return kHandOver;
  int r = pv(c, 1, 1, 6);
  if (r == 0) {
    // Only candidate 0 may go on without pv, and it needs one strong figure of its own.
    if (j != 0 || !(c.prob > 0.5 || c.sir > 0.95 || (x.ratio > 3 && c.candratio > 3))) return kHandOver;
    r = 1;
  }
  // In this weak geometry the fallback above does not count: a candidate that got r = 1 without pv
  // is refused here.
  if (x.ardop > 3 && x.hdop > x.vdop && c.fr25 < 0.8 && c.fr25b < 0.8 && pv(c, 1, 1, 6) == 0) return kHandOver;
  // A pass of pv with last argument 3 keeps r as it is; otherwise the result with last argument 5
  // replaces it and may refuse.
  if (c.candratio < 3 && c.fr25 < 0.9 && c.sir < 0.95 && c.nbigdiff > 0 && c.nstrongbad != 0 && c.codebadfr > 0.1 &&
      c.dfloat2a > 0.1 && c.dfloat2b > 0.5 && (x.edop > 1.5 || x.ndop > 1.5) && pv(c, 1, 1, 3) == 0)
    r = pv(c, 1, 1, 5);
  return r != 0 ? accept(r, 6) : kHandOver;
}

Verdict rule7(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  const ArContext &x = v.x;
  // The model has to have picked candidate 0 as well; rule 8 starts from the same agreement.
  if (j != 0 || x.iselmodel != 0) return kHandOver;
  if (!(x.ratio > 1.35 && c.candratio > 1.5 && c.candratio + x.ratio > 3 && v.ps > 0.95 && c.msavgnw < 1.5 &&
        c.fr03 > 0.5 && c.sir > 0.9 && a.ibest(kNormpa2) == 0 &&
        (a.best(kNormpa2) <= 0 || a.second(kNormpa2) / a.best(kNormpa2) > 1.5)))
    return kHandOver;
  if (!(c.prob > 0.6 || (c.prob > 0.3 && x.probmax > 0.3 && dist3(c.fixpos2, x.sirmaxpos) < 0.1))) return kHandOver;
  const int r = pv(c, 1, 1, 6);
  return r != 0 ? accept(r, 7) : kHandOver;
}

Verdict rule8(const Env &v, const ArCand &c, int j) {
  const Alt &a = v.alt;
  const ArContext &x = v.x;
  if (j != 0 || x.iselmodel != 0) return kHandOver;
  if (!(c.msavgnw < 3 || c.fr03 > 0.5 || c.rmscode < 1.5 || c.dfloat2b < 1 ||
        (a.ibest(kMsavgnw) == 0 && (a.best(kMsavgnw) <= 0 || a.second(kMsavgnw) / a.best(kMsavgnw) > 3))))
    return kHandOver;
  // Limit for dfloat2a. With msavgnw = 2, fr03 = 0.8, nsel = 8 and nbigdiff = 2 it is 0.23 - 0.002
  // + 0.12 + 0.4 - 0.1 = 0.648.
  const double lim =
      clampd(0.23 - 0.001 * c.msavgnw + 0.15 * c.fr03 + 0.1 * (v.nsel() - 4) - 0.05 * c.nbigdiff, 0.08, 2);
  if (!(x.ratio > 1.35 && c.candratio > 1.5 && c.candratio + x.ratio > 3 && v.ps > 0.95 && c.fr25 > 0.9 &&
        c.fr25b > 0.9 && c.sir > 0.9 && a.ibest(kNormpa2) == 0 && a.ibest(kCandratio) == 0 && c.pairok > 0.99 &&
        c.dfloat2a < lim && (v.nsel() > 9 || (c.nfather > 2 && c.fracok > 0.95))))
    return kHandOver;
  // The probmax position is preferred and the sirmax one is the substitute. With neither available
  // the rule hands over instead of skipping the distance test.
  const double *ref = x.probmax > 0 ? x.probmaxpos : (x.sirmax > 0 ? x.sirmaxpos : nullptr);
  if (!ref || !(dist3(c.fixpos2, ref) < 0.1)) return kHandOver;
  // Acceptance is the default here; pv is consulted only in the two doubtful situations below, and
  // the second one overwrites the result of the first.
  int r = 1;
  if (x.ardop > 5 && c.dfloat2a > 0.1 && v.E != 0) {
    r = pv(c, 1, 1, 3);
    if (r == 0) r = pv(c, 1, 1, 5);
  }
  if (x.hdop > x.vdop && c.candratio < 2 && c.gfmax > 0.6 && c.nbigdiff > 0 && c.nstrongbad != 0 && c.sigfrac < 0.6 &&
      v.ps < 0.999 && c.fr25 < 0.96)
    r = pv(c, 1, 1, 5);
  return r != 0 ? accept(r, 8) : kHandOver;
}

Verdict rule9(const Env &v, const ArCand &c, int j, const Smallest &sm) {
  const Alt &a = v.alt;
  const ArContext &x = v.x;
  if (j != x.iselmodel) return kHandOver;
  if (!(v.ps > 0.95 && c.candratio > 2 && c.sir > 0.9 && c.msavgnw < 1.5 && c.dfloat2b < 2)) return kHandOver;
  if (sm.holder != j || a.ibest(kSir) != j || a.ibest(kFr10) != j || a.ibest(kFr10b) != j) return kHandOver;
  // Leading is not enough: the candidate must be ahead of the runner-up by a margin in all four
  // measures.
  if (!(sm.v2 - sm.v1 > 0.5 && a.best(kSir) - a.second(kSir) > 0.05 && a.best(kFr10) - a.second(kFr10) > 0.05 &&
        a.best(kFr10b) - a.second(kFr10b) > 0.05))
    return kHandOver;
  if (x.sirmax > 0 && !(dist3(c.fixpos2, x.sirmaxpos) < 0.1)) return kHandOver;
  // Only this combination of weak signs asks for pv; otherwise the candidate is accepted directly.
  if (c.rmsphw > 0.04 && c.ifsig > 0.03 && c.fr25b < 0.9 && c.fr10b < 0.8 && x.ardop > 5 && v.nsel() < 10) {
    const int r = pv(c, 1, 1, 6);
    return r == 0 ? kHandOver : accept(r, 9);
  }
  return accept(1, 9);
}

// Rule 10, the ratio-level rule. Returns the candidate's result (0 refused).
int rule10(const Env &v, const ArCand &c, int j) {
  const ArContext &x = v.x;
  const double E = v.E, R = x.ratio;
  float score = 0;
  uint8_t sub = 0;
  // score and sub are filled through the pointers. score shifts the thresholds of 10.2, and sub
  // becomes the third argument of pv there.
  int lvl = getratiolevel(&x, v.companion, v.cands, j, &score, &sub);
  // Without a control block d is 0, which passes the d <= 5 test below and is still compared with
  // the stored base length.
  const double d = v.ar ? dist3(v.ar->pos, c.fixpos2) : 0.0;
  const ArFixHistory *h = x.hist;
  // 10.1: a jump against the family-1 history lowers the level.
  if (lvl >= 2 || sub == 2) {
    bool jump = false;
    // More than a third or so of bad strong items counts as a jump at once: 4 of 12 exceeds 3.96,
    // 3 of 12 does not.
    if (c.nstrongbad > 0.33 * c.nstrong) {
      jump = true;
    } else if (!h || h->nfixrun[0] <= 0 || h->nmissrun[0] > 3) {
      const bool run = h && h->nfixrun[0] > 0;
      const bool miss = h && h->nmissrun[0] != 0;
      // With no running history, or more than 3 misses, there is no base length to compare with.
      // The candidate must then be good by itself, and even so a rough-screened rival that is
      // clearly better in candratio, sir or prob makes it a jump.
      if (d <= 5 && c.rmsph <= (run ? 0.1 : 0.125) && c.normpa2 <= 0.08 && (run || miss || (j == 0 && R >= 1.25))) {
        for (int i = 0; i < v.ncand && !jump; i++) {
          const ArCand &o = v.cands[i];
          if (i != j && o.rough &&
              (o.candratio > c.candratio + 0.1 || o.sir > c.sir + 0.05 || o.prob > c.prob + 0.05))
            jump = true;
        }
      } else {
        jump = true;
      }
    } else {
      // With a live history the tolerances are tighter for levels 2 and 3. A level of 1 or less
      // gets here only with sub == 2 and has the wider pair.
      const double pl = lvl <= 1 ? 0.12 : 0.08, bl = lvl <= 1 ? 0.1 : 0.075;
      if ((pred2_complete(c, 5) && pred2_norm(c, 5) > pl) || fabs(d - h->baselen[0]) > bl) jump = true;
    }
    if (jump) lvl = 1, sub = 1;
  }
  // 10.2 and 10.3: which levels go on to the tests.
  if (lvl == 0) return 0;
  // Level 3 skips this gate and goes straight to the tests of 10.4.
  if (lvl != 3) {
    // A higher score lowers both thresholds. At score = 50, m is 0.5 and low is false only when
    // fr25 > 0.75 and fr25b > 0.9.
    const double t = c.fr25, m = 0.01 * score;
    const bool low = t <= 0.65 - m + 0.6 || !(c.fr25b > 0.7 - m + 0.7);
    if (low) {
      if (!(t > 0.5 && v.cps > 0.8 && c.fr25b > 0.6 && pv(c, 1, 0, 6) != 0)) return 0;
    } else if (!(lvl == 2 || pv(c, 1, sub, 6) != 0)) {
      if (!(v.nsel() > 5 && R > 1.5 && c.candratio > 1.75 && c.candratio + R > 4 && c.codebadfr < 0.35 &&
            (c.sir > 0.9 || c.fr10 + c.fr25 > 1.55) && c.msavgnw < 1.5 && c.rmsphw < 0.05 && c.prob > 0.9 &&
            c.rmscode < 1.5 && c.nstrongbad < 2))
        return 0;
    }
  }
  // 10.4: the tests, in order.
  const bool en2 = x.edop > 2 || x.ndop > 2;
  // Third arguments for pv chosen by the count byte: lE is 1 for E below 6, lE0 is 1 only for E =
  // 0.
  const int lE = E < 6 ? 1 : 0, lE0 = E == 0 ? 1 : 0;
  const double bad = c.nstrongbad, strong = c.nstrong;
  // Each test refuses only when all of its conditions hold, so one good value here saves the
  // candidate. Where a test ends in !pv, a non-zero pv result lifts the refusal.
  if (c.candratio <= 10 && c.msavgnw >= 5 && c.rmscode >= 1.5 && c.gfmax >= 0.5 && c.dfloat2a >= 0.2 &&
      c.sir <= 0.85 && !(c.nfather > 2 && c.fracok > 0.8) && c.nbigdiff >= 1 && c.codebadfr >= 0.4 && bad >= 4)
    return 0;
  if (x.ardop > 5 && c.fr25 < 0.8 && c.fr25ng < 0.8 && c.sir < 0.8 && !pv(c, 1, 1, 6)) return 0;
  if (x.sirmax > 0 && dist3(c.fixpos2, x.sirmaxpos) > 0.2 * c.fr25 && !pv(c, 1, 1, 6)) return 0;
  if (c.gfmax > 1.2 && c.candratio < 1.5 && c.ambq == 2 && c.fr25 < 0.85 && c.dfloat2a > 0.2 && c.dfloat2b > 1 &&
      c.fr25b < 0.8 && c.lowsnrbad < 0.5 && c.nbigdiff >= 3 && !pv(c, 1, 1, 6))
    return 0;
  // From here r carries the result. Some later steps replace it with a pv value, so their order
  // decides what is returned.
  int r = 1;
  if (x.hdop > x.vdop) {
    if (c.fr25 < 0.85 && c.dfloat2b > 0.8 && !(j == 0 && c.candratio >= 1.5)) r = pv(c, 1, 1, 6);
    if (j != 0 && r != 0 && c.gfmax > 1 && c.candratio < 1.5 && c.msavgnw > 15 && c.nbigdiff >= 1 && c.fr25 < 0.9 &&
        E != 0)
      r = pv(c, 1, 1, 3);
    if (r == 0) return 0;
  }
  if (en2 && x.hdop > 1.5 * x.vdop && c.rmscode > 0.5 && c.msavgnw > 5 && c.fr25 < 0.85 && !pv(c, 1, lE, 5)) return 0;
  if (x.hdop > 1.5 * x.vdop && c.candratio < 1.2 && (j != 0 || R < 1.2) && c.gfmax > 0.5 && bad != 0 &&
      c.nbigdiff > 0 && c.sigfrac < 0.8 && c.fr25 < 0.95 && c.fr10 < 0.75)
    return 0;
  // The last term is the way out: candratio of at least 3, or of at least 1.5 when neither edop
  // nor ndop exceeds 2.
  if (x.hdop > x.vdop && E != 0 && (c.fr25 < 0.85 || c.fr10 < 0.4) && c.nbigdiff >= 1 && bad >= 4 && strong >= 21 &&
      (c.dfloat2b > 0.08 || c.dfloat2a > 0.08) &&
      !(c.candratio >= 1.5 && (c.candratio >= 3 || (x.edop <= 2 && x.ndop <= 2))))
    return 0;
  if (j != 0 && R > 3 && E != 0 && c.msavgnw > 15 && c.dfloat2b > 2 && c.candratio < 2.5 && c.fr25 < 0.85 &&
      c.fr25b < 0.85 && c.codebadfr > 0.4 && !pv(c, 1, 1, 3))
    return 0;
  if (c.fr25 < 0.75 && x.ardop > 5 && en2 && c.skyel < 0.8 &&
      ((c.dfloat2a > 0.2 && c.dfloat2a > c.dfloat2b) || strong > 2)) {
    // The argument is 1 when at most 15 percent of the strong items are bad, for example 2 of 20,
    // and 0 otherwise. With a non-zero E the candidate must pass both pv calls below.
    const int level = strong == 0 || bad <= 0.15 * strong ? 1 : 0;
    if (!pv(c, 1, level, 5) || (E != 0 && !pv(c, 1, 1, 3))) return 0;
  }
  if (en2 && (x.vdop < x.edop || x.vdop < x.ndop) && c.dfloat2b > 0.5 && c.fr25 < 0.85 && c.sir < 0.9 &&
      c.codebadfr > 0.15 && c.candratio < 3 && E != 0 && !pv(c, 1, 1, 3) && !pv(c, 1, 1, 5))
    return 0;
  if (en2 && (j != 0 || R < 3) && c.fr25 < 0.95 && c.fr10 < 0.75 && c.candratio < 3 && c.nbigdiff > 0 &&
      c.sigfrac < 0.8 && c.dfloat2a > 0.1 && c.dfloat2b > 0.5 && !pv(c, 1, 1, E != 0 ? 3 : 2) && !pv(c, 1, 1, 5))
    return 0;
  if (x.ardop > 5 && en2 && c.fr10 < 0.75 && c.fr25 < 0.95 && c.fr25 > 1.5 * c.fr10 && c.candratio < 3 &&
      c.nbigdiff >= 1 && c.dfloat2a > 0.2 && c.skyel < 0.8) {
    // E = 0 gives the pair n = 2, L = 1; E from 1 to 5 gives n = 3, L = 1; from 6 on it is n = 3,
    // L = 0. Passing either of the two calls below is enough.
    const int n = E == 0 ? 2 : 3, L = E == 0 || E < 6 ? 1 : 0;
    if (!pv(c, 1, L, n) && !pv(c, 1, lE, 5)) return 0;
  }
  if (en2 && c.msavgnw > 5 && c.rmscode > 0.5 && c.dfloat2a > 0.2 && c.fr25 < 0.95 && c.fr10 < 0.8 && !pv(c, 1, 2, 6))
    return 0;
  if (en2 && c.gfmax > 0.5 && c.candratio < 3 && c.rmscode > 1.5 && c.fr25 < 0.9 && c.fr10 < 0.7 &&
      c.codebadfr > 0.3 && c.nbigdiff > 0 && !pv(c, 1, lE, 5))
    return 0;
  if (c.dfloat2a > 0.2 && c.dfloat < 0.5 * c.dfloat2a && c.gfmax > 0.5 && c.nbigdiff > 0 && c.fr25 < 0.95 &&
      c.fr10 < 0.75 && bad != 0)
    r = pv(c, 1, lE, 5);
  // For a doubtful candidate other than 0, a candratio above 10 settles it as accepted, E above 5
  // leaves it to pv, and a smaller E keeps the earlier r.
  if (j != 0 && r != 0 && c.prob < 0.6 && c.dfloat2b > 1.8 && c.fr25 < 0.85 && c.codebadfr > 0.5 && c.gfmax > 0.6 &&
      bad > 0.1 * strong)
    r = c.candratio > 10 ? 1 : (E > 5 ? pv(c, 1, 0, 4) : r);
  if (r == 0) return 0;
  if (!(v.cps >= 0.8 || c.prob >= 0.6 || (x.edop <= 2 && x.ndop <= 2)) && x.ardop > 5 && x.hdop > x.vdop &&
      c.fr25 < 0.95 && c.fr10 < 0.6 && c.fr25b < 0.95 && c.msavgnw > 5 && c.rmscode > 0.5 && c.gfmax > 0.5 &&
      c.candratio < 3 && !pv(c, 1, lE0, 5))
    return 0;
  if (x.ardop > 2.5 && x.hdop > x.vdop && c.fr25 < 0.8 && c.fr25b < 0.9 && c.sir < 0.82 && c.dfloat2b < c.dfloat2a &&
      c.gfmax > 0.6 && strong > 35 && bad > 0.2 * strong && !pv(c, 1, 1, 6))
    return 0;
  if (x.hdop > 5 && x.hdop > x.vdop && c.fr25 < 0.7 && strong != 0 && c.sigfrac < 0.8 && bad > 0.2 * strong) return 0;
  if (x.ardop > 2.5 && x.hdop > x.vdop && c.fr25 < 0.75 && c.fr10 < 0.5 && c.sir < 0.82 && c.dfloat2a > 0.1 &&
      c.gfmax > 0.6 && strong > 35 && c.nbigdiff > 0 && bad > 0.2 * strong && !pv(c, 1, lE0, 5))
    return 0;
  if (x.ardop > 5 && (x.hdop > 4.5 || 3 * x.vdop < x.hdop)) {
    if ((j != 0 || R < 2) && c.gfmax > 1.5 && c.ion95 > 0.5 && c.fr25 < 0.85 && c.fr10 < 0.5 && c.nbigdiff > 0 &&
        c.ambq != 0 && !((E < 6 && pv(c, 1, 1, 5)) || pv(c, 1, 0, 3) || pv(c, 1, 0, 4)))
      return 0;
    // pv cannot lift this refusal; only candidate 0 with R of at least 3 escapes it when candratio
    // and fr25 are low.
    if (x.hdop > 4.5 && (j != 0 || R < 3) && c.candratio < 3 && c.fr25 < 0.95) return 0;
  }
  if (x.hdop > 3.5 && x.hdop > 2 * x.vdop) {
    if (c.fr25 < 0.9 && c.fr25b < 0.95 && c.sir < 0.9 && strong > 25 && bad != 0 && c.dfloat2a > 0.1 &&
        c.sigfrac < 0.6 && bad > 0.1 * strong)
      return 0;
    if (c.fr25 < 0.95 && c.fr10 < 0.8 && c.sir < 0.95 && strong > 25 && bad != 0 && c.gfmax > 0.6 && c.fr10b < c.fr10 &&
        c.nbigdiff > 0) {
      // Another candidate is refused outright here. Candidate 0 survives only with sigfrac of at
      // least 0.6 and all three limits of the next line met.
      if (j != 0 || v.cands[0].sigfrac < 0.6) return 0;
      if (R < 3 || c.candratio < 3 || c.dfloat2a > 0.15) return 0;
    }
  }
  if (!(c.fr25 >= 0.95 && c.fr25b >= 0.98 && c.fr10 >= 0.72 && c.fr10b >= 0.8)) {
    // Limit for dfloat2b, lower for later candidates. With sir = 0.9, j = 1 and nsel = 8 it is 1.8
    // - 0.4 + 0.5 + 0.2 = 2.1. Four high fractions skip this check.
    const double lim = clampd(2 * c.sir - 0.4 * j + 0.5 + 0.05 * (v.nsel() - 4), 0.5, 10);
    if (c.dfloat2b > lim) {
      r = pv(c, 1, 1, 6);
      if (j == 0 || R <= 3) {
        if (r == 0) return 0;
      } else if (r == 0 || 0.25 * v.ps < c.dfloat2b) {
        return 0;
      }
    }
  }
  if (c.fr25 < 0.8 && strong > 35 && (x.ardop > 4.5 || x.hdop > 4) && bad > 0.15 * strong) r = pv(c, 1, 0, 5);
  return r;
}

}  // namespace

extern "C" {

int ARManualFix(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, ArCand *cands, int32_t *isel,
                const ArCtrl *ar) {
  if (!ctx || !alt || !cands || !isel) return 0;
  // ar and its block are optional; without either the count byte is taken as 0.
  const uint8_t *blk = ar ? static_cast<const uint8_t *>(ar->solarblk) : nullptr;
  const Env v{*ctx, companion, cands, ctx->ncand, Alt{*alt}, ctx->psucc, companion ? companion->psucc : 0.0,
              blk ? blk[2] : 0, ar};
  // Taken over all candidates, including those that failed the rough screen, so such a candidate
  // can hold the minimum and block rules 6 and 9.
  const Smallest sm = smallest_dfloat2b(cands, ctx->ncand);
  int code = 0;
  for (int j = 0; j < ctx->ncand; j++) {
    ArCand &c = cands[j];
    // Cleared before the rough test, so that a skipped candidate does not keep an old mark that
    // the count below would include.
    c.manualok = 0;
    if (!c.rough) continue;
    Verdict out;
    // Each rule has its switch (rules 1..10 at switches 31..40); a rule that does not accept
    // hands over to the next one.
    using Rule = Verdict (*)(const Env &, const ArCand &, int, const Smallest &);
    // The position in the table fixes the switch number, so the order must not change. The
    // captureless lambdas give all rules one signature; only rules 6 and 9 use the
    // smallest-dfloat2b record.
    const Rule rules[9] = {
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule1(e, k, i); },
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule2(e, k, i); },
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule3(e, k, i); },
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule4(e, k, i); },
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule5(e, k, i); },
        rule6,
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule7(e, k, i); },
        [](const Env &e, const ArCand &k, int i, const Smallest &) { return rule8(e, k, i); },
        rule9,
    };
    for (int k = 0; k < 9 && out.r == 0; k++)
      if (orbilink::ar_switch(31 + k)) out = rules[k](v, c, j, sm);
    if (out.r == 0 && orbilink::ar_switch(40)) {
      out.r = rule10(v, c, j);
      out.code = out.r == 1 ? 10 : 0;
    }
    c.manualok = static_cast<uint8_t>(out.r);
    if (out.code) code = out.code;
  }
  // one ends as the last accepted index, so it is meaningful only when n is 1.
  int n = 0, one = -1;
  for (int j = 0; j < ctx->ncand; j++)
    if (cands[j].manualok) n++, one = j;
  // The code of the last rule that accepted any candidate stays, whatever the decision.
  if (code) ctx->fixcode = static_cast<uint8_t>(code);
  // This also holds for a single candidate that was accepted: it is refused, though isel may still
  // be set to 0. With no candidates choice stays -1 and isel is untouched.
  if (n == ctx->ncand) {
    // Every candidate accepted: nothing tells them apart, so refuse, but point isel at the
    // clearly strongest candidate when the others all sit where candidate 0 does or it stands out.
    int choice = -1;
    const float r0 = ctx->ncand > 0 ? cands[0].candratio : 0.0f;
    float best = r0;
    if (ctx->ncand > 0 && r0 > 0.1f) choice = 0;
    int same = 0;
    for (int k = 1; k < ctx->ncand; k++) {
      // A later candidate must beat the current best by more than 0.1. For 2.0, 2.05, 2.12 the
      // second is ignored and the third wins, since best is still 2.0.
      if (cands[k].candratio > best + 0.1f) choice = k, best = cands[k].candratio;
      // A zero dfloat2a on candidate 0 turns the comparison off, so same stays 0.
      if (cands[0].dfloat2a != 0.0f && fabsf(cands[k].dfloat2a - cands[0].dfloat2a) <= 0.001f) same++;
    }
    if (choice >= 0 && (same == n - 1 || cands[choice].candratio > 2.0f)) *isel = choice;
    return 0;
  }
  // With none or several accepted, isel keeps the caller's value.
  if (n != 1) return 0;
  *isel = one;
  // A lone candidate accepted by rule 10 alone needs support: it must be the model's pick or have
  // prob of at least 0.2. For example, code 10 with prob 0.1 on another candidate is refused and
  // isel goes back to 0, while fixcode keeps the 10.
  if (one == ctx->iselmodel || cands[one].prob >= 0.2 || code != 10) return 1;
  *isel = 0;
  return 0;
}

}  // extern "C"
