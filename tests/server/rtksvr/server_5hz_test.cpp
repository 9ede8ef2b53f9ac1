// The bundled 5.4 km set through the running server (RunRTK on its pipes, all four threads, the
// real engine, a data clock at k = 10) with the rover at 5 Hz: the rover's 1 Hz epochs with four
// epochs interpolated between each two a second apart (the replay converter's rover rate; the
// base stays at 1 Hz), against the same set at 1 Hz. The server zeroes the code-differential
// prediction interval, so every 5 Hz epoch is a code-differential epoch and may be staged for
// the filters; a staged epoch that lies less than a second after the filters' last one is
// refused by both filters, and the cycle must go on with the next one. Held, the filters stopped
// at their second pass and only the fast path's carry of the last datum was left.
//
// A filter pass is counted when filter 0's double-difference set takes a new epoch (read under
// the server lock while the replay runs, as the server's own counter does after every pass).
//
// The same replay at 1 Hz, with outside solutions sent as kyvo frames on the rover stream,
// shows them reaching the float update as its reference solution.
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/models/coords.h"
#include "control/rtktc/rtktc_record.hpp"
#include "server_fixture.h"
#include "tests/codec/binary/kyvo/kyvo_test_util.h"
#include "tests/server/rtksvr/server_epoch.h"
#include "tools/replay/converter.hpp"

namespace {

using rtksvr_test::Server;
namespace rs = orbilink::rtksvr;
namespace rp = orbilink::replay;

const std::string kDir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";
constexpr double kRate = 10.0;  // data seconds per host second

// The road truths of the set (tests/server/road_checks.cmake): the rover's surveyed point over
// the first static segment (the first 34 s) and the mean of the last static segment (from 313 s).
const double kTruthFirst[3] = {-3961953.019, 3381199.022, 3668915.417};
const double kTruthLast[3] = {-3961937.642, 3381230.608, 3668902.665};

rp::Schedule schedule(int rover_rate) {
  rp::Schedule out;
  const double base_xyz[3] = {-3959400.631, 3385704.533, 3667523.111};
  FILE *b = fopen((kDir + "3034265G.21O").c_str(), "rb"), *r = fopen((kDir + "SEPT265G.21O").c_str(), "rb"),
       *n = fopen((kDir + "SEPT2650.21P").c_str(), "rb");
  if (b && r && n) rp::convert_rinex(b, r, n, base_xyz, 0, &out, nullptr, rover_rate);
  for (FILE *f : {b, r, n})
    if (f) fclose(f);
  std::stable_sort(out.records.begin(), out.records.end(),
                   [](const rp::Record &x, const rp::Record &y) { return x.time < y.time; });
  return out;
}

// WGS 84 geodetic (rad, rad, m) to ECEF.
void ecef_of(double lat, double lon, double h, double *x) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double n = a / sqrt(1.0 - e2 * sin(lat) * sin(lat));
  x[0] = (n + h) * cos(lat) * cos(lon);
  x[1] = (n + h) * cos(lat) * sin(lon);
  x[2] = (n * (1.0 - e2) + h) * sin(lat);
}

// Horizontal distance of x from t (east and north at t).
double horizontal(const double *x, const double *t) {
  const double lon = atan2(t[1], t[0]), lat = atan2(t[2], hypot(t[0], t[1]));  // geocentric: enough for the axes
  const double d[3] = {x[0] - t[0], x[1] - t[1], x[2] - t[2]};
  const double e = -sin(lon) * d[0] + cos(lon) * d[1];
  const double nn = -sin(lat) * cos(lon) * d[0] - sin(lat) * sin(lon) * d[1] + cos(lat) * d[2];
  return hypot(e, nn);
}

double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct Row {
  int status = 0;
  double xyz[3] = {0, 0, 0};
};

struct Replay {
  std::map<long, Row> rows;   // by milliseconds after the first rover epoch
  std::vector<double> passes;  // filter 0's new epochs, s after the first rover epoch
  double span = 0.0;           // s from the first to the last rover epoch
  int fixed() const {
    int n = 0;
    for (const auto &[t, r] : rows) n += r.status == RESULT_STATUS_FIXED;
    return n;
  }
  double share() const { return rows.empty() ? 0.0 : 100.0 * fixed() / static_cast<double>(rows.size()); }
};

// Filter 0's double-difference epoch, read under the server lock (zero time when none).
nvxlib_time filter0_epoch() {
  rs::Context *ctx = rs::current_context_for_tests();
  nvxlib_time t{};
  if (ctx == nullptr || ctx->svr == nullptr) return t;
  pthread_mutex_lock(&ctx->svr->lock);
  const nvxlib_rtktc *c = ctx->rtktc;
  if (c != nullptr && c->rtk != nullptr && c->rtk->flt != nullptr && c->rtk->nflt > 0 && c->rtk->flt[0].ftr != nullptr &&
      c->rtk->flt[0].ftr->dd.n > 0)
    t = c->rtk->flt[0].ftr->dd.time;
  pthread_mutex_unlock(&ctx->svr->lock);
  return t;
}

// Plays the schedule into the server paced by the data clock, watching filter 0's epochs, and
// collects the result records of the rover epochs.
Replay replay(const rp::Schedule &sc, const std::function<void(double)> &on_pass = {}) {
  Replay out;
  const double start = sc.records.front().time;
  char clock[64];
  snprintf(clock, sizeof clock, "%.3f,%g", start, kRate);
  setenv("ORBILINK_REPLAY_CLOCK", clock, 1);
  nvxlib_setRoverFormat(0);
  rs::set_rtktc_ifx_for_tests(nullptr);
  server_epoch::QuietStdout quiet;  // the server's line per epoch
  Server s;
  EXPECT_TRUE(s.start());
  const double host0 = rtksvr_test::now_s();
  nvxlib_time last{};
  const double first = sc.rover.first;  // GPS s of the first rover epoch
  const auto watch = [&] {
    const nvxlib_time t = filter0_epoch();
    if (t.time != 0 && (t.time != last.time || t.sec != last.sec)) {
      last = t;
      out.passes.push_back(rp::gps_seconds(t.time, t.sec) - first);
      if (on_pass) on_pass(out.passes.back());
    }
    s.drain();
  };
  for (const rp::Record &r : sc.records) {
    const double due = host0 + (r.time - start) / kRate;
    while (rtksvr_test::now_s() < due) {
      watch();
      usleep(1000);
    }
    Server::put(r.pipe == ORBILINK_PIPE_ROVER ? s.fd_rover : r.pipe == ORBILINK_PIPE_BASE ? s.fd_base : s.fd_imu,
                r.bytes);
  }
  // Three data seconds for the last epochs' records and passes; the records are decoded while
  // the server's result decoder lives.
  for (const double until = rtksvr_test::now_s() + 3.0 / kRate; rtksvr_test::now_s() < until; usleep(1000)) watch();
  const std::vector<ResultRecord> records = s.records();
  EXPECT_EQ(s.stop(), 0);
  unsetenv("ORBILINK_REPLAY_CLOCK");
  out.span = sc.rover.last - first;
  for (const ResultRecord &rec : records) {
    const double t = rec.week * 604800.0 + rec.tow - first;
    if (rec.status == RESULT_STATUS_EMPTY || t < -1e-3 || t > out.span + 1e-3) continue;
    Row row;
    row.status = rec.status;
    if (rec.status != RESULT_STATUS_INVALID) ecef_of(rec.lat, rec.lon, rec.height, row.xyz);
    out.rows[lround(t * 1000.0)] = row;
  }
  return out;
}

// Filter passes per data second, from the second `skip` seconds after the first pass's to the
// last whole second.
std::vector<int> passes_per_second(const Replay &r, long skip) {
  std::vector<int> n;
  if (r.passes.empty()) return n;
  const long from = static_cast<long>(floor(r.passes.front() + 1e-6)) + skip, to = static_cast<long>(floor(r.span)) - 1;
  for (long s = from; s < to; ++s) n.push_back(0);
  for (double t : r.passes) {
    const long s = static_cast<long>(floor(t + 1e-6)) - from;
    if (s >= 0 && s < static_cast<long>(n.size())) ++n[static_cast<size_t>(s)];
  }
  return n;
}

// Fixed rows more than 10 cm (H) from the road truths of the two static segments, and the rows
// compared.
int off_truth(const Replay &r, int *compared) {
  int off = 0;
  *compared = 0;
  for (const auto &[ms, row] : r.rows) {
    if (row.status != RESULT_STATUS_FIXED) continue;
    const double t = ms * 1e-3;
    const double *truth = t <= 34.0 ? kTruthFirst : t >= 313.0 ? kTruthLast : nullptr;
    if (truth == nullptr) continue;
    ++*compared;
    off += horizontal(row.xyz, truth) > 0.10;
  }
  return off;
}

// Fixed 5 Hz rows more than 10 cm (3-D) from the 1 Hz replay's fixed rows: at a whole second
// that row, between two whole seconds the point as far between their rows (the rover's ranges
// were interpolated so); the rows compared.
int off_one_hz(const Replay &fast, const Replay &slow, int *compared, double *largest) {
  int off = 0;
  *compared = 0;
  *largest = 0.0;
  for (const auto &[ms, row] : fast.rows) {
    if (row.status != RESULT_STATUS_FIXED) continue;
    const long s0 = ms / 1000 * 1000, s1 = s0 + 1000;
    const auto a = slow.rows.find(s0);
    if (a == slow.rows.end() || a->second.status != RESULT_STATUS_FIXED) continue;
    double ref[3];
    const double f = (ms - s0) * 1e-3;
    if (f < 1e-9) {
      for (int i = 0; i < 3; ++i) ref[i] = a->second.xyz[i];
    } else {
      const auto b = slow.rows.find(s1);
      if (b == slow.rows.end() || b->second.status != RESULT_STATUS_FIXED) continue;
      for (int i = 0; i < 3; ++i) ref[i] = a->second.xyz[i] + f * (b->second.xyz[i] - a->second.xyz[i]);
    }
    ++*compared;
    const double d = dist3(row.xyz, ref);
    *largest = std::max(*largest, d);
    off += d > 0.10;
  }
  return off;
}

// One signal of a decoded rover epoch, by system, PRN and observation code.
struct Sig {
  double pr = 0, cp = 0;
  bool slip = false;
};
using Key = std::tuple<int, int, int>;
using Decoded = std::map<long, std::map<Key, Sig>>;  // by milliseconds of GPS time

void take_epoch(void *user, int32_t status, int32_t kind, void *record, void *) {
  if (status != 0 || kind != MQCODEC_KIND_OBS || record == nullptr) return;
  const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
  auto &e = (*static_cast<Decoded *>(user))[lround(rp::gps_seconds(o->time.time, o->time.sec) * 1000.0)];
  for (int i = 0; i < o->nsat; ++i)
    for (int k = 0; k < MQCODEC_OBS_NSIG && o->sat[i].sig != nullptr; ++k) {
      const gnss_obs_per_sig &g = o->sat[i].sig[k];
      if (g.code != 0) e[Key{o->sat[i].sys, o->sat[i].prn, g.code}] = Sig{g.pr, g.cp, (g.lli & MQCODEC_LLI_SLIP) != 0};
    }
}

// The rover epochs of a schedule as the server's rover decoder reads them.
Decoded rover_epochs(const rp::Schedule &sc) {
  Decoded out;
  mqcodec_object *o = server_epoch::kyvo_object(0);
  for (const rp::Record &r : sc.records)
    if (o != nullptr && r.pipe == ORBILINK_PIPE_ROVER)
      o->ops.decode(o, r.bytes.data(), static_cast<int>(r.bytes.size()), &out, take_epoch);
  if (o != nullptr) mqcodec_get_rtcm_allocator()->free(o);
  return out;
}

// The 5 Hz rover as the server reads it: every epoch of the 1 Hz rover, and between two of them
// a second apart four epochs whose ranges and carriers lie as far between theirs (within the
// messages' resolution), without the signals that slipped at the later epoch.
TEST(Server5Hz, RoverEpochsBetweenTheSecondsAreInterpolated) {
  const Decoded one = rover_epochs(schedule(1)), five = rover_epochs(schedule(5));
  ASSERT_GE(one.size(), 355u);
  size_t whole = 0, compared = 0, carriers = 0, slipped = 0;
  double worst_pr = 0, worst_cp = 0;
  for (const auto &[ms, sigs] : five) {
    const long s0 = ms / 1000 * 1000;
    const auto a = one.find(s0), b = one.find(s0 + 1000);
    if (ms == s0) {
      whole += a != one.end() && a->second.size() == sigs.size();
      continue;
    }
    ASSERT_TRUE(a != one.end() && b != one.end()) << ms;
    const double f = (ms - s0) * 1e-3;
    for (const auto &[key, x] : a->second) {
      const auto y = b->second.find(key);
      if (y == b->second.end()) continue;
      const auto got = sigs.find(key);
      if (y->second.slip) {
        slipped += got == sigs.end() || got->second.cp == 0.0;
        continue;
      }
      ASSERT_TRUE(got != sigs.end()) << ms;
      ++compared;
      worst_pr = std::max(worst_pr, fabs(got->second.pr - (x.pr + f * (y->second.pr - x.pr))));
      if (x.cp != 0.0 && y->second.cp != 0.0 && got->second.cp != 0.0) {
        ++carriers;
        worst_cp = std::max(worst_cp, fabs(got->second.cp - (x.cp + f * (y->second.cp - x.cp))));
      }
    }
  }
  printf("5 Hz rover: %zu epochs (%zu whole seconds as at 1 Hz), %zu signals between the seconds (%zu carriers), "
         "largest departure from the interpolation %.4f m, %.4f cycles; %zu slipped signals left out\n",
         five.size(), whole, compared, carriers, worst_pr, worst_cp, slipped);
  EXPECT_GE(five.size(), 5 * one.size() - 5);
  EXPECT_GE(whole, one.size() - 1);
  EXPECT_GE(compared, 4 * 300 * 10u);
  EXPECT_GE(carriers, compared / 2);
  // Each of the three ranges is rounded to the message's step: 2^-24 light-milliseconds for the
  // pseudorange (0.018 m), 2^-29 for the carrier (0.56 mm, 0.003 cycles at L1); measured 0.014 m
  // and 0.0023 cycles.
  EXPECT_LE(worst_pr, 0.018);
  EXPECT_LE(worst_cp, 0.004);
}

TEST(Server5Hz, RoverAtFiveHertzKeepsAFilterPassEveryDataSecondAndFixesAsAtOneHertz) {
  const rp::Schedule one = schedule(1), five = schedule(5);
  ASSERT_FALSE(one.records.empty());
  ASSERT_FALSE(five.records.empty());
  ASSERT_GT(five.rover.records, 4 * one.rover.epochs);
  const Replay slow = replay(one), fast = replay(five);
  // At 5 Hz the first pass takes the epoch it finds staged (0.2 s into the run, say), the next
  // the one staged after it, less than a second later, which both filters refuse: that costs one
  // pass (the second data second), after which every staged epoch lies a second after the last.
  const std::vector<int> n1 = passes_per_second(slow, 0), n5 = passes_per_second(fast, 0),
                         n5_settled = passes_per_second(fast, 2);
  const auto summary = [](const char *name, const Replay &r, const std::vector<int> &n) {
    const int none = static_cast<int>(std::count(n.begin(), n.end(), 0));
    for (size_t k = 0; k < n.size(); ++k)
      if (n[k] == 0) printf("%s: no filter pass in data second %.0f\n", name, floor(r.passes.front() + 1e-6) + k);
    printf("%s: filter passes at", name);
    for (size_t k = 0; k < r.passes.size() && k < 4; ++k) printf(" %.1f", r.passes[k]);
    printf(" ... s\n");
    const int most = n.empty() ? 0 : *std::max_element(n.begin(), n.end());
    printf("%s: %zu rows, %d fixed (%.1f %%); %zu filter passes, first at %.1f s, last at %.1f s; over %zu data "
           "seconds %d without a pass, at most %d in one\n",
           name, r.rows.size(), r.fixed(), r.share(), r.passes.size(), r.passes.empty() ? -1.0 : r.passes.front(),
           r.passes.empty() ? -1.0 : r.passes.back(), n.size(), none, most);
    return none;
  };
  const int none1 = summary("1 Hz", slow, n1), none5 = summary("5 Hz", fast, n5);
  int c_truth = 0, c_one = 0;
  double largest = 0.0;
  const int off_tr = off_truth(fast, &c_truth), off_1 = off_one_hz(fast, slow, &c_one, &largest);
  int c_truth1 = 0;
  const int off_t1 = off_truth(slow, &c_truth1);
  printf("fixed rows more than 10 cm off: 5 Hz %d of %d against the truths, %d of %d against the 1 Hz fixes (largest "
         "%.3f m); 1 Hz %d of %d against the truths\n",
         off_tr, c_truth, off_1, c_one, largest, off_t1, c_truth1);

  // The 1 Hz road as the C host road measures it (357-358 of 362 fixed).
  ASSERT_GE(slow.rows.size(), 355u);
  ASSERT_GE(slow.fixed(), 340);
  // 5 Hz: a record for every epoch, the filters run to the end, once in every data second.
  EXPECT_GE(fast.rows.size(), 5 * slow.rows.size() - 10);
  ASSERT_FALSE(fast.passes.empty());
  EXPECT_LE(fast.passes.front(), 10.0);
  EXPECT_GE(fast.passes.back(), fast.span - 3.0);
  EXPECT_GE(n5_settled.size(), 340u);
  EXPECT_EQ(std::count(n5_settled.begin(), n5_settled.end(), 0), 0);
  EXPECT_LE(none5, 1);
  EXPECT_LE(none1, 1);
  // Fixed as at 1 Hz, and none wrong.
  EXPECT_GE(fast.share(), 0.95 * slow.share());
  EXPECT_EQ(off_tr, 0);
  EXPECT_GE(c_truth, 5 * 60);
  EXPECT_EQ(off_1, 0);
  EXPECT_GE(c_one, 5 * 300);
}

}  // namespace

namespace {

constexpr double kRoverDelay = 0.05;  // s: the converter's rover records follow their epoch by this

// A kyvo solution frame (message 3042) of a fixed solution at xyz at GPS time t.
std::vector<uint8_t> solution_frame(double t, const double *xyz) {
  ResultRecord rec{};
  rec.week = static_cast<int>(floor(t / 604800.0));
  rec.tow = t - rec.week * 604800.0;
  rec.status = RESULT_STATUS_FIXED;
  rec.ns = 12;
  double llh[3];
  ecef2pos(xyz, llh);
  rec.lat = llh[0], rec.lon = llh[1], rec.height = llh[2];
  return kyvo_test::result_frame(rec);
}

// Filter 0's prior of its newest double-difference set, read under the server lock: its kind
// and its distance (m) from xyz.
void filter0_prior(const double *xyz, int *kind, double *dist) {
  *kind = -1;
  *dist = INFINITY;
  rs::Context *ctx = rs::current_context_for_tests();
  if (ctx == nullptr || ctx->svr == nullptr) return;
  pthread_mutex_lock(&ctx->svr->lock);
  const nvxlib_rtktc *c = ctx->rtktc;
  if (c != nullptr && c->rtk != nullptr && c->rtk->flt != nullptr && c->rtk->nflt > 0 && c->rtk->flt[0].ftr != nullptr) {
    const ddobs &d = c->rtk->flt[0].ftr->dd;
    *kind = d.priorkind;
    *dist = dist3(d.xprior, xyz);
  }
  pthread_mutex_unlock(&ctx->svr->lock);
}

// Fixed solutions of the rover's surveyed point sent as kyvo frames on the rover stream (one
// ahead of each rover epoch of the first 30 s) reach the float update through the server's decode
// callback as the reference solution of their epoch: the float filter's passes of those epochs
// take the point as their prior. Without the frames no pass has a prior.
TEST(ServerReferenceSolution, KyvoSolutionsOnTheRoverStreamAidTheFloatUpdate) {
  const rp::Schedule full = schedule(1);
  ASSERT_FALSE(full.records.empty());
  const double first = full.rover.first;
  rp::Schedule plain = full, aided = full;
  plain.records.clear();
  aided.records.clear();
  for (const rp::Record &r : full.records) {
    if (r.time > first + 40.0) break;
    // The solution of an epoch goes just ahead of the epoch's rover observations (a record at a
    // whole second plus the converter's rover delay): the controller looks for it when it stages
    // the epoch's code solution for the filters.
    const double epoch = r.time - kRoverDelay;
    if (r.pipe == ORBILINK_PIPE_ROVER && epoch <= first + 30.0 && fabs(epoch - round(epoch)) < 1e-6) {
      rp::Record sol;
      sol.time = r.time;
      sol.pipe = ORBILINK_PIPE_ROVER;
      sol.bytes = solution_frame(round(epoch), kTruthFirst);
      ASSERT_FALSE(sol.bytes.empty());
      aided.records.push_back(sol);
    }
    plain.records.push_back(r);
    aided.records.push_back(r);
  }
  int counts[2][2] = {};  // [aided run][prior at the point], passes of the first 30 s
  for (int run = 0; run < 2; ++run) {
    const Replay r = replay(run ? aided : plain, [&](double t) {
      if (t > 30.0) return;
      int kind = 0;
      double d = 0.0;
      filter0_prior(kTruthFirst, &kind, &d);
      ++counts[run][kind == 1 && d < 0.01];
    });
    printf("%s: %zu passes; in the first 30 s %d with the point as prior, %d without\n", run ? "with solutions" : "plain",
           r.passes.size(), counts[run][1], counts[run][0]);
  }
  EXPECT_EQ(counts[0][1], 0);
  EXPECT_GE(counts[1][1], 20);
}

}  // namespace
