// examples/coupled.c run on the first five minutes of the simulated car drive (road_drive.h):
// the test writes the drive's INS settings as ini text and its input records (the IMU samples,
// the ephemerides as broadcast, the base and rover epochs of the simulated receivers, the GNSS
// dark for 10 s on the first straight), runs the example and reads the solutions it prints
// against the trajectory: the alignment, the H, up and velocity errors while the GNSS is good,
// and the drift through the outage.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/models/coords.h"
#include "ins/config/nvxcfg.h"
#include "ins/coupled/coupled_road.h"
#include "ins/coupled/road_drive.h"

#ifdef ORBILINK_EXAMPLE_COUPLED
namespace {

using car_drive::kAntenna;
using coupled_road::p95;
using coupled_road::rms;

constexpr int kSeconds = 300;

void put_epoch(FILE *f, char tag, replay_inputs::RawEpoch &e) {
  const nvxlib_gnss_obs v = e.view();
  fputc(tag, f);
  fwrite(&v.time, sizeof v.time, 1, f);
  fwrite(&v.nsat, sizeof v.nsat, 1, f);
  fwrite(v.sat, sizeof v.sat[0], v.nsat, f);
  for (const auto &s : e.sigs) {
    ASSERT_EQ(s.size(), static_cast<size_t>(MQCODEC_OBS_NSIG));
    fwrite(s.data(), sizeof s[0], s.size(), f);
  }
}

// The example's input: per second the IMU samples up to it (the last one marked), the
// ephemerides broadcast by then, the base epoch and, outside the outage, the rover epoch.
void write_input(const std::string &path, const rinex_test::Result &nav) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputc('S', f);
  fwrite(cssr_pairs::kBase, sizeof(double), 3, f);
  road_drive::Receivers rx(nav);
  ins_sim::Imu imu = road_drive::imu();
  const car_drive::Outages o = car_drive::road_outages();
  std::vector<bool> sent(nav.ephs.size(), false);
  long k = 0;
  for (int n = 0; n <= kSeconds; ++n) {
    const nvxlib_time te = timeadd(road_drive::start(), n);
    for (int j = 1, steps = n == 0 ? 1 : 100; j <= steps; ++j, ++k) {
      ins_imud s = road_drive::sensor_sample(imu, k);
      s.flags = j == steps ? 3 : 0;
      fputc('I', f);
      fwrite(&s, sizeof s, 1, f);
    }
    for (size_t i = 0; i < nav.ephs.size(); ++i) {
      const mqcodec_eph &e = nav.ephs[i];
      if (sent[i] || static_cast<int64_t>(e.t_trans ? e.t_trans : e.toe) > te.time) continue;
      sent[i] = true;
      fputc('E', f);
      fwrite(&e, sizeof e, 1, f);
    }
    replay_inputs::RawEpoch b = rx.station.epoch(nav.ephs, rx.iono, te.time, te.sec);
    if (o.dark(n)) continue;
    replay_inputs::RawEpoch r = rx.rover.epoch(nav.ephs, rx.iono, te.time, te.sec);
    put_epoch(f, 'B', b);
    put_epoch(f, 'R', r);
  }
  fclose(f);
}

TEST(InsCoupledExample, CarDriveThroughTheExample) {
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  ASSERT_GT(nav.ephs.size(), 50u);
  const std::string dir = testing::TempDir(), config = dir + "coupled_drive.ini", input = dir + "coupled_drive.bin";
  static nvxcfg cfg{};
  cfg.ins = road_drive::ins_config();
  static char text[1 << 16];
  const int len = nvxlib_nvxcfg_dump(&cfg, sizeof text, text, 1);
  ASSERT_GT(len, 0);
  ASSERT_LT(len, static_cast<int>(sizeof text));
  FILE *f = fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(text, f);
  fclose(f);
  write_input(input, nav);

  FILE *p = popen((std::string(ORBILINK_EXAMPLE_COUPLED) + " " + config + " " + input).c_str(), "r");
  ASSERT_NE(p, nullptr);
  const car_drive::Drive &car = road_drive::car();
  const car_drive::Outages o = car_drive::road_outages();
  char line[512];
  long solutions = -1, epochs = -1, fixed = -1, lines = 0;
  double aligned_at = NAN, drift10[2] = {NAN, NAN};
  std::vector<double> h, up, vel;
  while (fgets(line, sizeof line, p)) {
    int week;
    double tow, blh[3], venu[3], att[3];
    if (sscanf(line, "%ld INS solutions, %ld GNSS epochs, %ld fixed", &solutions, &epochs, &fixed) == 3) break;
    ASSERT_EQ(sscanf(line, "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &week, &tow, &blh[0], &blh[1], &blh[2],
                     &venu[0], &venu[1], &venu[2], &att[0], &att[1], &att[2]),
              11)
        << line;
    ++lines;
    const double rel = timediff(gpst2time(week, tow), road_drive::start());
    if (std::isnan(aligned_at)) aligned_at = rel;
    double truth[3], vt[3], pos[3] = {blh[0] * car_drive::kDeg, blh[1] * car_drive::kDeg, blh[2]}, r[3], enu[3],
                            vte[3];
    car_drive::point_of(car.truth(rel), kAntenna, truth, vt);
    pos2ecef(pos, r);
    coupled_road::enu_error(r, truth, enu);
    ecef2enu(pos, vt, vte);
    bool good = rel >= aligned_at + 60.0;
    for (int w = 0; w < 2; ++w) {
      if (fabs(rel - o.from[w] - 10.0) < 0.5) drift10[w] = hypot(enu[0], enu[1]);
      good = good && !(rel >= o.from[w] && rel < o.from[w] + o.len[w] + 20.0);
    }
    if (!good) continue;
    h.push_back(hypot(enu[0], enu[1]));
    up.push_back(enu[2]);
    vel.push_back(sqrt((venu[0] - vte[0]) * (venu[0] - vte[0]) + (venu[1] - vte[1]) * (venu[1] - vte[1]) +
                       (venu[2] - vte[2]) * (venu[2] - vte[2])));
  }
  EXPECT_EQ(pclose(p), 0);
  printf("example: %ld solutions (aligned at %.0f s), %ld GNSS epochs, %ld fixed; good GNSS (n %zu): H rms %.3f p95 "
         "%.3f m, up p95 %.3f m, velocity rms %.3f p95 %.3f m/s; 10 s into the outages %.3f and %.3f m\n",
         solutions, aligned_at, epochs, fixed, h.size(), rms(h), p95(h), p95(up), rms(vel), p95(vel), drift10[0], drift10[1]);
  // Every second from the alignment on has its line; the rover epochs outside the outage all
  // went through the controller.
  EXPECT_EQ(solutions, lines);
  EXPECT_EQ(solutions, kSeconds - static_cast<long>(aligned_at) + 1);
  long offered = 0;
  for (int n = 0; n <= kSeconds; ++n) offered += !o.dark(n);
  EXPECT_EQ(epochs, offered);
  EXPECT_GE(fixed, epochs - 10);
  // Aligned in the first braking and turn, as on the whole road.
  EXPECT_LE(aligned_at - car_drive::leg_start(car_drive::road_legs(), 1), 70.0);
  // Measured: H rms 0.036 p95 0.100, up p95 0.088 m; velocity rms 0.015 p95 0.031 m/s (the
  // braking to the first stop at 174-182 s gives the largest errors, 0.14 m); drift 0.21 m
  // 10 s into the straight's outage, 0.16 m 10 s into the U-turn's. Bounds some 30 % above.
  ASSERT_GE(h.size(), 100u);
  EXPECT_LT(rms(h), 0.047);
  EXPECT_LT(p95(h), 0.13);
  EXPECT_LT(p95(up), 0.115);
  EXPECT_LT(rms(vel), 0.02);
  EXPECT_LT(p95(vel), 0.04);
  EXPECT_LT(drift10[0], 0.27);
  EXPECT_LT(drift10[1], 0.21);
}

}  // namespace
#endif
