// INS record files: directory and file modes, no reuse of a stamp directory, the line formats
// and their skip rules, and the channel-0 callback's long-line rule.
#include "ins/record/ins_record.h"

#include <dirent.h>
#include <math.h>
#include <string.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../ins_log_capture.h"
#include "../ins_sim.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"

namespace {

// Writes INS records into a fresh temporary directory and compares the resulting files with the
// expected text. The open, write and close calls take no handle and so share one recorder, which
// is why a test closes it before reading its files back. Opening creates a stamp directory below
// the given root; its name is fetched with nvxlib_ins_record_dir() while the recorder is open and
// already ends in a slash, so file names are appended directly. The remaining tests check the
// status texts and the log callback, which need no directory.
std::string make_tmp() {
  char tmpl[] = "/tmp/orbilink_insrec_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

// Names starting with a dot are left out, which drops "." and ".." and so keeps remove_tree from
// climbing to the parent. A directory that cannot be opened gives an empty list, the same as an
// empty one.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  return out;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Contents go first, since rmdir removes only an empty directory.
void remove_tree(const std::string &dir) {
  for (const std::string &e : entries(dir)) {
    const std::string p = dir + "/" + e;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_tree(p);
    else
      unlink(p.c_str());
  }
  rmdir(dir.c_str());
}

TEST(InsRecord, ClosedWritersRecordNothing) {
  // Closes whatever an earlier test may have left open, as the recorder is shared by the whole
  // process.
  nvxlib_ins_record_close();
  const std::string tmp = make_tmp();
  nvxlib_ins_record_open(nullptr, 0, 0);
  ins_imud u{};
  navsol s{};
  ins_odod o{};
  EXPECT_EQ(nvxlib_ins_record_imud(&u), -1);
  EXPECT_EQ(nvxlib_ins_record_navsol(&s), -1);
  EXPECT_EQ(nvxlib_ins_record_odod(&o), -1);
  EXPECT_EQ(nvxlib_ins_record_gpsplot(&s, nullptr, nullptr), -1);
  // This writer answers 0 where the others answer -1.
  EXPECT_EQ(nvxlib_ins_record_inssol(nullptr), 0);
  EXPECT_EQ(nvxlib_ins_record_integsol(nullptr), -1);
  EXPECT_EQ(nvxlib_ins_record_fastprc_insplot(nullptr), -1);
  EXPECT_TRUE(entries(tmp).empty());
  remove_tree(tmp);
}

TEST(InsRecord, PrivateModesAndNoReuseOfAStampDirectory) {
  const std::string tmp = make_tmp();
  const mode_t old = umask(0);  // the modes must not rely on the caller's umask
  nvxlib_ins_record_open(tmp.c_str(), 0, 0);
  const std::string first = nvxlib_ins_record_dir();
  ins_imud u{};
  u.time = ins_sim::epoch0();
  // Puts a line into the first directory's raw file, so that the last check can show that the
  // second open did not truncate it.
  ASSERT_EQ(nvxlib_ins_record_imud(&u), 0);
  nvxlib_ins_record_close();
  // Twice within the same second: a second directory, the first file kept.
  nvxlib_ins_record_open(tmp.c_str(), 0, 0);
  const std::string second = nvxlib_ins_record_dir();
  nvxlib_ins_record_close();
  umask(old);
  EXPECT_NE(first, second);
  EXPECT_EQ(entries(tmp).size(), 2u);
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const char *files[] = {"ins_ecef.txt", "ins_raw.txt", "ins_insplot.txt", "ins_gpsplot.txt", "ins_log.nvxlog",
                         "ins_novatel.txt"};
  // All six files are expected even though a single IMU line was the only record written.
  for (const char *f : files) {
    ASSERT_EQ(stat((first + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_NE(slurp(first + "ins_raw.txt").find("IMU,"), std::string::npos);
  remove_tree(tmp);
}

TEST(InsRecord, LineFormatsAndSkipRules) {
  const std::string tmp = make_tmp();
  nvxlib_ins_record_open(tmp.c_str(), 0, 0);
  const std::string dir = nvxlib_ins_record_dir();
  ins_imud u{};
  u.time = nvxlib_gpst2time(2250, 3600.5);
  // Stored in m/s^2 and rad/s but printed in g and deg/s: -9.80665 becomes -1.000000, and 0.01745
  // rad/s becomes 1.0000.
  u.acc[2] = -9.80665;
  u.gyro[0] = 0.0174532925199433;
  u.flags = 3;
  nvxlib_ins_record_imud(&u);
  ins_odod o{};
  o.time = u.time;
  o.speed = 12.34567;
  nvxlib_ins_record_odod(&o);
  navsol zero{};
  zero.time = u.time;
  zero.stat = 4;
  nvxlib_ins_record_navsol(&zero);
  EXPECT_EQ(nvxlib_ins_record_gpsplot(&zero, nullptr, nullptr), 0);  // no line at (0, 0, 0)
  inssol s{};
  s.time = u.time;
  s.ins_stat = 13;
  s.postype = 4;
  // Two of these four give a line: one of the two with status 13, which differ only in the
  // fraction of the IMU time, and the one with status 22. Status 11 is not written.
  const struct {
    double frac;
    int stat;
  } novatel[] = {{0.2, 13}, {0.25, 13}, {0.2, 11}, {0.0, 22}};
  for (const auto &c : novatel) {
    s.imu_time.time = 1;
    // imu_time only decides whether a line is written; the time printed is s.time, 3600.500 in
    // both lines.
    s.imu_time.sec = c.frac;
    s.ins_stat = c.stat;
    s.postype = c.stat == 22 ? 3 : 4;
    nvxlib_ins_record_inssol(&s);
  }
  nvxlib_ins_record_close();
  // The raw file takes the solution at (0, 0, 0) that the plot file skips. Its lines end in CR LF.
  EXPECT_EQ(slurp(dir + "ins_raw.txt"),
            "IMU,2250,3600.500,0.000000,0.000000,-1.000000,1.0000,0.0000,0.0000,3\r\n"
            "ODO,2250,3600.500,12.3457\r\n"
            "NAVSOL,2250,3600.500, 0.000,0.000,0.000,0.000,0.000,0.000, 0.000,0.000,0.000,0.000,0.000,0.000, "
            "0.000,0.000,0.000,0.000,0.000,0.000, 0,4,0.000,0\r\n");
  EXPECT_EQ(slurp(dir + "ins_gpsplot.txt"), "");
  const std::string nov = slurp(dir + "ins_novatel.txt");
  std::istringstream lines(nov);
  std::string l1, l2, rest;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, rest);
  // rfind with position 0 can match only at the start of the line, so this is a prefix test.
  EXPECT_EQ(l1.rfind("#INSPVAXA,COM1,0,0,FINESTEERING,2250,3600.500,0,0,0;INS_SOLUTION_GOOD,INS_RTKFIXED,", 0), 0u)
      << l1;
  EXPECT_EQ(l2.rfind("#INSPVAXA,COM1,0,0,FINESTEERING,2250,3600.500,0,0,0;UNKNOWN,UNKNOWN,", 0), 0u) << l2;
  EXPECT_TRUE(rest.empty());
  // getline removes the LF and leaves the CR, which is the last of these 12 characters.
  EXPECT_EQ(l1.substr(l1.size() - 12), ",0,0*000000\r") << l1;
  remove_tree(tmp);
}

TEST(InsRecord, StatusAndPositionTypeTexts) {
  // The texts are compared letter for letter, so their spelling here must stay equal to what the
  // function returns. 15 and 21 share one text.
  const struct {
    int stat;
    const char *text;
  } st[] = {{10, "INS_INACTIVE"},         {12, "INS_HIGH_VARINACE"},         {14, "INS_SOLUTION_FREE"},
            {15, "INS_ALIGNMENT_COMPLETE"}, {21, "INS_ALIGNMENT_COMPLETE"},   {16, "INS_DETERMING_ORIENTATION"},
            {19, "INS_INITALIZING_BIASES"}, {20, "INS_MOTION_DETECT"},        {22, "UNKNOWN"}};
  for (const auto &c : st) EXPECT_STREQ(nvxlib_ins_stat_text(c.stat), c.text) << c.stat;
  // The index is the position type; 3 and 6 have no text of their own.
  const char *pt[] = {"NONE", "INS_PSRSP", "INS_PSRDIFF", "UNKNOWN", "INS_RTKFIXED", "INS_RTKFLOAT", "UNKNOWN"};
  for (int k = 0; k < 7; ++k) EXPECT_STREQ(nvxlib_ins_postype_text(k), pt[k]) << k;
}

TEST(InsRecord, LongLogLineReachesTheHookAsTheFixedText) {
  InsLogCapture log;
  const std::string longline(2000, 'x');
  nvxlib_ins_record_cb(longline.c_str());
  // 1024 characters is the longest line that passes unchanged, on port 3. The 2000-character line
  // is replaced as a whole by the fixed text, on port 2.
  const std::string edge(1024, 'y');
  nvxlib_ins_record_cb(edge.c_str());
  ASSERT_EQ(InsLogCapture::lines().size(), 2u);
  EXPECT_EQ(InsLogCapture::lines()[0].port, 2);
  EXPECT_EQ(InsLogCapture::lines()[0].text, "ERROR: msg length large than 1024");
  // 33 is the bare length of the text, with no line ending added.
  EXPECT_EQ(InsLogCapture::lines()[0].text.size(), 33u);
  EXPECT_EQ(InsLogCapture::lines()[1].port, 3);
  EXPECT_EQ(InsLogCapture::lines()[1].text, edge);
}

}  // namespace

namespace {

TEST(InsRecord, MechanizationLineOncePerWholeSecond) {
  const std::string tmp = make_tmp();
  nvxlib_ins_record_open(tmp.c_str(), 0, 0);
  const std::string dir = nvxlib_ins_record_dir();
  insecef *m = nvxlib_create_insecef();
  // 53.28 N, 9.06 W, 67.8 m; level, heading 90 deg; 2 m/s east.
  const double geo[3] = {53.28 * M_PI / 180, -9.06 * M_PI / 180, 67.8};
  // The antenna position has to be set before the velocity, because ins_ned2ecef below takes it to
  // turn north-east-down into ECEF.
  ins_pos2ecef(geo, m->ant_pos);
  double cbn[9], cne[9];
  const double rpy[3] = {0, 0, M_PI / 2};
  ins_rpy2cbn(rpy, cbn);
  ins_pos2cne(geo, cne);
  // Body to navigation followed by navigation to ECEF gives the body-to-ECEF matrix the
  // mechanization stores.
  ins_matmul("NN", 3, 3, 3, 1.0, cne, cbn, 0.0, m->cbe);
  const double vn[3] = {0, 2.0, 0};
  ins_ned2ecef(m->ant_pos, vn, m->vel);
  memcpy(m->ant_vel, m->vel, sizeof m->vel);
  const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // An identity matrix makes the three installation angles in the line come out as 0.
  memcpy(m->cbv, eye, sizeof eye);
  // The line prints each scale factor minus 1, so 1.0 here is expected as 0; the odometer scale is
  // printed as it is.
  for (int k = 0; k < 3; ++k) m->acc_sf[k] = m->gyo_sf[k] = 1.0;
  m->odo_sf = 1.0;
  m->gyo_bias[2] = 1e-4;
  // The half second is answered with -2 and leaves no line, so 3601.0 must follow 3600.0 directly
  // in the file.
  const struct {
    double tow;
    int result;
  } cases[] = {{3600.0, 0}, {3600.5, -2}, {3601.0, 0}};
  for (const auto &c : cases) {
    m->time = nvxlib_gpst2time(2250, c.tow);
    nvxlib_log_set_time(NVXLIB_LOG_CH_INS, &m->time);
    EXPECT_EQ(nvxlib_ins_record_insecef(m, nullptr), c.result) << c.tow;
  }
  nvxlib_ins_record_close();
  nvxlib_release_insecef(m);
  std::istringstream lines(slurp(dir + "ins_ecef.txt"));
  std::string l;
  std::getline(lines, l);
  // time of week, lat, lon, h, v north, east, up, roll, pitch, yaw, biases (6), lever (3), install
  // angles (3), scale factors - 1 (6), static flag, odometer scale, lever to the vehicle (3).
  const double want[] = {3600, 53.28, -9.06, 67.8, 0, 2, 0, 0, 0, 90, 0, 0, 0, 0, 0, 1e-4, 0, 0, 0, 0, 0, 0,
                         0,    0,     0,     0,    0, 0, 0, 1, 0, 0, 0};
  std::vector<double> got;
  std::stringstream fields(l);
  std::string f;
  while (std::getline(fields, f, ',')) got.push_back(atof(f.c_str()));
  // 33 fields: time 1, position 3, velocity 3, attitude 3, biases 6, lever 3, angles 3, scale
  // factors 6, flag 1, odometer scale 1 and vehicle lever 3. The count is asserted first because
  // the loop indexes want by the fields found.
  ASSERT_EQ(got.size(), sizeof want / sizeof want[0]) << l;
  // The bound is just above 5e-4, half a unit in the third decimal.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 6e-4) << k << ": " << l;
  std::getline(lines, l);
  EXPECT_EQ(l.rfind("3601.000,", 0), 0u) << l;
  remove_tree(tmp);
}

}  // namespace
