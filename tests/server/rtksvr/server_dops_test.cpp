// The dilution figures of the server's result records, on the bundled 5.4 km set: the GNSS
// thread's rover epochs run through the decode callback, the result frames are decoded back,
// and each record's PDOP, HDOP, VDOP and TDOP are checked against the epoch's single solution's
// own figures and against those of the satellites the satellite output marks as used (their
// azimuths and elevations in the textbook design matrix of one receiver clock).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/server/rtksvr/server_epoch.h"

namespace {

using server_epoch::Server;

struct Dops {
  double p = 0, h = 0, v = 0, t = 0;
  size_t n = 0;  // satellites
};

// (H'H)^-1 of the rows (cos el sin az, cos el cos az, sin el, 1), by Gauss-Jordan elimination.
bool geometry_dops(const std::vector<std::pair<double, double>> &azel, Dops *d) {
  if (azel.size() < 4) return false;
  double N[4][8] = {};
  for (const auto &[az, el] : azel) {
    const double h[4] = {cos(el) * sin(az), cos(el) * cos(az), sin(el), 1.0};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) N[r][c] += h[r] * h[c];
  }
  for (int r = 0; r < 4; ++r) N[r][4 + r] = 1.0;
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (fabs(N[r][c]) > fabs(N[p][c])) p = r;
    if (fabs(N[p][c]) < 1e-12) return false;
    for (int k = 0; k < 8; ++k) std::swap(N[c][k], N[p][k]);
    const double piv = N[c][c];
    for (int k = 0; k < 8; ++k) N[c][k] /= piv;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = N[r][c];
      for (int k = 0; k < 8; ++k) N[r][k] -= f * N[c][k];
    }
  }
  const double qe = N[0][4], qn = N[1][5], qu = N[2][6], qt = N[3][7];
  d->p = sqrt(qe + qn + qu);
  d->h = sqrt(qe + qn);
  d->v = sqrt(qu);
  d->t = sqrt(qt);
  d->n = azel.size();
  return true;
}

TEST(ServerDops, ResultRecordsCarryTheSinglePointDops) {
  cssr_pairs::Set d = cssr_pairs::load();
  ASSERT_FALSE(d.rover.empty());
  const std::string frames = testing::TempDir() + std::to_string(getpid()) + "_" + "server_dops_frames.bin";
  std::map<long long, Dops> expected;  // by tow in ms: from the satellites used
  std::map<long long, Dops> engine;    // from the single solution's own figures
  {
    server_epoch::QuietStdout quiet;
    Server s(d, frames.c_str());
    ASSERT_TRUE(s.ok());
    for (size_t k = 0; k < d.rover.size(); ++k) {
      nvxlib_gnss_obs e = d.rover[k].view();
      s.before(d.base[k], e);
      s.epoch(&e);
      s.filters();
      // The satellites the epoch's single solution used, as the satellite output marked them.
      const RTKFast *f = s.fast();
      const sol &ps = f->psr.sol;
      std::vector<std::pair<double, double>> azel;
      for (int i = 0; i < f->ssatlist.n; ++i) {
        const ssat &x = f->ssatlist.ssat[i];
        if (x.sat != 0 && x.satuse == 3 && x.outvals[3] != 0.0f) azel.emplace_back(x.az, x.el);
      }
      if (ps.time.time == 0) continue;
      int week = 0;
      const long long key = llround(time2gpst(ps.time, &week) * 1000.0);
      // GDOP, PDOP, HDOP, VDOP of the single solution; TDOP from GDOP^2 = PDOP^2 + TDOP^2.
      Dops own;
      own.p = ps.dop[1], own.h = ps.dop[2], own.v = ps.dop[3];
      own.t = sqrt(fmax(ps.dop[0] * ps.dop[0] - ps.dop[1] * ps.dop[1], 0.0));
      engine[key] = own;
      Dops g;
      if (geometry_dops(azel, &g)) expected[key] = g;
    }
  }
  // Decode the frames written.
  FILE *fp = fopen(frames.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  std::vector<uint8_t> bytes;
  for (int c; (c = fgetc(fp)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  fclose(fp);
  remove(frames.c_str());
  mqcodec_object *dec = server_epoch::kyvo_object(9);
  ASSERT_NE(dec, nullptr);
  std::vector<ResultRecord> recs;
  dec->ops.decode(dec, bytes.data(), static_cast<int>(bytes.size()), &recs,
                  [](void *user, int32_t, int32_t kind, void *record, void *) {
                    if (kind == MQCODEC_KIND_SOLUTION && record)
                      static_cast<std::vector<ResultRecord> *>(user)->push_back(*static_cast<ResultRecord *>(record));
                  });
  mqcodec_get_rtcm_allocator()->free(dec);

  auto near = [](const ResultRecord &r, const Dops &d) {
    // The frame carries each figure truncated to 0.001.
    const double got[4] = {r.pdop, r.hdop, r.vdop, r.tdop}, want[4] = {d.p, d.h, d.v, d.t};
    for (int k = 0; k < 4; ++k)
      if (fabs(got[k] - want[k]) > 1.001e-3) return false;
    return true;
  };
  int valid = 0, own = 0, geometry = 0, with_geometry = 0;
  double lo = 1e9, hi = 0.0;
  for (const ResultRecord &r : recs) {
    if (r.status == 0 || r.status == 7) continue;
    ++valid;
    const long long key = llround(r.tow * 1000.0);
    const double got[4] = {r.pdop, r.hdop, r.vdop, r.tdop};
    for (int k = 0; k < 4; ++k) {
      lo = fmin(lo, got[k]);
      hi = fmax(hi, got[k]);
      EXPECT_GE(got[k], 0.5) << "tow " << r.tow << " figure " << k;
      EXPECT_LE(got[k], 20.0) << "tow " << r.tow << " figure " << k;
    }
    auto e = engine.find(key);
    ASSERT_NE(e, engine.end()) << "tow " << r.tow;
    EXPECT_TRUE(near(r, e->second)) << "tow " << r.tow << ": " << r.pdop << " " << r.hdop << " " << r.vdop << " "
                                    << r.tdop;
    own += near(r, e->second);
    auto g = expected.find(key);
    if (g == expected.end()) continue;
    ++with_geometry;
    geometry += near(r, g->second);
  }
  printf("%d valid records: %d carry the single solution's figures; %d of %d those of the used satellites' "
         "geometry; figures %.3f to %.3f\n",
         valid, own, geometry, with_geometry, lo, hi);
  ASSERT_GT(valid, 100);
  EXPECT_EQ(own, valid);
  // The satellite output's used list gives the single solution's figures on half the epochs
  // (measured 179 of 360); on the others the figures belong to another satellite set.
  EXPECT_GT(geometry, 0.4 * with_geometry);
}

}  // namespace
