// The second (base-frequency) context of the wide-lane passes: made at the start of every AR
// mode 2 pass, handed to the candidate validation with its integer vector and partition, used
// for the fixed solution when it accepts, and released with the attempt.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/driver/fix_state.hpp"
#include "ambiguity/validation/evaluate_detail.hpp"
#include "ambiguity/validation/validation.h"
#include "base/models/combinations.h"
#include "tests/ambiguity/fix_step_attempt.h"
#include "tests/general_alloc_counter.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

struct ValidationGuard {
  explicit ValidationGuard(orbilink::fixstep::Validation v) : old(orbilink::fixstep::set_validation(v)) {}
  ~ValidationGuard() { orbilink::fixstep::set_validation(old); }
  orbilink::fixstep::Validation old;
};

// What one validation call was handed and what the second partition held after it.
struct Call {
  int armode = 0;
  bool has2 = false, cook2 = false, ints2 = false;
  int flag2 = -1, armode2 = 0, ncand2 = 0;
  int nother = 0, na2 = 0, nb2 = 0, nsel2 = 0, nother2 = 0;
  int rows = 0;  // rows of the attempt's AR information
  int result = 0;
  bool ints_integral = true;
  // The second context's other parameters by ambiguity family (index 0: not an ambiguity), and
  // the father-ambiguity counts of the candidates whose second search ran.
  int fam2[4] = {0, 0, 0, 0};
  std::vector<int> nfather;
};
std::vector<Call> g_calls;
rtkfilterfix *g_filter = nullptr;  // the filter under the fix step
std::vector<ArCand> g_cands;       // the candidate records of the last evaluation
void keep_cands(const ArCand *c, int n, const AlterInfo *) { g_cands.assign(c, c + n); }

int recording(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
              const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2,
              uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf) {
  Call c;
  c.armode = ctx->armode;
  c.has2 = ctx2 != nullptr;
  c.cook2 = cook2 != nullptr;
  c.ints2 = ints2 != nullptr;
  c.flag2 = flag2;
  if (ctx2) c.armode2 = ctx2->armode, c.ncand2 = ctx2->ncand;
  c.nother = cook->nb;
  const orbilink::fixstep::AttemptState *st = orbilink::fixstep::state(g_filter);
  c.rows = st ? st->n : 0;
  g_cands.clear();
  orbilink::detail::last_evaluation_hook() = keep_cands;
  c.result = VKTARSdcs(ctrl, mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, bigdiff, nbig, info,
                       ekf);
  orbilink::detail::last_evaluation_hook() = nullptr;
  if (cook2) c.na2 = cook2->na, c.nb2 = cook2->nb;
  if (ctx2) c.nsel2 = ctx2->nsel, c.nother2 = ctx2->nother;
  if (ctx2 && cook2) {
    for (int j = 0; j < ctx2->nother && j < cook2->nb; j++) {
      const int fam = getfatherambtype(ctx2->other[j].kind);
      c.fam2[fam >= 1 && fam <= 3 ? fam : 0]++;
    }
    for (const ArCand &k : g_cands)
      if (k.candratio > 0.0f) c.nfather.push_back(k.nfather);
  }
  if (c.result == 1 && ints2 && ctx2)
    for (int j = 0; j < ctx2->nsel; j++)  // integers, carried back through the search's transform
      c.ints_integral = c.ints_integral && fabs(ints2[j] - round(ints2[j])) < 1e-9;
  g_calls.push_back(c);
  return c.result;
}

struct Finished {
  int attempts = 0, released = 0, accepted2 = 0, fixed2 = 0;
};

// The 5.4 km dual-frequency set with fixing on, every validation recorded; after each finished
// attempt the second context's state is read.
Finished replay_5km() {
  g_calls.clear();
  const ValidationGuard vg(recording);
  auto [nav, re, be, bidx] = cssr_pairs::load();
  float_replay::Replay rp(nav.ephs, nav.gephs,
                          float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2), cssr_pairs::kBase,
                          cssr_pairs::kRover);
  rp.fix = true;
  Finished fin;
  rtkfilterfix *filter = nullptr;
  rp.before_fix = [&](rtk_single_ex &view) { filter = g_filter = view.rtk; };
  for (replay_inputs::RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    if (it == bidx.end()) continue;
    rp.epoch(r, be[it->second]);
    if (!filter || filter->fixstate != 3) continue;
    const orbilink::fixstep::AttemptState *st = orbilink::fixstep::state(filter);
    if (!st) continue;
    fin.attempts++;
    const Arcook *c2 = filter->ultar->cook2;
    fin.released += !st->ctx2active && (!c2 || (c2->na == 0 && c2->nb == 0));
    fin.accepted2 += st->accepted2;
    fin.fixed2 += st->accepted2 && (st->result & 6) == 6;
    filter = nullptr;
  }
  return fin;
}

TEST(SecondContext, WideLanePassesHandItToTheValidationAndReleaseIt) {
  const Finished fin = replay_5km();
  int mode2 = 0, partitioned = 0, accepted = 0;
  for (const Call &c : g_calls) {
    if (c.armode != 2) {
      // Other passes get no second context.
      EXPECT_FALSE(c.has2) << "AR mode " << c.armode;
      EXPECT_EQ(c.flag2, 0) << "AR mode " << c.armode;
      continue;
    }
    mode2++;
    ASSERT_TRUE(c.has2 && c.cook2 && c.ints2);
    EXPECT_EQ(c.flag2, 1);
    EXPECT_EQ(c.armode2, 1);
    EXPECT_EQ(c.ncand2, 2);
    if (c.na2 == 0) continue;
    partitioned++;
    // The base-frequency ambiguities behind the wide lanes and the rest of the other
    // parameters: the second partition splits the first one's other parameters.
    EXPECT_GE(c.na2, 3);
    EXPECT_EQ(c.na2, c.nsel2);
    EXPECT_EQ(c.nb2, c.nother2);
    EXPECT_EQ(c.na2 + c.nb2, c.nother);
    EXPECT_LE(c.na2, c.rows) << "the integer vector holds one value per row";
    if (c.result == 1) {
      accepted++;
      EXPECT_TRUE(c.ints_integral) << "the second integer vector holds integers";
    }
  }
  printf("5.4 km: %zu validations, %d in AR mode 2 (%d with a second partition, %d accepted); %d attempts finished, "
         "%d with the second context released, %d fixed through it\n",
         g_calls.size(), mode2, partitioned, accepted, fin.attempts, fin.released, fin.fixed2);
  ASSERT_GT(mode2, 0);
  EXPECT_GT(partitioned, 0.9 * mode2);
  EXPECT_EQ(fin.released, fin.attempts);
  EXPECT_EQ(fin.fixed2, fin.accepted2);
  // Every accepted wide-lane set ends its attempt through the second context, but for the weak
  // ones (ratio below 3) whose fixed position lies outside their float's 99 % region, which the
  // fix step refuses after the validation: 14 of 374 on this set.
  EXPECT_LE(fin.accepted2, accepted);
  EXPECT_GE(fin.accepted2, accepted - 18) << "every accepted wide-lane set ends its attempt through the second context";
}

// The father ambiguities of the second context (AR mode 1) at its fix are the ambiguities of
// families 1 to 3 among its other parameters: the base-frequency ambiguities the second search
// left out count with the wide lanes. Each candidate whose second search ran reports their
// number (0 when they are all or none of the other parameters).
TEST(SecondContext, FatherAmbiguitiesAreFamiliesOneToThreeOfTheSecondContext) {
  replay_5km();
  int checked = 0, with_family1 = 0;
  for (const Call &c : g_calls) {
    if (c.armode != 2 || c.armode2 != 1 || c.nfather.empty()) continue;
    const int fathers = c.fam2[1] + c.fam2[2] + c.fam2[3];
    const int expected = fathers > 0 && fathers < c.nb2 ? fathers : 0;
    with_family1 += c.fam2[1] > 0 && expected > 0;
    for (int n : c.nfather) {
      EXPECT_EQ(n, expected) << "families 1/2/3 among the other parameters: " << c.fam2[1] << "/" << c.fam2[2] << "/"
                             << c.fam2[3] << " of " << c.nb2;
      checked++;
    }
  }
  printf("5.4 km: %d second-context candidates checked, %d validations with base-frequency fathers\n", checked,
         with_family1);
  ASSERT_GT(checked, 0);
  EXPECT_GT(with_family1, 0) << "the set has left-out base-frequency ambiguities among the fathers";
}

// A second context that cannot be had ends the pass and the attempt: failure bit 0x4000, no
// further LAMBDA run, no fix. The single-frequency attempt gets its tries in AR mode 1, after
// the wide-lane pass, so with the failure it runs none.
TEST(SecondContext, UnavailableEndsTheAttempt) {
  fix_step_attempt::Filter f(20);
  ftrprocinfo info{};
  ASSERT_EQ(f.attempt(&info), 3);
  rtkfilterfix &rtk = f.rtk();
  const orbilink::fixstep::AttemptState *st = orbilink::fixstep::state(&rtk);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->lambdaruns, 10);
  EXPECT_EQ(info.failbits & 0x4000u, 0u);
  ASSERT_NE(rtk.ultar->cook2, nullptr) << "made by the wide-lane pass";
  EXPECT_FALSE(st->ctx2active);
  EXPECT_EQ(rtk.ultar->cook2->na, 0);
  // Without the record and with the general table refusing, it cannot be made again.
  EndArcook(rtk.ultar->cook2);
  nvxlib_get_allocator()->free(rtk.ultar->cook2);
  rtk.ultar->cook2 = nullptr;
  ftrprocinfo failed{};
  {
    GeneralAllocCounter count;
    count.refuse();
    EXPECT_EQ(f.attempt(&failed), 3);
  }
  st = orbilink::fixstep::state(&rtk);
  EXPECT_EQ(failed.failbits & 0x4000u, 0x4000u);
  EXPECT_EQ(st->lambdaruns, 0);
  EXPECT_FALSE(st->ctx2active);
  EXPECT_NE(rtk.sol->stat, 1);
  // Served again, the attempt runs as before.
  ftrprocinfo again{};
  EXPECT_EQ(f.attempt(&again), 3);
  EXPECT_EQ(orbilink::fixstep::state(&rtk)->lambdaruns, 10);
  EXPECT_EQ(again.failbits & 0x4000u, 0u);
}

// The fix step of a second takes nothing from the general table once earlier attempts sized the
// filter's work blocks, wide-lane passes with their second context included.
TEST(SecondContext, WarmFixStepsTakeNothingFromTheGeneralTable) {
  auto [nav, re, be, bidx] = cssr_pairs::load();
  float_replay::Replay rp(nav.ephs, nav.gephs,
                          float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2), cssr_pairs::kBase,
                          cssr_pairs::kRover);
  rp.fix = true;
  double t0 = -1.0;
  int steps = 0, with2 = 0, taking = 0, most = 0;
  rp.before_fix = [&](rtk_single_ex &view) {
    const double t = view.rtk->sol->time.time + view.rtk->sol->time.sec;
    if (t0 < 0) t0 = t;
    if (t - t0 < 60.0 || (view.fixstate != 1 && view.fixstate != 2)) return;
    ftrprocinfo info{};
    int calls = 0;
    {
      GeneralAllocCounter count;
      relfix_single(&view, &info, nullptr);  // the regular step then finds the attempt finished
      calls = count.calls();
    }
    const orbilink::fixstep::AttemptState *st = orbilink::fixstep::state(view.rtk);
    steps++;
    with2 += st && st->moderuns[1] > 0;
    taking += calls > 0;
    most = std::max(most, calls);
  };
  for (replay_inputs::RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    if (it != bidx.end()) rp.epoch(r, be[it->second]);
  }
  printf("5.4 km after 60 s: %d fix steps, %d with wide-lane searches, %d taking from the general table (at most %d "
         "requests)\n",
         steps, with2, taking, most);
  ASSERT_GT(with2, 0);
  EXPECT_EQ(taking, 0);
}

// A new attempt clears every byte of the attempt state but the fix history, the step-cap counts
// and the work sizes, which keep their values.
TEST(AttemptState, ResetClearsAllButTheKeptParts) {
  using orbilink::fixstep::AttemptState;
  auto st = std::make_unique<AttemptState>(), want = std::make_unique<AttemptState>();
  memset(static_cast<void *>(st.get()), 0x5a, sizeof(AttemptState));
  st->hist.nfixsum = 17;
  st->capped[4] = 9;
  st->sizes.amrows = 33;
  uint32_t capped[26];
  memcpy(capped, st->capped, sizeof capped);
  orbilink::fixstep::reset_attempt(st.get());
  // The kept parts' bytes (their padding is not a value) taken over into a cleared record.
  memset(static_cast<void *>(want.get()), 0, sizeof(AttemptState));
  memcpy(static_cast<void *>(&want->hist), &st->hist, sizeof st->hist);
  memcpy(want->capped, st->capped, sizeof want->capped);
  memcpy(static_cast<void *>(&want->sizes), &st->sizes, sizeof st->sizes);
  EXPECT_EQ(memcmp(st.get(), want.get(), sizeof(AttemptState)), 0);
  EXPECT_EQ(st->hist.nfixsum, 17u);
  EXPECT_EQ(memcmp(st->capped, capped, sizeof capped), 0);
  EXPECT_EQ(st->sizes.amrows, 33);
}

}  // namespace
