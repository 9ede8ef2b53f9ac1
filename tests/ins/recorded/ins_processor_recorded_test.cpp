// The INS processor on recorded data, through its operation table:
// - the RTK server's path: navigation solutions built from a static u-blox M8P rover's own GGA
//   fixes (read in place), with the server's built-in INS configuration and record files;
// - the NEO-M8U log's raw IMU samples through add_imud with the server's axis map and a
//   mounting rotation, checked against the ins_raw.txt lines, and the rate learning.
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "esf_raw.h"

namespace {

const nvxlib_ins_ifx *T() { return nvxlib_get_ins_ifx(); }

struct Row {
  std::string pos_text;  // latitude, longitude, height as written
  double lat, lon, h;    // deg, deg, ellipsoidal m
  int quality, ns;
  nvxlib_time time;
};

// WGS84 geodetic to ECEF.
void geo2ecef(double lat_deg, double lon_deg, double h, double *r) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double lat = lat_deg * M_PI / 180.0, lon = lon_deg * M_PI / 180.0;
  const double N = a / sqrt(1.0 - e2 * sin(lat) * sin(lat));
  r[0] = (N + h) * cos(lat) * cos(lon);
  r[1] = (N + h) * cos(lat) * sin(lon);
  r[2] = (N * (1.0 - e2) + h) * sin(lat);
}

std::vector<Row> read_gga() {
  std::vector<Row> rows;
  std::ifstream f(std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/rover-gga-solution.csv");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'u') continue;
    std::vector<std::string> v;
    std::stringstream ss(line);
    std::string tok;
    while (std::getline(ss, tok, ',')) v.push_back(tok);
    if (v.size() < 7) continue;
    Row r;
    r.pos_text = v[1] + "," + v[2] + "," + v[3] + "," + v[4];
    r.lat = atof(v[1].c_str());
    r.lon = atof(v[2].c_str());
    r.h = atof(v[3].c_str()) + atof(v[4].c_str());
    r.quality = atoi(v[5].c_str());
    r.ns = atoi(v[6].c_str());
    const double hms = atof(v[0].c_str());
    const int hh = static_cast<int>(hms / 10000), mm = static_cast<int>(hms / 100) % 100;
    const double sec = hms - hh * 10000 - mm * 100;
    // 2018-10-04 is a Thursday of GPS week 2021; GPS time was UTC + 18 s.
    r.time = nvxlib_gpst2time(2021, 4 * 86400.0 + hh * 3600 + mm * 60 + sec + 18.0);
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

std::string make_tmp() {
  char tmpl[] = "/tmp/orbilink_insrun_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

void remove_tree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_tree(p);
    else
      unlink(p.c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

TEST(InsProcessorRecorded, ServerPathOnRealRoverSolutions) {
  const std::vector<Row> rows = read_gga();
  if (rows.empty()) GTEST_SKIP() << "rover GGA solution not available";
  InsLogCapture log;
  const std::string tmp = make_tmp();
  void *h = T()->create();
  ASSERT_NE(h, nullptr);
  inscfg cfg = ins_fix::server_cfg();
  snprintf(cfg.dir_output, sizeof cfg.dir_output, "%s", tmp.c_str());
  ASSERT_EQ(T()->set_inscfg(h, &cfg), 0);
  const std::string dir = nvxlib_ins_record_dir();
  ASSERT_FALSE(dir.empty());
  InsLogCapture::clear();

  std::vector<navsol> sent;
  int duplicates_expected = 0, refused = 0, accepted = 0, one_hz_steps = 0;
  const Row *last_accepted = nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    navsol s{};
    s.time = r.time;
    s.valid = 1;
    s.stat = r.quality;
    s.ns = r.ns;
    s.aux = 0.68;
    geo2ecef(r.lat, r.lon, r.h, s.pos);
    sent.push_back(s);
    const bool dup = i > 0 && r.pos_text.substr(0, r.pos_text.rfind(',')) ==
                                  rows[i - 1].pos_text.substr(0, rows[i - 1].pos_text.rfind(','));
    duplicates_expected += dup;
    if (last_accepted && fabs(timediff(r.time, last_accepted->time) - 1.0) < 1e-9) ++one_hz_steps;
    const int res = T()->add_navsol(h, &s);
    EXPECT_EQ(res, dup ? -12 : 0) << i << " " << r.pos_text;
    if (res == 0) {
      ++accepted;
      last_accepted = &r;
    } else {
      ++refused;
    }
  }
  const int n = static_cast<int>(rows.size());
  printf("GGA rows %d: accepted %d, refused as duplicates %d (rows repeating the previous position text %d), "
         "1 Hz steps %d\n",
         n, accepted, refused, duplicates_expected, one_hz_steps);
  EXPECT_GT(accepted, 100);
  EXPECT_EQ(refused, duplicates_expected);
  EXPECT_EQ(InsLogCapture::count("gnss position data duplicate!"), duplicates_expected);
  // Every solution meets the 5 Hz rate check; the ones a whole second after the last accepted
  // one say 1.00 s.
  EXPECT_EQ(InsLogCapture::count("WARN[ins_datacheck_navsol] gnss lost, "), n);
  EXPECT_EQ(InsLogCapture::count("gnss lost, 1.00s, or cfg->navsol_gnss_freq=5 Hz error"), one_hz_steps);
  EXPECT_EQ(InsLogCapture::count("ins_datcache is full with datatype: 2!"), accepted - 100);
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(p->cache, INS_DATA_NAVSOL), 100);
  // The cache holds the newest 100 accepted solutions with their floors.
  navsol newest{};
  int held = 0;
  while (nvxlib_ins_datacache_pop(p->cache, &newest) == INS_DATA_NAVSOL) {
    const double floor = newest.stat == 4 ? 0.04 : newest.stat == 5 ? 0.3 : newest.stat == 1 ? 3.0 : 0.5;
    EXPECT_EQ(newest.std_pos[0], floor);
    ++held;
  }
  EXPECT_EQ(held, 100);
  EXPECT_EQ(timediff(newest.time, last_accepted->time), 0.0);
  EXPECT_EQ(p->midinfo->size, 10u);
  T()->release(h);

  // ins_gpsplot.txt: one line per solution, back to the csv at its printed precision.
  const std::vector<std::string> plot = lines_of(dir + "ins_gpsplot.txt");
  ASSERT_EQ(plot.size(), rows.size());
  double worst_deg = 0.0, worst_h = 0.0;
  for (size_t i = 0; i < rows.size(); ++i) {
    int week = 0, q = 0, ns = 0;
    double tow = 0, lat = 0, lon = 0, hgt = 0;
    ASSERT_EQ(sscanf(plot[i].c_str(), "%d %lf %lf %lf %lf %d %d", &week, &tow, &lat, &lon, &hgt, &q, &ns), 7);
    EXPECT_EQ(week, 2021);
    worst_deg = fmax(worst_deg, fmax(fabs(lat - rows[i].lat), fabs(lon - rows[i].lon)));
    worst_h = fmax(worst_h, fabs(hgt - rows[i].h));
    const int code = rows[i].quality == 4 ? 1 : rows[i].quality == 5 ? 2 : rows[i].quality == 1 ? 5 : 4;
    EXPECT_EQ(q, code);
    EXPECT_EQ(ns, rows[i].ns);
  }
  printf("gpsplot: largest latitude/longitude difference %.2e deg, height %.2e m\n", worst_deg, worst_h);
  EXPECT_LE(worst_deg, 1e-9);
  EXPECT_LE(worst_h, 1e-3);
  // ins_raw.txt: one NAVSOL line per solution with its ECEF position to the millimetre.
  const std::vector<std::string> raw = lines_of(dir + "ins_raw.txt");
  ASSERT_EQ(raw.size(), rows.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    int week = 0, valid = 0, stat = 0, ns = 0;
    double tow, x, y, z;
    ASSERT_EQ(sscanf(raw[i].c_str(), "NAVSOL,%d,%lf, %lf,%lf,%lf", &week, &tow, &x, &y, &z), 5) << raw[i];
    const size_t tail = raw[i].rfind(", ");
    ASSERT_EQ(sscanf(raw[i].c_str() + tail + 2, "%d,%d,%*f,%d", &valid, &stat, &ns), 3) << raw[i];
    int w2 = 0;
    EXPECT_NEAR(tow, nvxlib_time2gpst(sent[i].time, &w2), 5e-4);
    EXPECT_NEAR(x, sent[i].pos[0], 5e-4);
    EXPECT_NEAR(y, sent[i].pos[1], 5e-4);
    EXPECT_NEAR(z, sent[i].pos[2], 5e-4);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(stat, sent[i].stat);
    EXPECT_EQ(ns, sent[i].ns);
  }
  // The configuration dump went into the INS log file.
  struct stat st;
  ASSERT_EQ(stat((dir + "ins_log.nvxlog").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 1000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  remove_tree(tmp);
}

TEST(InsProcessorRecorded, NeoM8uSamplesThroughTheIntake) {
  std::map<uint32_t, esf_raw::Raw> raw;
  const std::vector<uint8_t> bytes = esf_raw::read_file(esf_raw::path("ublox-neo-m8u.log"));
  ASSERT_FALSE(bytes.empty()) << "bundled NEO-M8U log missing";
  esf_raw::decode(bytes, &raw);
  std::vector<esf_raw::Raw> samples;
  for (const auto &kv : raw)
    if (kv.second.have == 63) samples.push_back(kv.second);
  ASSERT_EQ(samples.size(), 290u);

  InsLogCapture log;
  const std::string tmp = make_tmp();
  void *h = T()->create();
  inscfg cfg = ins_fix::server_cfg();
  cfg.imu_freq = 0;  // learned from the samples
  cfg.install_imu[0] = 2.0;  // mounting rotation, degrees
  cfg.install_imu[1] = -1.5;
  cfg.install_imu[2] = 30.0;
  snprintf(cfg.dir_output, sizeof cfg.dir_output, "%s", tmp.c_str());
  ASSERT_EQ(T()->set_inscfg(h, &cfg), 0);
  const std::string dir = nvxlib_ins_record_dir();
  const nvxlib_time t0 = nvxlib_gpst2time(2200, 1000.0);
  for (size_t k = 0; k < samples.size(); ++k) {
    ins_imud u{};
    u.time = timeadd(t0, k * 0.01);
    u.valid = 1;
    for (int i = 0; i < 3; ++i) {
      u.acc[i] = samples[k].acc[i] / 9.80665;  // g
      u.gyro[i] = samples[k].gyro[i];          // deg/s
    }
    ASSERT_EQ(T()->add_imud(h, &u), 0) << k;
    if (k == 10) {
      EXPECT_EQ(static_cast<nvxlib_ins_processor *>(h)->kf->cfg->imu_freq, 100);
    }
  }
  EXPECT_EQ(InsLogCapture::count("set cfg.imu_freq=100Hz"), 1);
  T()->release(h);

  // The IMU lines: the sensor values mapped (-1, 2, -3), converted and rotated by
  // C = Rz(30) Ry(-1.5) Rx(2) (written out here), printed in g and deg/s.
  const double d2r = M_PI / 180.0, r = 2.0 * d2r, p = -1.5 * d2r, y = 30.0 * d2r;
  const double C[3][3] = {
      {cos(y) * cos(p), cos(y) * sin(p) * sin(r) - sin(y) * cos(r), cos(y) * sin(p) * cos(r) + sin(y) * sin(r)},
      {sin(y) * cos(p), sin(y) * sin(p) * sin(r) + cos(y) * cos(r), sin(y) * sin(p) * cos(r) - cos(y) * sin(r)},
      {-sin(p), cos(p) * sin(r), cos(p) * cos(r)}};
  const std::vector<std::string> lines = lines_of(dir + "ins_raw.txt");
  ASSERT_EQ(lines.size(), samples.size());
  double worst_g = 0.0, worst_dps = 0.0;
  for (size_t k = 0; k < samples.size(); ++k) {
    const double ma[3] = {-samples[k].acc[0], samples[k].acc[1], -samples[k].acc[2]};  // m/s^2
    const double mw[3] = {-samples[k].gyro[0], samples[k].gyro[1], -samples[k].gyro[2]};  // deg/s
    double a[3], w[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = (C[i][0] * ma[0] + C[i][1] * ma[1] + C[i][2] * ma[2]) / 9.80665;
      w[i] = C[i][0] * mw[0] + C[i][1] * mw[1] + C[i][2] * mw[2];
    }
    int week = 0, flags = -1;
    double tow, v[6];
    ASSERT_EQ(sscanf(lines[k].c_str(), "IMU,%d,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d", &week, &tow, &v[0], &v[1], &v[2],
                     &v[3], &v[4], &v[5], &flags),
              9)
        << lines[k];
    EXPECT_EQ(week, 2200);
    EXPECT_NEAR(tow, 1000.0 + k * 0.01, 5e-4);
    for (int i = 0; i < 3; ++i) {
      worst_g = fmax(worst_g, fabs(v[i] - a[i]));
      worst_dps = fmax(worst_dps, fabs(v[3 + i] - w[i]));
    }
    EXPECT_EQ(flags, 0);
  }
  printf("ins_raw IMU lines: largest difference %.2e g, %.2e deg/s (printed to 1e-6 g, 1e-4 deg/s)\n", worst_g,
         worst_dps);
  EXPECT_LE(worst_g, 5.0001e-7);
  EXPECT_LE(worst_dps, 5.0001e-5);
  remove_tree(tmp);
}

// A number after "key": in a JSON line (NAN when absent).
double json_number(const std::string &line, const std::string &key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? NAN : atof(line.c_str() + at + key.size() + 3);
}

// The NEO-M8U log through the whole processor: its ESF-RAW samples at 100 Hz and navigation
// solutions from its two NAV-PVT fixes as GPSD's check file decodes them (code-differential,
// ECEF position and velocity with their accuracies). The receiver stands still, so no yaw
// method can finish: the INS stays aligning, and the solution comes from the GNSS path with
// roll and pitch levelled from the last raw specific force.
TEST(InsProcessorRecorded, NeoM8uLogThroughTheMainStep) {
  std::map<uint32_t, esf_raw::Raw> raw;
  esf_raw::decode(esf_raw::read_file(esf_raw::path("ublox-neo-m8u.log")), &raw);
  std::vector<esf_raw::Raw> samples;
  for (const auto &kv : raw)
    if (kv.second.have == 63) samples.push_back(kv.second);
  ASSERT_EQ(samples.size(), 290u);
  std::vector<navsol> fixes;
  for (const std::string &l : lines_of(esf_raw::path("ublox-neo-m8u.log.chk"))) {
    if (l.find("\"class\":\"TPV\"") == std::string::npos) continue;
    navsol s{};
    // 2021-05-26T16:52:45Z (UTC; GPS = UTC + 18 s) is week 2159, 319983 s; the fixes are 1 s apart.
    s.time = nvxlib_gpst2time(2159, 319983.0 + fixes.size());
    s.valid = 1;
    s.stat = 2;
    s.ns = 12;
    const char *p[3] = {"ecefx", "ecefy", "ecefz"}, *v[3] = {"ecefvx", "ecefvy", "ecefvz"};
    for (int i = 0; i < 3; ++i) {
      s.pos[i] = json_number(l, p[i]);
      s.vel[i] = json_number(l, v[i]);
      s.std_pos[i] = json_number(l, "ecefpAcc");
      s.std_vel[i] = json_number(l, "ecefvAcc");
    }
    fixes.push_back(s);
  }
  ASSERT_EQ(fixes.size(), 2u);

  InsLogCapture log;
  void *h = T()->create();
  const inscfg cfg = ins_fix::server_cfg();
  ASSERT_EQ(T()->set_inscfg(h, &cfg), 0);
  auto *P = static_cast<nvxlib_ins_processor *>(h);
  // The samples span 2.9 s from 0.5 s before the first fix.
  const nvxlib_time t0 = timeadd(fixes[0].time, -0.5);
  size_t next = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    ins_imud u{};
    u.time = timeadd(t0, k * 0.01);
    u.valid = 1;
    for (int i = 0; i < 3; ++i) {
      u.acc[i] = samples[k].acc[i] / 9.80665;
      u.gyro[i] = samples[k].gyro[i];
    }
    const bool at_fix = next < fixes.size() && fabs(timediff(u.time, fixes[next].time)) < 1e-6;
    u.flags = at_fix ? 3 : 0;
    ASSERT_EQ(T()->add_imud(h, &u), 0) << k;
    if (at_fix) {
      ASSERT_EQ(T()->add_navsol(h, &fixes[next++]), 0);
    }
    ASSERT_GE(T()->process(h, nullptr), 1);
  }
  ASSERT_EQ(next, fixes.size());
  EXPECT_EQ(P->align->aligned, 0);
  EXPECT_EQ(P->monitor->ins_stat, 11);
  inssol o;
  ASSERT_EQ(T()->get_inssol(h, nullptr, nullptr, &o), 0);
  // Levelling of the last sample, mapped (-1, 2, -3) into forward-right-down axes, in g.
  const esf_raw::Raw &last = samples.back();
  const double fx = -last.acc[0] / 9.80665, fy = last.acc[1] / 9.80665, fz = -last.acc[2] / 9.80665;
  const double r2d = 180.0 / M_PI;
  EXPECT_NEAR(o.att[0], atan2(-fy, -fz) * r2d, 1e-9);
  EXPECT_NEAR(o.att[1], atan2(fx, sqrt(fy * fy + fz * fz)) * r2d, 1e-9);
  printf("NEO-M8U through the main step: ins_stat %d, status word %d, roll %.3f deg, pitch %.3f deg\n", o.ins_stat,
         o.stat, o.att[0], o.att[1]);
  // Status word: INS mode 1 (not aligned), GNSS type 32 for a code-differential position.
  EXPECT_EQ(o.stat, 1 | 32);
  EXPECT_EQ(o.postype, 2);
  EXPECT_EQ(o.ins_stat, 11);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.pos[i], fixes[1].pos[i]);
  EXPECT_EQ(timediff(o.time, fixes[1].time), 0.0);
  // Output axes: x and y exchanged, z negated; g and deg/s.
  EXPECT_NEAR(o.raw_acc[0], fy, 1e-12);
  EXPECT_NEAR(o.raw_acc[1], fx, 1e-12);
  EXPECT_NEAR(o.raw_acc[2], -fz, 1e-12);
  EXPECT_NEAR(o.raw_gyro[0], last.gyro[1], 1e-9);
  EXPECT_NEAR(o.raw_gyro[1], -last.gyro[0], 1e-9);
  EXPECT_NEAR(o.raw_gyro[2], last.gyro[2], 1e-9);
  // Standing still: yaw, track and heading 0.
  EXPECT_EQ(o.att[2], 0.0);
  EXPECT_EQ(o.track, 0.0);
  T()->release(h);
}

}  // namespace

