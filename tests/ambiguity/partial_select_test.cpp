// Choice of the ambiguities of a fixing try, their sort keys, the lowest-elevation exclusion
// and the AR-DOP (against sqrt(trace((A'A)^-1)) computed here by the cofactor inverse).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <array>
#include <memory>
#include <vector>

#include "ambiguity/partition/partial_select.h"
#include "base/records/filter_context.h"

namespace {

constexpr double kD2R = M_PI / 180.0;

// Zeroing the whole record matters beyond armode: the tests append with sel[nsel++] and expect the
// selection, left-out and other counts to start at 0.
std::unique_ptr<ArContext> context(uint8_t armode) {
  auto c = std::make_unique<ArContext>();
  memset(c.get(), 0, sizeof(ArContext));
  c->armode = armode;
  return c;
}

// Satellites land in sd in the order given, all of system 1, at the epoch 1000 s that row() is
// compared with. Azimuths stay 0, so the DOP test passes an empty list and fills its own entries.
std::unique_ptr<ddobs> dd_with(const std::vector<std::pair<int, double>> &sat_el) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  for (const auto &[sat, el] : sat_el) {
    sdobs &s = dd->sd[dd->n++];
    s.sat = static_cast<int16_t>(sat);
    s.sys = 1;
    s.elr = el * kD2R;
  }
  // The cleared value 0 would be a valid index into sd, so -1 marks every group as having no
  // reference satellite until a test sets one.
  for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
  dd->time = nvxlib_time{1000, 0.0};
  return dd;
}

// A satellite-table row; with a current wide lane its combination 0 was updated at t.
ArSatRow row(int sat, bool current, nvxlib_time t) {
  // Only combination 0 exists; the other indices are -1. A wide lane that is not current is just
  // one second older than t, so currency turns on the update time and not on the combination being
  // absent.
  ArSatRow r{};
  r.sat = sat;
  for (int k = 0; k < 5; k++) r.combidx[k] = -1;
  r.combidx[0] = 0;
  r.combtime[0] = current ? t : nvxlib_time{t.time - 1, 0.0};
  return r;
}

// The threshold is strict. With 4 of 5 current, the fifth is dropped and 4 remain; with 3 of 5,
// the restriction does not apply and all 5 stay, as they do with none current.
TEST(GetSearchAmb, ModeOneKeepsOnlyCurrentWideLanesWhenMoreThanThreeHaveOne) {
  struct Case {
    int ncurrent;
    int want;
  } cases[] = {{4, 4}, {3, 5}, {5, 5}, {0, 5}};
  for (const Case &c : cases) {
    auto dd = dd_with({{1, 40}, {2, 40}, {3, 40}, {4, 40}, {5, 40}});
    std::vector<ArSatRow> tbl;
    for (int s = 1; s <= 5; s++) tbl.push_back(row(s, s <= c.ncurrent, dd->time));
    const uint8_t types[5] = {9, 9, 9, 9, 9}, sats[5] = {1, 2, 3, 4, 5}, fix[5] = {1, 1, 1, 1, 1};
    uint8_t mask[5];
    auto ctx = context(1);
    ASSERT_EQ(GetSearchAmb(tbl.data(), 5, dd.get(), &fixopt_default, types, sats, fix, 5, ctx.get(), mask), 1);
    int n = 0;
    for (uint8_t m : mask) n += m;
    EXPECT_EQ(n, c.want) << c.ncurrent << " current";
  }
}

TEST(GetSearchAmb, EntriesOutsideTheFamilyBelowTheMaskOrUnknownAreNeverSelected) {
  auto dd = dd_with({{1, 40}, {2, 7.9}, {3, 40}, {4, 40}, {5, 40}});
  std::vector<ArSatRow> tbl;
  for (int s = 1; s <= 4; s++) tbl.push_back(row(s, true, dd->time));  // 5 has no row
  // Each rejected entry fails for one reason. The sixth reuses satellite 1, which passes in the
  // first entry, so only its type 15 can exclude it in mode 2.
  const uint8_t types[6] = {14, 14, 9, 14, 14, 15}, sats[6] = {1, 2, 3, 4, 5, 1}, fix[6] = {1, 1, 1, 0, 1, 1};
  uint8_t mask[6];
  auto ctx = context(2);
  GetSearchAmb(tbl.data(), 4, dd.get(), &fixopt_default, types, sats, fix, 6, ctx.get(), mask);
  // 2 below 8 degrees, 3 of family 1, 4 not fixable, 5 without a row, the last of family 3.
  const uint8_t want[6] = {1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(mask[i], want[i]) << i;
  // Mode 3 on the same inputs and the same mask array: entry 0 was 1 after the mode 2 call and
  // must now read 0, so earlier marks may not survive a call.
  auto ctx3 = context(3);
  GetSearchAmb(tbl.data(), 4, dd.get(), &fixopt_default, types, sats, fix, 6, ctx3.get(), mask);
  EXPECT_EQ(mask[5], 1);
  EXPECT_EQ(mask[0], 0);
}

// The key is the distance to the nearest integer: 2.3 gives 0.3 and -0.4 gives 0.4. The mask is
// both input and output, since satellite 2 enters selected and is cleared because it is on the
// left-out list.
TEST(GetPartInAmbInfo, SortKeysAndTheLeftOutList) {
  const uint8_t types[4] = {9, 9, 9, 1}, sats[4] = {1, 2, 3, 0};
  const double values[4] = {2.3, 2.7, -0.4, 5.0};
  uint8_t mask[4] = {1, 1, 1, 0};
  auto ctx = context(1);
  ctx->leftout[0] = ArSelItem{2, 9, 0.0f};
  ctx->nleftout = 1;
  ASSERT_EQ(GetPartInAmbInfo(types, sats, values, 4, ctx.get(), mask), 1);
  ASSERT_EQ(ctx->nsel, 2);
  EXPECT_NEAR(ctx->sel[0].key, 0.3f, 1e-6);
  EXPECT_NEAR(ctx->sel[1].key, 0.4f, 1e-6);
  EXPECT_EQ(ctx->sel[1].sat, 3);
  ASSERT_EQ(ctx->nother, 2);  // the left-out ambiguity joins the other parameters
  EXPECT_EQ(ctx->other[0].sat, 2);
  EXPECT_EQ(ctx->other[1].kind, 1);
  EXPECT_EQ(mask[1], 0);
  // 2.7 has the key 0.3 too.
  ctx->nleftout = 0;
  // A fresh mask is needed because the first call cleared entry 1. The context is reused with its
  // old counts, yet sel[1] becomes satellite 2, so the lists are rebuilt from the start and not
  // appended to.
  uint8_t all[4] = {1, 1, 1, 0};
  GetPartInAmbInfo(types, sats, values, 4, ctx.get(), all);
  EXPECT_NEAR(ctx->sel[1].key, 0.3f, 1e-6);
  // Without values every key is 0.
  GetPartInAmbInfo(types, sats, nullptr, 4, ctx.get(), all);
  EXPECT_EQ(ctx->sel[0].key, 0.0f);
}

TEST(GetReadyToFixAmb, SelectsAndMarksTheSameEntries) {
  auto dd = dd_with({{1, 40}, {2, 50}, {3, 60}});
  std::vector<ArSatRow> tbl = {row(1, true, dd->time), row(2, true, dd->time), row(3, true, dd->time)};
  Armidinfo info{};
  ASSERT_EQ(InitArmidinfo(&info, 4), 1);
  // Entry 0 is not an ambiguity to fix, so it must end among the other parameters.
  const uint8_t types[4] = {1, 9, 9, 9}, sats[4] = {0, 1, 2, 3}, fix[4] = {0, 1, 1, 1};
  for (int i = 0; i < 4; i++) {
    info.flag[0][i] = types[i];
    info.flag[1][i] = sats[i];
    info.flag[2][i] = fix[i];
    info.a[i] = i + 0.2;
  }
  auto ctx = context(1);
  uint8_t mask[4], marks[4];
  EXPECT_EQ(GetReadyToFixAmb(tbl.data(), 3, dd.get(), &fixopt_default, &info, mask, ctx.get()), 3);
  EXPECT_EQ(ctx->nother, 1);
  // The marks are derived from the context that GetReadyToFixAmb filled, so this call has to come
  // second; agreement with mask shows both describe the same entries.
  ASSERT_EQ(GetSearchFixedAmb(ctx.get(), &info, marks), 1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(marks[i], mask[i]);
  EndArmidinfo(&info);
}

TEST(GetExcludeParaByEle, ReturnsTheLowestElevationEntries) {
  std::vector<std::pair<int, double>> sats;
  auto ctx = context(1);
  const double els[10] = {50, 30, 70, 12, 45, 80, 25, 60, 35, 20};
  for (int i = 0; i < 10; i++) {
    sats.push_back({i + 1, els[i]});
    ctx->sel[ctx->nsel++] = ArSelItem{static_cast<uint8_t>(i + 1), 9, 0.0f};
  }
  auto dd = dd_with(sats);
  ArSelItem out[10];
  // The last argument is how many to keep: of 10 selected, keeping 9 returns 1 and keeping 7
  // returns 3, lowest first (12, 20, 25 degrees). Keeping all 10 returns 0.
  ASSERT_EQ(GetExcludeParaByEle(out, ctx.get(), dd.get(), 9), 1);
  EXPECT_EQ(out[0].sat, 4);  // 12 degrees
  ASSERT_EQ(GetExcludeParaByEle(out, ctx.get(), dd.get(), 7), 3);
  EXPECT_EQ(out[0].sat, 4);
  EXPECT_EQ(out[1].sat, 10);
  EXPECT_EQ(out[2].sat, 7);
  EXPECT_EQ(GetExcludeParaByEle(out, ctx.get(), dd.get(), 10), 0);
}

// sqrt(trace((A'A)^-1)) with the 3 x 3 inverse by cofactors.
double dop_of(const std::vector<std::array<double, 3>> &rows, double *diag) {
  double N[3][3] = {};
  for (const auto &a : rows)
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) N[i][j] += a[i] * a[j];
  const double det = N[0][0] * (N[1][1] * N[2][2] - N[1][2] * N[2][1]) -
                     N[0][1] * (N[1][0] * N[2][2] - N[1][2] * N[2][0]) +
                     N[0][2] * (N[1][0] * N[2][1] - N[1][1] * N[2][0]);
  // Only the diagonal of the inverse is formed, as the trace needs no more. The determinant must
  // be nonzero, so the rows have to span three directions.
  diag[0] = (N[1][1] * N[2][2] - N[1][2] * N[2][1]) / det;
  diag[1] = (N[0][0] * N[2][2] - N[0][2] * N[2][0]) / det;
  diag[2] = (N[0][0] * N[1][1] - N[0][1] * N[1][0]) / det;
  return sqrt(diag[0] + diag[1] + diag[2]);
}

TEST(Getarexddop, EqualsTheDopOfTheDifferencedDirections) {
  struct Sky {
    int sat;
    double az, el;
  } sky[] = {{1, 0, 85}, {2, 30, 20}, {3, 120, 35}, {4, 210, 50}, {5, 300, 15}, {6, 170, 65}};
  auto dd = dd_with({});
  auto ctx = context(1);
  for (const Sky &s : sky) {
    sdobs &x = dd->sd[dd->n++];
    x.sat = static_cast<int16_t>(s.sat);
    x.sys = 1;
    x.azr = s.az * kD2R;
    x.elr = s.el * kD2R;
    // Satellite 1 is the reference and satellite 6 is observed but not selected; neither may add a
    // row, which leaves four.
    if (s.sat != 1 && s.sat != 6) ctx->sel[ctx->nsel++] = ArSelItem{static_cast<uint8_t>(s.sat), 9, 0.0f};
  }
  dd->refidx[0] = 0;
  std::vector<std::array<double, 3>> rows;
  for (int j = 1; j < 5; j++) {
    const double er = sky[0].el * kD2R, ar = sky[0].az * kD2R, es = sky[j].el * kD2R, as = sky[j].az * kD2R;
    // East, north and up parts of the reference direction minus the satellite's. Satellite 2 at
    // azimuth 30, elevation 20 gives about (-0.470, -0.727, 0.654).
    rows.push_back({cos(er) * sin(ar) - cos(es) * sin(as), cos(er) * cos(ar) - cos(es) * cos(as), sin(er) - sin(es)});
  }
  double diag[3];
  const double want = dop_of(rows, diag);
  ASSERT_EQ(getarexddop(ctx.get(), dd.get(), nullptr), 1);
  EXPECT_NEAR(ctx->ardop, want, 1e-5);
  EXPECT_NEAR(ctx->edop, sqrt(diag[0]), 1e-5);
  EXPECT_NEAR(ctx->vdop, sqrt(diag[2]), 1e-5);
  EXPECT_NEAR(ctx->hdop, sqrt(diag[0] + diag[1]), 1e-5);
  // Two selected rows: no DOP.
  ctx->nsel = 2;
  // Two rows cannot determine three coordinates. The refusal also overwrites the DOP left by the
  // successful call with 1000.
  EXPECT_EQ(getarexddop(ctx.get(), dd.get(), nullptr), 0);
  EXPECT_EQ(ctx->ardop, 1000.0f);
  // Three rows of one direction are singular: refused the same way, not a DOP of 0.
  for (int j = 1; j < 4; j++) {
    // Entries 1 to 3 are the first three selected satellites; with one shared direction their
    // differences to the reference are identical, so the normal matrix has rank 1.
    dd->sd[j].azr = 1.0;
    dd->sd[j].elr = 0.5;
  }
  // Lowering nsel left the items in place, so raising it to 3 brings the third back. The count is
  // now sufficient and only the singularity can cause the refusal.
  ctx->nsel = 3;
  EXPECT_EQ(getarexddop(ctx.get(), dd.get(), nullptr), 0);
  EXPECT_EQ(ctx->ardop, 1000.0f);
}

}  // namespace
