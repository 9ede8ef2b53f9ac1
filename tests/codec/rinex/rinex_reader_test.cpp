// RINEX readers on real files: navigation records against an independent parse (netCDF dumps),
// observation files against their epoch and satellite counts and values read off the files.
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <map>
#include <sstream>

#include "codec/common/satellite.h"
#include "tests/codec/rinex/rinex_test_util.hpp"

using namespace rinex_test;

namespace {

// One variable of a netCDF text dump: values in (time, sv) order, NaN for missing.
struct Cdl {
  std::vector<std::string> sv;
  std::vector<double> time;  // in the file's units
  std::map<std::string, std::vector<double>> var;
};

Cdl read_cdl(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  Cdl c;
  const size_t data = text.find("data:");
  if (data == std::string::npos) return c;
  std::string body = text.substr(data + 5);
  size_t at = 0;
  while (true) {
    const size_t eq = body.find(" =", at);
    if (eq == std::string::npos) break;
    size_t nb = body.rfind('\n', eq);
    std::string name = body.substr(nb + 1, eq - nb - 1);
    name.erase(0, name.find_first_not_of(" \t"));
    const size_t end = body.find(';', eq);
    std::string values = body.substr(eq + 2, end - eq - 2);
    std::vector<double> nums;
    std::vector<std::string> texts;
    std::stringstream vs(values);
    std::string item;
    while (std::getline(vs, item, ',')) {
      item.erase(0, item.find_first_not_of(" \t\n"));
      item.erase(item.find_last_not_of(" \t\n") + 1);
      if (item.empty()) continue;
      if (item[0] == '"') texts.push_back(item.substr(1, item.size() - 2));
      else nums.push_back(item == "_" ? NAN : strtod(item.c_str(), nullptr));
    }
    if (name == "sv") c.sv = texts;
    else if (name == "time") c.time = nums;
    else c.var[name] = nums;
    at = end + 1;
  }
  return c;
}

std::string sat_id(const mqcodec_eph &e) {
  char id[8];
  satid_rnx(mqcodec_satno(mqcodec::sys_from_index(e.sys), e.prn), id);
  return id;
}

// Field of the record under a dump's variable name; false for names not compared.
bool eph_field(const mqcodec_eph &e, const std::string &name, double *v) {
  int week = 0;
  const std::map<std::string, double> f = {
      {"SVclockBias", e.af0}, {"SVclockDrift", e.af1}, {"SVclockDriftRate", e.af2},
      {"IODE", double(e.iode)}, {"IODnav", double(e.iode)}, {"Crs", e.crs}, {"DeltaN", e.delta_n},
      {"M0", e.m0}, {"Cuc", e.cuc}, {"Eccentricity", e.e}, {"Cus", e.cus}, {"sqrtA", sqrt(e.a)},
      {"Toe", e.toe_sow}, {"Cic", e.cic}, {"Omega0", e.omega0}, {"Cis", e.cis}, {"Io", e.i0},
      {"Crc", e.crc}, {"omega", e.omega}, {"OmegaDot", e.omega_dot}, {"IDOT", e.idot},
      {"CodesL2", double(e.l2_codes)}, {"DataSrc", double(e.l2_codes)}, {"GPSWeek", double(e.week)},
      {"GALWeek", double(e.week)}, {"L2Pflag", double(e.l2p_flag)}, {"health", double(e.health)},
      {"TGD", e.tgd[0]}, {"BGDe5a", e.tgd[0]}, {"BGDe5b", e.tgd[1]}, {"IODC", double(e.iodc)},
      {"FitIntvl", e.fit_hours},
      {"TransTime", mqcodec_time2gpst(mqcodec_time{int64_t(e.t_trans), 0}, &week)},
  };
  auto it = f.find(name);
  if (it == f.end()) return false;
  *v = it->second;
  return true;
}

void compare_with_dump(const std::string &nav, const std::string &cdl, const mqcodec_time &t0,
                       double unit, size_t expect_records) {
  const Result r = decode_path(data_path(nav));
  const Cdl c = read_cdl(data_path(cdl));
  ASSERT_FALSE(c.sv.empty());
  ASSERT_EQ(r.ephs.size(), expect_records);
  size_t checked = 0;
  for (const mqcodec_eph &e : r.ephs) {
    const std::string id = sat_id(e);
    size_t s = 0;
    while (s < c.sv.size() && c.sv[s] != id) ++s;
    ASSERT_LT(s, c.sv.size()) << id;
    // The record's row: its toc in the dump's time units.
    const double tt = mqcodec_timediff(mqcodec_time{int64_t(e.toc), 0}, t0) / unit;
    size_t row = 0;
    while (row < c.time.size() && fabs(c.time[row] - tt) > 1e-6) ++row;
    ASSERT_LT(row, c.time.size()) << id << " toc " << tt;
    for (const auto &[name, values] : c.var) {
      const double want = values[row * c.sv.size() + s];
      double got = 0;
      if (!eph_field(e, name, &got)) continue;
      if (std::isnan(want)) continue;
      EXPECT_NEAR(got, want, 1e-12 * fabs(want) + 1e-20) << nav << " " << id << " " << name;
      ++checked;
    }
    if (c.var.count("SVacc")) {
      const double ura = c.var.at("SVacc")[row * c.sv.size() + s];
      EXPECT_EQ(e.ura_index, mqcodec_uraindex(ura)) << id;
    }
  }
  EXPECT_GT(checked, expect_records * 15);
}

mqcodec_time epoch_of(double y, double m, double d, double h, double mi, double s) {
  const double ep[6] = {y, m, d, h, mi, s};
  return mqcodec_epoch2time(ep);
}

}  // namespace

TEST(RinexNavReader, GpsFileMatchesIndependentParse) {
  compare_with_dump("demo_nav3.17n", "demo_nav3.17n.cdl", epoch_of(2017, 11, 17, 0, 0, 0), 3600.0, 4);
}

TEST(RinexNavReader, GalileoFileMatchesIndependentParse) {
  compare_with_dump("galileo3.15n", "galileo3.15n.cdl", epoch_of(2015, 6, 19, 2, 10, 0), 1.0, 3);
  const Result r = decode_path(data_path("galileo3.15n"));
  EXPECT_EQ(r.kind_header, 156);
  for (int k : r.eph_kinds) EXPECT_EQ(k, 127);
  EXPECT_NEAR(r.navh.ion_gal[0], 124.8, 1e-9);
  EXPECT_NEAR(r.navh.utc_gal[0], 0.3725290298e-08, 1e-20);
  EXPECT_EQ(r.navh.leaps, 16u);
}

TEST(RinexNavReader, QzssFileMatchesIndependentParse) {
  compare_with_dump("qzss_nav3.14n", "qzss_nav3.14n.cdl", epoch_of(2014, 5, 13, 8, 15, 12), 86400.0, 1);
  const Result r = decode_path(data_path("qzss_nav3.14n"));
  ASSERT_EQ(r.eph_kinds.size(), 1u);
  EXPECT_EQ(r.eph_kinds[0], 125);
  EXPECT_EQ(r.ephs[0].prn, 193);
}

TEST(RinexNavReader, GpsHeaderCorrections) {
  const Result r = decode_path(data_path("demo_nav3.17n"));
  EXPECT_EQ(r.kind_header, 155);
  EXPECT_EQ(r.navh.version, 302);
  EXPECT_NEAR(r.navh.ion_gps[0], 1.1176e-08, 1e-20);
  EXPECT_NEAR(r.navh.ion_gps[7], 7.2090e+05, 1e-6);
  EXPECT_NEAR(r.navh.utc_gps[0], -3.7252902985e-09, 1e-20);
  EXPECT_NEAR(r.navh.utc_gps[2], 61440, 0);
  EXPECT_EQ(r.navh.leaps, 18u);
}

TEST(RinexNavReader, SpareFilledMixedFileStaysInStep) {
  const Result r = decode_path(data_path("spare_filled_nav3.rnx"));
  EXPECT_EQ(r.kind_header, 152);
  // Records start at the lines with a satellite identifier in column 0.
  ASSERT_EQ(r.ephs.size() + r.gephs.size(), 7u);
  EXPECT_EQ(r.gephs.size(), 1u);
  // "G 1" written with a blank: satellite G01 all the same.
  EXPECT_EQ(r.ephs[1].prn, 1);
  EXPECT_NEAR(r.ephs[1].af0, -0.247989315540e-03, 1e-18);
  EXPECT_EQ(r.ephs[2].iodc, 959);
}

TEST(RinexNavReader, MixedFilesOfAllSystems) {
  struct Case {
    std::string path;
    size_t keplers;
    size_t glonass;
  };
  const Case cases[] = {
      {"BRDM00DLR_R_20130010000_01D_MN.rnx", 6, 4},
      {"BRDC00IGS_R_20201360000_01D_MN.rnx", 4, 0},
      {"ELKO00USA_R_20182100000_01D_MN.rnx.gz", 1624, 494},
      {"CEDA00USA_R_20182100000_01D_MN.rnx.gz", 35, 0},
      {"../cssrlib/SEPT2650.21P", 321, 0},
  };
  for (const Case &c : cases) {
    const std::string path = data_path(c.path);
    const Result r = decode_path(path);
    EXPECT_EQ(r.kind_header, 152) << c.path;
    EXPECT_EQ(r.ephs.size(), c.keplers) << c.path;
    EXPECT_EQ(r.gephs.size(), c.glonass) << c.path;
    for (const mqcodec_geph &g : r.gephs) {
      EXPECT_GE(g.channel, -7);
      EXPECT_LE(g.channel, 13);
      EXPECT_GT(fabs(g.pos[0]) + fabs(g.pos[1]) + fabs(g.pos[2]), 1e7);
    }
    // Orbits and reference times that make sense; ELKO carries a handful of corrupt C16
    // records (semi-major axes near 1000 km), which are read as they stand.
    size_t sane = 0;
    for (const mqcodec_eph &e : r.ephs)
      if (e.a > 2e7 && fabs(mqcodec_timediff(mqcodec_time{int64_t(e.toe), 0}, mqcodec_time{int64_t(e.toc), 0})) < 302400.0)
        ++sane;
    EXPECT_GE(sane + 4, r.ephs.size()) << c.path;
  }
}

TEST(RinexNavReader, Rinex2GpsAndGlonassFiles) {
  const Result gps = decode_path(data_path("ab422100.18n"));
  EXPECT_EQ(gps.kind_header, 152);  // blank system column
  EXPECT_EQ(gps.ephs.size(), 206u);
  const Result glo = decode_path(data_path("p1462100.18g"));
  EXPECT_EQ(glo.kind_header, 153);
  ASSERT_EQ(glo.gephs.size(), 154u);
  // First record of the file, read off its lines: R22 2018 07 28 23 45 00 (UTC),
  // x = 2253.991210938 km, frame time 86370 s of the day, channel -3.
  const mqcodec_geph &g = glo.gephs[0];
  EXPECT_EQ(g.prn, 22);
  double ep[6];
  mqcodec_time2epoch(mqcodec_gpst2utc(mqcodec_time{int64_t(g.toe), 0}, 18), ep);
  EXPECT_EQ(ep[2], 28);
  EXPECT_EQ(ep[3], 23);
  EXPECT_EQ(ep[4], 45);
  EXPECT_EQ(g.utc_offset, 18);
  EXPECT_DOUBLE_EQ(g.pos[0], 2253.991210938e3);
  EXPECT_NEAR(g.tau_n, 5.727540701628e-05, 1e-18);
  EXPECT_EQ(g.channel, -3);
  EXPECT_EQ(g.t_frame - g.toe, 870u);
  const Result old = decode_path(data_path("brdc2800.15n"));
  EXPECT_EQ(old.kind_header, 152);
  EXPECT_EQ(old.ephs.size(), 420u);
}

TEST(RinexNavReader, Rinex2GalileoFileTypeIsRefused) {
  const Result r = decode_path(data_path("ceda2100.18e"));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], MQCODEC_ERR_FORMAT);
  EXPECT_TRUE(r.ephs.empty());
}

// ---------------------------------------------------------------------------------------------
// Observation files.

TEST(RinexObsReader, Rinex3MinimalFileValues) {
  const Result r = decode_path(data_path("minimal3.10o"));
  EXPECT_EQ(r.kind_header, 151);
  ASSERT_EQ(r.epochs.size(), 1u);
  EXPECT_EQ(r.epochs[0].sats.size(), 8u);
}

TEST(RinexObsReader, Rinex2MinimalFileKeepsItsL2) {
  const Result r = decode_path(data_path("minimal2.10o"));
  ASSERT_EQ(r.epochs.size(), 1u);
  // Types L1 L2 P1 P2 C1 S1 S2 become L1C L2P C1P C2P C1C S1C S2P for GPS.
  ASSERT_EQ(r.obstypes[0].size(), 7u);
  EXPECT_EQ(r.obstypes[0][1], "L2P");
  EXPECT_EQ(r.obstypes[0][3], "C2P");
  bool l2 = false;
  for (const Sat &s : r.epochs[0].sats)
    if (s.head.sys == MQCODEC_SYSID_GPS && (s.head.sig_mask & 2) && s.sig[1].cp != 0.0) l2 = true;
  EXPECT_TRUE(l2);
}

TEST(RinexObsReader, CompactRinexPlainTwin) {
  const Result r = decode_path(data_path("sample.rnx.gz"));
  EXPECT_EQ(r.kind_header, 151);
  ASSERT_EQ(r.epochs.size(), 1u);
  ASSERT_EQ(r.epochs[0].sats.size(), 8u);
  // G13: L1C 130321269.801 (LLI 0), L2P 101549030.349, C1P 24799319.672, C1C 24799318.768,
  // S1P 62.000 as read off the file.
  const Sat &g13 = r.epochs[0].sats[0];
  EXPECT_EQ(g13.head.sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(g13.head.prn, 13);
  // 1P has the higher GPS priority: C1P and S1P take slot 0; L1C and C1C the first extra
  // slot; L2P, C2P and S2P slot 1.
  EXPECT_DOUBLE_EQ(g13.sig[0].pr, 24799319.672);
  EXPECT_EQ(g13.sig[0].snr, 248);
  EXPECT_EQ(g13.sig[0].code, 2);
  EXPECT_DOUBLE_EQ(g13.sig[6].cp, 130321269.801);
  EXPECT_DOUBLE_EQ(g13.sig[6].pr, 24799318.768);
  EXPECT_EQ(g13.sig[6].code, 1);
  EXPECT_DOUBLE_EQ(g13.sig[1].cp, 101549030.349);
  EXPECT_DOUBLE_EQ(g13.sig[1].pr, 24799319.752);
  EXPECT_EQ(g13.head.nsig, 7);
  const mqcodec_time t = epoch_of(2010, 3, 5, 0, 0, 30);
  EXPECT_EQ(r.epochs[0].time.time, t.time);
}

TEST(RinexObsReader, CedaFileEpochCountAndFirstValues) {
  const std::string path = data_path("CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz");
  const Result r = decode_path(path);
  EXPECT_EQ(r.kind_header, 151);
  EXPECT_EQ(r.obsh.version, 303);
  EXPECT_NEAR(r.obsh.pos[0], -1882182.8402, 1e-6);
  // The file's count of 19 stands under the standard "# OF SATELLITES" label, which the result's
  // count does not take (only the "# OF SALTELLITES" form is read): it stays 0.
  EXPECT_EQ(r.info.nsat, 0);
  EXPECT_EQ(r.glofrq[13], 8 - 7);
  ASSERT_EQ(r.obstypes[2].size(), 15u);  // Galileo list continues on a second line
  EXPECT_EQ(r.obstypes[2][14], "S8Q");
  ASSERT_EQ(r.epochs.size(), 4675u);
  size_t sats = 0;
  for (const Epoch &e : r.epochs) sats += e.sats.size();
  EXPECT_EQ(sats, 14849u);
  // E11 at 00:00:15: C1C 47309988.776, L1C 248615668.093 (LLI 0), S1C 37.250.
  const Sat &e11 = r.epochs[0].sats[0];
  EXPECT_EQ(e11.head.sys, MQCODEC_SYSID_GAL);
  EXPECT_DOUBLE_EQ(e11.sig[0].pr, 47309988.776);
  EXPECT_DOUBLE_EQ(e11.sig[0].cp, 248615668.093);
  EXPECT_EQ(e11.sig[0].snr, 149);
}

TEST(RinexObsReader, CssrlibFilesReadWhole) {
  struct Case {
    const char *file;
    size_t sats;
  };
  const Case cases[] = {{"../cssrlib/SEPT265G.21O", 7078}, {"../cssrlib/3034265G.21O", 6480}};
  for (const Case &c : cases) {
    const std::string path = data_path(c.file);
      const Result r = decode_path(path);
    EXPECT_EQ(r.kind_header, 151);
    EXPECT_EQ(r.obsh.version, 304);
    ASSERT_EQ(r.epochs.size(), 360u) << c.file;
    size_t sats = 0, signals = 0;
    for (const Epoch &e : r.epochs) {
      sats += e.sats.size();
      for (const Sat &s : e.sats) signals += __builtin_popcount(s.head.sig_mask);
    }
    EXPECT_EQ(sats, c.sats) << c.file;
    EXPECT_GT(signals, sats * 2) << c.file;
    const mqcodec_time first = epoch_of(2021, 9, 22, 6, 30, 0);
    EXPECT_EQ(r.epochs.front().time.time, first.time);
    EXPECT_EQ(r.epochs.back().time.time, first.time + 359);
    // Only errors: the end of the file.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], MQCODEC_ERR_CONTENT);
  }
}

TEST(RinexObsReader, Rinex2OddTimeFields) {
  // Seconds written "0 .0000000" and "60.0000000": read as 00:00:00 and one minute later.
  const Result r = decode_path(data_path("badtime.10o"));
  ASSERT_EQ(r.epochs.size(), 2u);
  EXPECT_EQ(r.epochs[0].sats.size(), 8u);
  EXPECT_EQ(r.epochs[1].sats.size(), 1u);
  const mqcodec_time t0 = epoch_of(2010, 3, 5, 0, 0, 0);
  EXPECT_EQ(r.epochs[0].time.time, t0.time);
  EXPECT_EQ(r.epochs[1].time.time, t0.time + 60);
  // "G 7" in the satellite list is G07.
  EXPECT_EQ(r.epochs[0].sats[3].head.prn, 7);
}
