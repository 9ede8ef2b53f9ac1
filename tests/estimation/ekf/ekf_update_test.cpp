// Time and measurement updates, callbacks, feedback and the dump of the generic filter, checked
// against a dense textbook filter and hand computations.
#include "estimation/ekf/ekf_update.h"

#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "ekf_reference.h"
#include "estimation/ins/ins_test_util.h"
#include "general_alloc_counter.h"

namespace {

using ekf_test::Reference;
using Coefs = std::map<std::pair<int, int>, double>;

// Returns the record when its Ekf leaves scope, which matters here because several tests build a
// new filter on each pass of a loop.
struct Release {
  void operator()(ins_ekf *e) const { ins_ekf_release(e); }
};
using Ekf = std::unique_ptr<ins_ekf, Release>;

Ekf make(int maxind, int maxnx, int maxnz) { return Ekf(ins_ekf_create(maxind, maxnx, maxnz)); }

bool any_contains(const std::vector<std::string> &lines, const std::string &s) {
  for (const auto &l : lines)
    if (l.find(s) != std::string::npos) return true;
  return false;
}

// Reads a state by id. The NaN start value makes a comparison fail if the read wrote nothing, in
// addition to the failed return code.
double x_of(const ins_ekf *e, int id) {
  double v = NAN;
  EXPECT_EQ(ins_ekf_getx(e, id, &v), 0);
  return v;
}

double P_of(const ins_ekf *e, int a, int b) {
  double v = NAN;
  EXPECT_EQ(ins_ekf_getP(e, a, b, &v), 0);
  return v;
}

// Sets up a measurement of nz rows in the users' calling order.
void set_measurement(ins_ekf *e, const Coefs &h, const std::vector<double> &z, const ekf_test::Mat &R) {
  const int nz = static_cast<int>(z.size());
  // nz comes first because the setters of H and R check rows against it and pack by it. A failed
  // ASSERT returns from this helper only; the calling test continues.
  ASSERT_EQ(ins_ekf_setnz(e, nz), 0);
  ins_ekf_setH_zero(e);
  ins_ekf_setR_zero(e);
  for (const auto &[ri, v] : h) ASSERT_EQ(ins_ekf_setH(e, ri.first, ri.second, v), 0);
  for (int i = 0; i < nz; ++i) {
    ins_ekf_setz(e, i, z[i]);
    // Both triangles of R are written, since the loops cover the full square.
    for (int j = 0; j < nz; ++j) ins_ekf_setR(e, i, j, R[i][j]);
  }
}

// Sets up the time update in the users' calling order.
void set_transition(ins_ekf *e, const Coefs &F, const Coefs &Q) {
  // Goes back to the identity first, otherwise coefficients of the previous epoch would remain
  // wherever F names no new value.
  ASSERT_EQ(ins_ekf_setF_eye(e), 0);
  for (const auto &[ab, v] : F) ASSERT_EQ(ins_ekf_setF(e, ab.first, ab.second, v), 0);
  // setQ appends entries to a list of limited length, so the entries of the last epoch have to be
  // dropped before new ones are added.
  ins_ekf_setQ_zero(e);
  for (const auto &[ab, v] : Q) ASSERT_EQ(ins_ekf_setQ(e, ab.first, ab.second, v), 0);
}

// One scalar state (id 0) with value x and variance p, and a one-row measurement of it.
Ekf scalar_problem(double x, double p, double z, double r, const char *tag = "TEST") {
  Ekf e = make(4, 2, 1);
  ins_ekf_addx(e.get(), 0, x, p);
  // With H = 1 the innovation covariance is S = p + r and the gain is p / S. The usual choice p =
  // r = 0.5 gives S = 1 and K = 0.5, so from x = 0 an accepted update without inflation ends at z
  // / 2.
  set_measurement(e.get(), {{{0, 0}, 1.0}}, {z}, {{r}});
  ins_ekf_setz_tag(e.get(), tag);
  return e;
}

// ---- against the dense filter ------------------------------------------------------------------

enum class Form { common, common_chi, common_robust, mu, mu_robust, onlyx };

// Lets the random test drive the six update paths through one call. The first three share
// ins_ekf_mucmn and differ in the callback that may veto the update or change R.
int run_update(ins_ekf *e, Form f) {
  switch (f) {
    case Form::common: return ins_ekf_mucmn(e, nullptr, nullptr);
    case Form::common_chi: return ins_ekf_mucmn(e, nullptr, ins_ekf_chisuqrare_check_cb);
    case Form::common_robust: return ins_ekf_mucmn(e, nullptr, ins_ekf_murobust_cb_simple);
    case Form::mu: return ins_ekf_mu(e);
    case Form::mu_robust: return ins_ekf_mu_robust(e);
    case Form::onlyx: return ins_ekf_mu_onlyx(e);
  }
  // Not reached for a listed form; the value differs from 0, so the caller's check would fail.
  return -99;
}

// Returns a copy, so the caller can shuffle the ids without disturbing the increasing order that
// Reference::pos relies on for its binary search.
std::vector<int> present(const Reference &r) { return r.ids; }

std::vector<int> absent_ids(const Reference &r, int maxind) {
  std::vector<int> out;
  for (int id = 0; id < maxind; ++id)
    if (r.pos(id) < 0) out.push_back(id);
  return out;
}

// Both filters carry their states through 300 epochs without being realigned, so a small error in
// one step would build up and be seen later. The fixed seed makes a failing epoch repeatable.
TEST(EkfUpdate, AgreesWithADenseJosephFilterWhileStatesComeAndGo) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
  const int maxind = 40, maxnx = 31, maxnz = 6, block_ids = 15;
  Ekf e = make(maxind, maxnx, maxnz);
  Reference ref;
  // Takes the even ids 0 to 30, which is 16 states. The gaps leave room for later insertions
  // between present ids.
  for (int id = 0; id < 40 && ref.n() < 16; id += 2) {
    double v = u(rng), p = pos(rng);
    ASSERT_EQ(ins_ekf_addx(e.get(), id, v, p), 0);
    ref.add(id, v, p);
  }
  // Set so high that the chi-square form accepts these updates; the reference has no gate and
  // would otherwise drift away from the filter.
  ins_ekf_setchi(e.get(), 0, 1e9);
  const Form forms[] = {Form::common, Form::common_chi, Form::common_robust, Form::mu, Form::mu_robust, Form::onlyx};
  double worst = 0.0;
  for (int epoch = 0; epoch < 300; ++epoch) {
    // 1. States come and go, singly and in lists.
    auto pick = [&](std::vector<int> v) { return v[rng() % v.size()]; };
    // The guards in the cases keep the number of states between 8 and 31. The lower bound ensures
    // that two ids exist for the noise below; with the upper one at least 9 of the 40 ids are
    // free, so pick never divides by an empty list's size.
    switch (rng() % 5) {
      case 0:
        if (ref.n() < maxnx) {
          int id = pick(absent_ids(ref, maxind));
          double v = u(rng), p = pos(rng);
          ASSERT_EQ(ins_ekf_addx(e.get(), id, v, p), 0);
          ref.add(id, v, p);
        }
        break;
      case 1:
        if (ref.n() + 3 <= maxnx) {
          std::vector<int> free_ids = absent_ids(ref, maxind);
          // Shuffled so that the list reaches addnx out of id order, and the filter has to sort
          // the states in itself.
          std::shuffle(free_ids.begin(), free_ids.end(), rng);
          int32_t list[3] = {free_ids[0], free_ids[1], free_ids[2]};
          ASSERT_EQ(ins_ekf_addnx(e.get(), list, 3), 3);
          // addnx leaves value and variance at zero, so each new state gets its start values
          // through setxP. The ids were free and distinct, so the list still holds all three.
          for (int32_t id : list) {
            double v = u(rng), p = pos(rng);
            ASSERT_EQ(ins_ekf_setxP(e.get(), id, v, p), 0);
            ref.add(id, v, p);
          }
        }
        break;
      case 2:
        if (ref.n() > 8) {
          int id = pick(present(ref));
          ASSERT_EQ(ins_ekf_delx(e.get(), id), 0);
          ref.remove(id);
        }
        break;
      case 3:
        if (ref.n() > 10) {
          std::vector<int> ids = present(ref);
          std::shuffle(ids.begin(), ids.end(), rng);
          // The first two of a shuffled list of distinct ids, so the delete must report 2.
          int32_t list[2] = {ids[0], ids[1]};
          ASSERT_EQ(ins_ekf_delnx(e.get(), list, 2), 2);
          ref.remove(list[0]);
          ref.remove(list[1]);
        }
        break;
      default: break;
    }
    // Compared before any filter arithmetic, so that a failure here points to the insertion or
    // deletion of states and not to the updates.
    ASSERT_LT(ekf_test::max_rel_diff(e.get(), ref), 1e-9) << "epoch " << epoch;
    // 2. Time update: a sparse block over the low ids, a few noise elements.
    Coefs F, Q;
    std::vector<int> ids = present(ref), low;
    for (int id : ids)
      if (id < block_ids) low.push_back(id);
    // Pairs up neighbouring low ids, giving each pair one off-diagonal coefficient and a diagonal
    // close to 1. An unpaired last id keeps its identity row. Since ids from 15 up get no
    // coefficient, part of the state lies outside the block.
    for (size_t k = 0; k + 1 < low.size(); k += 2) {
      F[{low[k], low[k + 1]}] = 0.1 * u(rng);
      F[{low[k], low[k]}] = 1.0 + 0.05 * u(rng);
    }
    // Shuffled after low was collected, so the pairs above are unaffected; the random order serves
    // the choice of noise states.
    std::shuffle(ids.begin(), ids.end(), rng);
    double q0 = 0.01 + 0.01 * pos(rng), q1 = 0.01 + 0.01 * pos(rng);
    Q[{ids[0], ids[0]}] = q0;
    Q[{ids[1], ids[1]}] = q1;
    // The factor 0.3 of the smaller variance keeps this 2 x 2 noise block positive-definite. Both
    // triangles are listed because an entry adds to one element, and a single one would leave P
    // asymmetric.
    Q[{ids[0], ids[1]}] = Q[{ids[1], ids[0]}] = 0.3 * fmin(q0, q1);
    set_transition(e.get(), F, Q);
    ASSERT_EQ(ins_ekf_tu(e.get()), 0);
    ref.time_update(F, Q);
    double d = ekf_test::max_rel_diff(e.get(), ref);
    worst = fmax(worst, d);
    ASSERT_LT(d, 1e-9) << "time update, epoch " << epoch;
    // Compared bit for bit, with no tolerance: the filter has to keep both triangles identical,
    // not merely close.
    ASSERT_TRUE(ekf_test::exactly_symmetric(e.get()));
    // 3. A measurement update of 1 to 6 rows, in one of the forms.
    const int nz = 1 + static_cast<int>(rng() % maxnz);
    Coefs h;
    std::vector<double> z(nz);
    ekf_test::Mat R = ekf_test::zeros(nz, nz);
    for (int i = 0; i < nz; ++i) {
      double hx = 0.0;
      for (int k = 0; k < 3; ++k) {
        // The same id can be drawn twice, in which case the later value replaces the earlier one.
        // hx is therefore summed from the finished map below and not while drawing.
        int id = ids[rng() % ids.size()];
        double v = u(rng);
        h[{i, id}] = v;
      }
      for (const auto &[ri, v] : h)
        if (ri.first == i) hx += v * ref.x[ref.pos(ri.second)];
      // The innovation is at most 0.1 while S has at least 0.5 on its diagonal, so the normalised
      // innovation stays below 0.15. That is far from 2, where the robust forms start to change R,
      // and the reference can use R as given.
      z[i] = hx + 0.1 * u(rng);
      R[i][i] = pos(rng);
    }
    // Correlates neighbouring rows. The off-diagonals of a row sum to at most 0.4, below the
    // smallest diagonal of 0.5, so R stays positive-definite.
    for (int i = 0; i + 1 < nz; ++i) R[i][i + 1] = R[i + 1][i] = 0.2;
    Form form = forms[epoch % 6];
    set_measurement(e.get(), h, z, R);
    ASSERT_EQ(run_update(e.get(), form), 0) << "epoch " << epoch;
    // Closes the measurement before states are added or deleted in the next epoch.
    ins_ekf_setnz(e.get(), 0);
    // The onlyx form corrects the state and leaves the covariance alone, so the reference skips
    // its P step for that form.
    ASSERT_TRUE(ref.measurement_update(h, z, R, form != Form::onlyx));
    d = ekf_test::max_rel_diff(e.get(), ref);
    worst = fmax(worst, d);
    ASSERT_LT(d, 1e-9) << "measurement update form " << static_cast<int>(form) << ", epoch " << epoch;
    ASSERT_TRUE(ekf_test::exactly_symmetric(e.get()));
  }
  EXPECT_LT(worst, 1e-9);
  RecordProperty("worst_relative_difference", testing::PrintToString(worst));
}

TEST(EkfUpdate, FullGainFormWhenRowsOutnumberStates) {
  // ins_ekf_mu with nz >= nx takes P := (I - K H) P.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Three states and four rows, which gives nz > nx.
  Ekf e = make(8, 3, 4);
  Reference ref;
  for (int id : {1, 4, 6}) {
    ins_ekf_addx(e.get(), id, u(rng), 1.0 + u(rng) * 0.5);
    // Reads the drawn numbers back from the filter, because a second draw from rng would give the
    // reference different ones.
    ref.add(id, x_of(e.get(), id), P_of(e.get(), id, id));
  }
  Coefs h;
  std::vector<double> z(4);
  ekf_test::Mat R = ekf_test::zeros(4, 4);
  for (int i = 0; i < 4; ++i) {
    for (int id : {1, 4, 6}) h[{i, id}] = u(rng);
    // z is unrelated to the state here, yet the update is not rejected: an innovation is below 4
    // in size and S is at least 0.5, so the ratio stays under 6, well short of the limit of 20
    // that ins_ekf_mu applies.
    z[i] = u(rng);
    R[i][i] = 0.5 + 0.1 * i;
  }
  set_measurement(e.get(), h, z, R);
  ASSERT_EQ(ins_ekf_mu(e.get()), 0);
  ASSERT_TRUE(ref.measurement_update(h, z, R));
  EXPECT_LT(ekf_test::max_rel_diff(e.get(), ref), 1e-9);
  EXPECT_TRUE(ekf_test::exactly_symmetric(e.get()));
}

TEST(EkfUpdate, FloatFusionOnAnImportedMapOutOfIdOrder) {
  // The float filter's states sit in the order they came; the fusion imports its covariance
  // with a zero state, makes one robust three-row update and exports the correction.
  std::mt19937 rng(9);
  const int n = 7;
  std::vector<double> P = [&] {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> L(n * n), S(n * n, 0.0);
    for (double &v : L) v = u(rng);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Forms L times its transpose, and the identity added on the diagonal makes the result
        // positive-definite for whatever L was drawn.
        for (int k = 0; k < n; ++k) S[i + j * n] += L[i + k * n] * L[j + k * n];
        if (i == j) S[i + j * n] += 1.0;
      }
    return S;
  }();
  std::vector<int16_t> ind(287, -1);
  const int ids_in_order[n] = {6, 7, 8, 40, 120, 2, 77};  // position k holds ids_in_order[k]
  for (int k = 0; k < n; ++k) ind[ids_in_order[k]] = static_cast<int16_t>(k);
  // The imported state is zero, so what x holds after the update is the correction itself.
  std::vector<double> x0(n, 0.0);
  Ekf e = make(287, 60, 3);
  ASSERT_EQ(ins_ekf_importxP(e.get(), x0.data(), P.data(), n, ind.data(), 287), 0);
  Reference ref;
  for (int k = 0; k < n; ++k) ref.add(ids_in_order[k], 0.0, 0.0);
  // The reference sorts by id, so the covariance has to be carried over element by element. Id 2,
  // for example, is at position 5 of the import but at position 0 of the reference.
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) ref.P[ref.pos(ids_in_order[a])][ref.pos(ids_in_order[b])] = P[a + b * n];
  Coefs h{{{0, 6}, 1.0}, {{1, 7}, 1.0}, {{2, 8}, 1.0}};
  std::vector<double> z{0.05, -0.02, 0.08};
  ekf_test::Mat R{{0.04, 0, 0}, {0, 0.04, 0}, {0, 0, 0.09}};
  set_measurement(e.get(), h, z, R);
  ins_ekf_setz_tag(e.get(), "FLOAT");
  // The innovations are at most 0.08 against an S above 1 on the diagonal, so the robust rule
  // leaves R as it is and the plain reference applies.
  ASSERT_EQ(ins_ekf_mu_robust(e.get()), 0);
  // This form keeps the tag, whereas ins_ekf_mu and ins_ekf_mucmn clear it.
  EXPECT_STREQ(e->z_tag, "FLOAT");
  ASSERT_TRUE(ref.measurement_update(h, z, R));
  EXPECT_LT(ekf_test::max_rel_diff(e.get(), ref), 1e-9);
  std::vector<double> xo(n), Po(n * n);
  std::vector<int16_t> indo(287);
  int32_t nx = 0;
  ASSERT_EQ(ins_ekf_exportxP(e.get(), xo.data(), Po.data(), &nx, indo.data(), nullptr), 0);
  EXPECT_EQ(nx, n);
  // The update must leave the map in its imported order. That is what lets the next line read the
  // correction of id 6 from position 0.
  EXPECT_EQ(indo, ind);
  EXPECT_NEAR(xo[0], ref.x[ref.pos(6)], 1e-12);
}

// ---- time update ---------------------------------------------------------------------------

TEST(EkfTimeUpdate, WithoutABlockOnlyTheNoiseIsAdded) {
  Ekf e = make(10, 5, 1);
  for (int id : {1, 3, 5}) ins_ekf_addx(e.get(), id, 0.5 * id, 1.0);
  ins_ekf_setP(e.get(), 1, 3, 0.2);
  ins_ekf_setP(e.get(), 3, 1, 0.2);
  set_transition(e.get(), {}, {{{3, 3}, 0.5}, {{1, 5}, 0.1}});
  // Setting the identity alone makes no block, so this time update takes the path without F.
  ASSERT_EQ(e->nFind, 0);
  ASSERT_EQ(ins_ekf_tu(e.get()), 0);
  EXPECT_EQ(x_of(e.get(), 1), 0.5);
  EXPECT_EQ(x_of(e.get(), 5), 2.5);
  // The variance 1.0 plus the noise 0.5; the covariance of 1 and 3 has no noise entry and stays
  // exactly 0.2.
  EXPECT_EQ(P_of(e.get(), 3, 3), 1.5);
  EXPECT_EQ(P_of(e.get(), 1, 3), 0.2);
  // An off-diagonal entry adds to that one element only.
  EXPECT_EQ(P_of(e.get(), 1, 5), 0.1);
  // A caller who wants P to stay symmetric therefore has to list (5, 1) along with (1, 5).
  EXPECT_EQ(P_of(e.get(), 5, 1), 0.0);
}

TEST(EkfTimeUpdate, BlockGrowsOnlyForCoefficientsOtherThanTheIdentity) {
  Ekf e = make(20, 12, 1);
  for (int id = 0; id < 10; ++id) ins_ekf_addx(e.get(), id, 1.0, 1.0);
  ASSERT_EQ(ins_ekf_setF(e.get(), 1, 0, 0.3), 0);
  ASSERT_EQ(ins_ekf_setF(e.get(), 0, 1, 0.2), 0);
  // The highest id used is 1, so the block covers the ids below 2.
  EXPECT_EQ(e->nFind, 2);
  EXPECT_EQ(e->nF, 2);
  ASSERT_EQ(ins_ekf_setF(e.get(), 7, 7, 1.0), 0);
  ASSERT_EQ(ins_ekf_setF(e.get(), 7, 3, 0.0), 0);
  // The two calls before named id 7 but with the values the identity already has there, so the
  // block did not have to grow.
  EXPECT_EQ(e->nFind, 2);
  ASSERT_EQ(ins_ekf_setF(e.get(), 7, 2, 0.5), 0);
  // One coefficient at (7, 2) extends the block to the ids below 8. The new places must read as
  // identity and the two old coefficients must survive the change of size, which the cases below
  // check.
  EXPECT_EQ(e->nFind, 8);
  EXPECT_EQ(e->nF, 8);
  const struct {
    int a, b;
    double v;
  } cases[] = {{1, 0, 0.3}, {0, 1, 0.2}, {0, 0, 1.0}, {5, 5, 1.0}, {7, 7, 1.0}, {7, 2, 0.5},
               {3, 4, 0.0}, {9, 9, 1.0}, {9, 2, 0.0}};
  for (const auto &c : cases) {
    double v = NAN;
    // Also answers for elements outside the block, where it gives the identity: 1 for (9, 9) and 0
    // for (9, 2).
    ASSERT_EQ(ins_ekf_getF(e.get(), c.a, c.b, &v), 0);
    EXPECT_EQ(v, c.v) << c.a << "," << c.b;
  }
  double v;
  // Id 12 is within the range of 20 but absent, hence -2.
  EXPECT_EQ(ins_ekf_setF(e.get(), 12, 0, 1.0), -2);
  EXPECT_EQ(ins_ekf_getF(e.get(), 0, 15, &v), -2);
  // x := F x over the block only: x7 = x7 + 0.5 x2, x1 = x1 + 0.3 x0, x0 = x0 + 0.2 x1.
  ASSERT_EQ(ins_ekf_tu_update_x(e.get()), 0);
  EXPECT_DOUBLE_EQ(x_of(e.get(), 7), 1.5);
  EXPECT_DOUBLE_EQ(x_of(e.get(), 1), 1.3);
  // Uses the old x1: 1 + 0.2 x 1 = 1.2. Updating in place after x1 had become 1.3 would have given
  // 1.26.
  EXPECT_DOUBLE_EQ(x_of(e.get(), 0), 1.2);
  EXPECT_EQ(x_of(e.get(), 9), 1.0);
  // setF_eye: the identity again.
  ASSERT_EQ(ins_ekf_setF_eye(e.get()), 0);
  ins_ekf_getF(e.get(), 7, 2, &v);
  EXPECT_EQ(v, 0.0);
}

TEST(EkfTimeUpdate, ProcessNoiseListLimits) {
  ins_test::LogCapture log;
  Ekf e = make(10, 4, 1);
  ins_ekf_addx(e.get(), 2, 0.0, 1.0);
  EXPECT_EQ(ins_ekf_setQ(e.get(), 2, 3, 1.0), -2);
  // Entries for the same element are not merged, so 64 calls on one element fill the list and the
  // next call is refused.
  for (int k = 0; k < 64; ++k) ASSERT_EQ(ins_ekf_setQ(e.get(), 2, 2, k), 0);
  EXPECT_EQ(ins_ekf_setQ(e.get(), 2, 2, 1.0), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setQ] failed to setQ, nQ < maxnQ(64)"));
  double q;
  ASSERT_EQ(ins_ekf_getQ(e.get(), 2, 2, &q), 0);
  // The value of the newest entry, not the sum of the list, which would be 2016.
  EXPECT_EQ(q, 63.0);  // the last entry
  ins_ekf_setQ_zero(e.get());
  ASSERT_EQ(ins_ekf_getQ(e.get(), 2, 2, &q), 0);
  EXPECT_EQ(q, 0.0);
  // A flat index beyond 16 bits would land on another element: refused.
  Ekf big = make(300, 200, 1);
  std::vector<int32_t> ids(200);
  for (int i = 0; i < 200; ++i) ids[i] = i;
  ASSERT_EQ(ins_ekf_addnx(big.get(), ids.data(), 200), 200);
  // Ids equal positions here, so the flat index is 199 + 199 x 200 = 39999, above the signed
  // 16-bit maximum of 32767.
  EXPECT_EQ(ins_ekf_setQ(big.get(), 199, 199, 1.0), -1);
  EXPECT_EQ(ins_ekf_setQ(big.get(), 150, 10, 1.0), 0);  // 150 + 10 x 200 fits
}

// ---- measurement updates -----------------------------------------------------------------------

int minus_three(void *, ins_ekf *) { return -3; }

TEST(EkfMeasurement, CallbackRefusalLeavesTheStateAndClearsTheTag) {
  Ekf e = scalar_problem(0.0, 0.5, 1.0, 0.5);
  // The callback's own code is handed back to the caller, and nothing is applied to x or P.
  EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, minus_three), -3);
  EXPECT_EQ(x_of(e.get(), 0), 0.0);
  EXPECT_EQ(P_of(e.get(), 0, 0), 0.5);
  // Cleared on refusal too, so the tag cannot end up labelling the next measurement.
  EXPECT_STREQ(e->z_tag, "");
}

TEST(EkfMeasurement, SingularInnovationCovarianceIsReported) {
  ins_test::LogCapture log;
  Ekf e = scalar_problem(0.0, 0.0, 1.0, 0.0);
  // With P = 0 and R = 0 the innovation covariance is 0 and has no inverse.
  EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, nullptr), -1);
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_mucmn] ekf measurement update error!"));
  EXPECT_EQ(x_of(e.get(), 0), 0.0);
  Ekf f = scalar_problem(0.0, 0.0, 1.0, 0.0);
  EXPECT_EQ(ins_ekf_mu_onlyx(f.get()), -1);
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_mu_onlyx] ekf measurement update error!"));
}

TEST(EkfMeasurement, ChiSquareGate) {
  // One row with S = 1: t = v^2. The 95 % point of chi-square with one degree is 3.841.
  const struct {
    double z, chi;
    int result;
  } cases[] = {{5.0, 3.841, -1}, {1.0, 3.841, 0}, {2.0, 4.0, -1}, {2.0, 4.000001, 0}, {-2.0, 4.0, -1}};
  for (const auto &c : cases) {
    Ekf e = scalar_problem(0.0, 0.5, c.z, 0.5);
    ins_ekf_setchi(e.get(), 0, c.chi);
    EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, ins_ekf_chisuqrare_check_cb), c.result) << c.z << " " << c.chi;
    // An accepted case moves x by K z = 0.5 z. The gate is strict: z = 2 gives t = 4, which is
    // refused at a threshold of 4 and passes at 4.000001. The sign of z plays no part.
    EXPECT_EQ(x_of(e.get(), 0), c.result == 0 ? 0.5 * c.z : 0.0);
  }
  // Two correlated rows: P = I, H = I, R = [[1, .5], [.5, 0]], v = (1, 1): S = [[2, .5], [.5, 1]],
  // v^T S^-1 v = (1 - .5 - .5 + 2) / 1.75 = 8 / 7.
  for (double chi : {1.14, 1.15}) {
    Ekf e = make(3, 2, 2);
    ins_ekf_addx(e.get(), 0, 0.0, 1.0);
    ins_ekf_addx(e.get(), 1, 0.0, 1.0);
    set_measurement(e.get(), {{{0, 0}, 1.0}, {{1, 1}, 1.0}}, {1.0, 1.0}, {{1.0, 0.5}, {0.5, 0.0}});
    ins_ekf_setchi(e.get(), 0, chi);
    // 8 / 7 is about 1.143, so 1.14 refuses and 1.15 accepts. Ignoring the correlation would give
    // 1 / 2 + 1 / 1 = 1.5 and refuse both, so the pair shows that the full S is used.
    EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, ins_ekf_chisuqrare_check_cb), chi < 8.0 / 7.0 ? -1 : 0);
  }
}

TEST(EkfMeasurement, RobustRuleBoundaries) {
  ins_test::LogCapture log;
  // x = 0, P = 0.5, R = 0.5: S = 1 and the normalised innovation is z itself.
  const struct {
    double z;
    int result;
    double R_after, x_after;
  } cases[] = {
      {2.0, 0, 0.5, 1.0},             // at 2: nothing changes, K = 0.5
      {5.0, 0, 24.5, 0.5 / 25 * 5},   // at 5: R = v^2 - HPH^T, S = 25
      {-3.0, 0, 8.5, 0.5 / 9 * -3},
      {5.0001, -1, 0.5, 0.0},         // beyond 5: refused
  };
  for (const auto &c : cases) {
    Ekf e = scalar_problem(0.0, 0.5, c.z, 0.5, "ROB");
    EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, ins_ekf_murobust_cb_simple), c.result) << c.z;
    // The callback writes the inflated variance into the record's own R. For z = -3 that is 9 -
    // 0.5 = 8.5, which makes S = 9 and the normalised innovation exactly 1 in size. A refused
    // update leaves R at 0.5.
    EXPECT_DOUBLE_EQ(e->R[0], c.R_after) << c.z;
    EXPECT_DOUBLE_EQ(x_of(e.get(), 0), c.x_after) << c.z;
    // The first filter has already been updated, so the second form starts from a fresh one with
    // the same numbers.
    Ekf f = scalar_problem(0.0, 0.5, c.z, 0.5, "ROB");
    EXPECT_EQ(ins_ekf_mu_robust(f.get()), c.result) << c.z;
    EXPECT_DOUBLE_EQ(x_of(f.get(), 0), c.x_after) << c.z;
    EXPECT_STREQ(f->z_tag, "ROB");
  }
  EXPECT_TRUE(any_contains(log.messages(),
                           "WARN[ins_ekf_murobust_cb_simple] disable [ROB] measurement update, large innov(5.000)!"));
  // The innovation 5.0001 appears as 5.000 because the message prints three decimals.
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_mu_robust] disable [ROB] measurement update, large innov(5.000)!"));
  // The inflated R never becomes zero: with a negative R the explained part leaves nothing and the
  // update is refused instead.
  Ekf g = scalar_problem(0.0, 1.0, 1.0, -0.9);
  // S is 1 - 0.9 = 0.1, so the normalised innovation is about 3.2 and falls where R would be
  // inflated. But v^2 - HPH^T = 1 - 1 = 0 leaves no variance to use.
  EXPECT_EQ(ins_ekf_mucmn(g.get(), nullptr, ins_ekf_murobust_cb_simple), -1);
  EXPECT_EQ(x_of(g.get(), 0), 0.0);
  // Several rows: R becomes e I with e the largest unexplained variance.
  Ekf h = make(3, 2, 2);
  ins_ekf_addx(h.get(), 0, 0.0, 0.5);
  ins_ekf_addx(h.get(), 1, 0.0, 0.5);
  set_measurement(h.get(), {{{0, 0}, 1.0}, {{1, 1}, 1.0}}, {3.0, 1.0}, {{0.5, 0.1}, {0.1, 0.5}});
  ASSERT_EQ(ins_ekf_mucmn(h.get(), nullptr, ins_ekf_murobust_cb_simple), 0);
  // Row 0 leaves 9 - 0.5 = 8.5 unexplained and row 1 leaves 1 - 0.5 = 0.5. The larger one goes to
  // both rows, even though row 1 was within bounds by itself, and the cross terms of 0.1 are
  // dropped.
  EXPECT_EQ(h->R[0], 8.5);
  EXPECT_EQ(h->R[1], 0.0);
  EXPECT_EQ(h->R[2], 0.0);
  EXPECT_EQ(h->R[3], 8.5);
}

TEST(EkfMeasurement, MuReportsLargeInnovationsAndRejectsBeyondTwenty) {
  ins_test::LogCapture log;
  Ekf e = scalar_problem(0.0, 0.5, 10.0, 0.5, "POS");
  // A normalised innovation of 10 is logged but still applied in full, without inflating R: x
  // moves by 0.5 x 10 and P halves.
  ASSERT_EQ(ins_ekf_mu(e.get()), 0);
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_mu] POS large std_innov( 10.00 )"));
  EXPECT_DOUBLE_EQ(x_of(e.get(), 0), 5.0);
  EXPECT_DOUBLE_EQ(P_of(e.get(), 0, 0), 0.25);
  EXPECT_STREQ(e->z_tag, "");
  Ekf f = scalar_problem(0.0, 0.5, 21.0, 0.5, "POS");
  // At 21 the limit of 20 is passed, so x and P stay as they were; the tag is cleared all the
  // same.
  EXPECT_EQ(ins_ekf_mu(f.get()), -1);
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_mu] reject"));
  EXPECT_EQ(x_of(f.get(), 0), 0.0);
  EXPECT_EQ(P_of(f.get(), 0, 0), 0.5);
  EXPECT_STREQ(f->z_tag, "");
  // After an update z holds the innovation.
  double v;
  ins_ekf_getz(f.get(), 0, &v);
  EXPECT_EQ(v, 21.0);
}

// ---- covariance surgery, feedback, dump ------------------------------------------------------

TEST(EkfFeedback, ScaleDecidesHowMuchMovesIntoTheQuantity) {
  Ekf e = make(10, 4, 1);
  ins_ekf_addx(e.get(), 3, 0.4, 1.0);
  ins_ekf_addx(e.get(), 4, 0.4, 1.0);
  ins_ekf_setfb_scale(e.get(), 4, 0.5);
  double a = 10.0, b = 10.0, c = 10.0;
  ASSERT_EQ(ins_ekf_fb(e.get(), 3, &a), 0);
  // The state is an error to be subtracted: at full scale 10 - 0.4 = 9.6, and the state is emptied
  // because its whole value has moved.
  EXPECT_DOUBLE_EQ(a, 9.6);
  EXPECT_EQ(x_of(e.get(), 3), 0.0);
  ASSERT_EQ(ins_ekf_fb(e.get(), 4, &b), 0);
  // At scale 0.5 half of 0.4 moves, giving 10 - 0.2 = 9.8, and the other 0.2 stays in the state
  // for later.
  EXPECT_DOUBLE_EQ(b, 9.8);
  EXPECT_DOUBLE_EQ(x_of(e.get(), 4), 0.2);
  ASSERT_EQ(ins_ekf_correct(e.get(), 4, &c), 0);
  // correct applies the same scale to the remaining 0.2, so c becomes 10 - 0.1 = 9.9. Unlike fb it
  // does not take that part out of the state, so a repeated call would subtract it from the
  // quantity again.
  EXPECT_DOUBLE_EQ(c, 9.9);
  EXPECT_DOUBLE_EQ(x_of(e.get(), 4), 0.2);
  EXPECT_EQ(ins_ekf_fb(e.get(), 5, &a), -2);
  EXPECT_EQ(ins_ekf_correct(e.get(), 5, &a), -2);
}

TEST(EkfCovariance, RemoveCrossCovariances) {
  ins_test::LogCapture log;
  Ekf e = make(287, 8, 1);
  for (int id : {3, 4, 5}) ins_ekf_addx(e.get(), id, 0.0, 2.0);
  for (int a : {3, 4, 5})
    for (int b : {3, 4, 5})
      if (a != b) ins_ekf_setP(e.get(), a, b, 0.5);
  const int32_t ids[] = {3, 4, 99};
  // The absent id 99 makes the call report failure, but the present ids are still handled. The
  // covariance between the listed 3 and 4 is cleared, while 3 with the unlisted 5 keeps 0.5.
  EXPECT_EQ(ins_ekf_remove_covariance(e.get(), ids, 3), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_remove_covariance] remove covariance index NOT exist: 99"));
  EXPECT_EQ(P_of(e.get(), 3, 4), 0.0);
  EXPECT_EQ(P_of(e.get(), 4, 3), 0.0);
  EXPECT_EQ(P_of(e.get(), 3, 5), 0.5);
  EXPECT_EQ(P_of(e.get(), 3, 3), 2.0);
  // An empty list stands for the whole filter: the remaining cross-covariances go and the
  // variances stay.
  EXPECT_EQ(ins_ekf_remove_covariance(e.get(), nullptr, 0), 0);
  EXPECT_EQ(P_of(e.get(), 5, 3), 0.0);
  EXPECT_EQ(P_of(e.get(), 4, 5), 0.0);
  EXPECT_EQ(P_of(e.get(), 5, 5), 2.0);
}

TEST(EkfPrint, TextOfTheFilterBetweenAndDuringUpdates) {
  Ekf e = make(6, 3, 1);
  ins_ekf_addx(e.get(), 1, 0.5, 1.0);
  ins_ekf_addx(e.get(), 4, -2.0, 2.0);
  ins_ekf_setP(e.get(), 1, 4, 0.1);
  ins_ekf_setP(e.get(), 4, 1, 0.1);
  ins_ekf_setF(e.get(), 1, 1, 0.5);
  ins_ekf_setQ(e.get(), 4, 4, 0.01);
  char buf[1024];
  const std::string head =
      "ind =  1(  0)   4(  1) \n"
      "x =       0.5       -2 \n"
      "P =\n"
      "  1:        1      0.1 \n"
      "  4:      0.1        2 \n";
  const std::string between = head +
                              "F = \n"
                              "  1:      0.5        0 \n"
                              "  4:        0        1 \n"
                              "Q = \n"
                              "  1:        0        0 \n"
                              "  4:        0     0.01 \n";
  // With nz = 0 the dump shows F and Q after the states. F covers both present states, so id 4
  // gets its identity row although the block ends at id 1.
  int n = ins_ekf_print(e.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), between);
  // The return value is the length of the text without its terminator.
  EXPECT_EQ(n, static_cast<int>(between.size()));
  ins_ekf_setnz(e.get(), 1);
  ins_ekf_setH(e.get(), 0, 4, 1.0);
  ins_ekf_setz(e.get(), 0, 0.25);
  ins_ekf_setR(e.get(), 0, 0, 4.0);
  const std::string during = head +
                             "H = \n"
                             "  0:        0        1 \n"
                             "z =      0.25\n"
                             "R = \n"
                             "        4\n";
  // Once nz is set, H, z and R take the place of F and Q. The columns of H follow the positions,
  // so the coefficient of id 4 stands second.
  n = ins_ekf_print(e.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), during);
  EXPECT_EQ(n, static_cast<int>(during.size()));
  // A small buffer takes what fits, terminated.
  char small[12];
  // Eleven characters plus the terminator fill the 12 bytes; the return value is what was written,
  // not the length of the whole text.
  EXPECT_EQ(ins_ekf_print(e.get(), small, sizeof small), 11);
  EXPECT_EQ(std::string(small), head.substr(0, 11));
  EXPECT_EQ(ins_ekf_print(e.get(), nullptr, 10), -1);
  EXPECT_EQ(ins_ekf_print(e.get(), buf, 0), -1);
}

// ---- no memory per update ----------------------------------------------------------------------

// One epoch of an error-state filter of 21 states: a sparse transition over ids 0-14, noise on
// the diagonal, and a six-row position and velocity update.
void filter_epoch(ins_ekf *e, ins_ekf_mu_cb cb) {
  ins_ekf_setF_eye(e);
  // Couples ids 6-8 to 3-5, ids 3-5 to 0-2 and 9-11, and ids 0-2 to 12-14. The highest id involved
  // is 14, so the block keeps one size from epoch to epoch.
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setF(e, 6 + k, 3 + k, 0.01);
    ins_ekf_setF(e, 3 + k, k, 0.098);
    ins_ekf_setF(e, 3 + k, 9 + k, 0.01);
    ins_ekf_setF(e, k, 12 + k, -0.01);
  }
  ins_ekf_setQ_zero(e);
  // 21 entries, within the list's limit of 64 because the list was emptied just before.
  for (int id = 0; id < 21; ++id) ins_ekf_setQ(e, id, id, 1e-6);
  ins_ekf_tu(e);
  ins_ekf_setnz(e, 6);
  ins_ekf_setH_zero(e);
  ins_ekf_setR_zero(e);
  for (int i = 0; i < 6; ++i) {
    // Rows 0 to 2 observe ids 6 to 8 and rows 3 to 5 observe ids 3 to 5.
    ins_ekf_setH(e, i, i < 3 ? 6 + i : i, 1.0);
    ins_ekf_setz(e, i, 0.01 * (i + 1));
    ins_ekf_setR(e, i, i, 0.01);
  }
  ins_ekf_mucmn(e, nullptr, cb);
  ins_ekf_setnz(e, 0);
}

TEST(EkfMeasurement, TimeAndCommonUpdatesTakeNoMemory) {
  Ekf e = make(287, 120, 6);
  for (int id = 0; id < 21; ++id) ins_ekf_addx(e.get(), id, 0.0, 1.0);
  ins_ekf_setchi(e.get(), 0, 1e6);
  filter_epoch(e.get(), nullptr);  // the block is made on the first epoch
  // Counting begins after the warm-up epoch, so the memory taken at creation and for the block is
  // left out.
  GeneralAllocCounter counting({&nvxlib__allocator_ins});  // the INS table too
  for (int epoch = 0; epoch < 5; ++epoch) {
    // Runs the common update without a callback, with the chi-square check and with the robust
    // rule, so the zero below holds for all three. The separate mu forms are not part of this
    // count.
    filter_epoch(e.get(), nullptr);
    filter_epoch(e.get(), ins_ekf_chisuqrare_check_cb);
    filter_epoch(e.get(), ins_ekf_murobust_cb_simple);
  }
  EXPECT_EQ(counting.calls(), 0);
  EXPECT_TRUE(ekf_test::exactly_symmetric(e.get()));
}

}  // namespace
