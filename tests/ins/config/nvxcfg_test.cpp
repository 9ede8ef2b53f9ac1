/*
 * Checks that a whole configuration record survives the trip to text and back, and that the text
 * has the expected form and never runs past its buffer. The key tables drive the round trip: they
 * are walked to fill a record with distinct values, the record is dumped and parsed into a zeroed
 * one, and the two are compared byte by byte. The size passed to a dump does double duty, as the
 * limit of the buffer and as the choice between the wide form with help texts and the compact
 * form. Further tests cover partial files, refused files and the consistency of the tables
 * themselves.
 */
#include "ins/config/nvxcfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config_test_util.h"
#include "ins/config/inscfg.h"
#include "ins/config/keys.hpp"

namespace {

using orbilink::cfgkeys::Key;
using orbilink::cfgkeys::Section;
using orbilink::cfgkeys::Type;
using orbilink_test::IniErrors;
using orbilink_test::write_temp;

// Clearing the raw bytes covers padding as well, which the whole-record comparisons below depend
// on.
std::unique_ptr<nvxcfg> zeroed() {
  auto c = std::make_unique<nvxcfg>();
  memset(c.get(), 0, sizeof(nvxcfg));
  return c;
}

// Gives every element of every key a distinct value that both number forms carry exactly
// (at most four significant digits) and every text field a distinct path.
void fill_distinct(const Section &s, void *record, int &seed) {
  for (const Key &k : s.keys) {
    // Offsets are relative to the section's own record, so the caller has to pass that record's
    // address, such as &c->gnss for the GNSS table.
    void *f = orbilink::cfgkeys::field_of(record, k);
    if (k.type == Type::text) {
      const std::string text = "/data/" + std::string(k.name) + "/x" + std::to_string(seed++);
      // At most count - 1 characters are copied and no terminator is written, so the record must
      // have been zeroed beforehand.
      const size_t n = std::min(text.size(), static_cast<size_t>(k.count - 1));
      memcpy(f, text.data(), n);
      continue;
    }
    for (int i = 0; i < k.count; ++i, ++seed) {
      // Odd seeds give negative values: seed 3 yields -1.5, stored as -149.75 in a double, -67000
      // in an int and -9 in a short. The seed has to stay below 2000, since 999.5 has four
      // significant digits and 1000.5 has five, which a float's text would round.
      const double v = (seed % 2 ? -1 : 1) * (seed * 0.5);  // below 1000
      switch (k.type) {
        case Type::i32: static_cast<int32_t *>(f)[i] = seed * 1000 - 70000; break;
        case Type::i16: static_cast<int16_t *>(f)[i] = static_cast<int16_t>(-seed * 3); break;
        case Type::f64: static_cast<double *>(f)[i] = v * 100 + 0.25; break;
        case Type::f32: static_cast<float *>(f)[i] = static_cast<float>(v); break;
        case Type::text: break;
      }
    }
  }
}

std::unique_ptr<nvxcfg> distinct_record() {
  auto c = zeroed();
  // One seed runs through all three sections, so a key that lands in another section's field shows
  // up as a wrong value. The result is the same on every call, which lets a test build a second
  // copy as its reference.
  int seed = 1;
  fill_distinct(orbilink::cfgkeys::general_section(), c.get(), seed);
  fill_distinct(orbilink::cfgkeys::gnss_section(), &c->gnss, seed);
  fill_distinct(orbilink::cfgkeys::ins_section(), &c->ins, seed);
  return c;
}

std::string dump(const nvxcfg &c, int size, int markers = 1) {
  std::vector<char> buf(size);
  const int n = nvxlib_nvxcfg_dump(&c, size, buf.data(), markers);
  // The return value is the length of the full text, so a value equal to or above size would mean
  // that the text was cut.
  EXPECT_LT(n, size);
  return std::string(buf.data());
}

// Offset of the first byte in which two records differ, or -1.
long first_difference(const void *a, const void *b, size_t n) {
  const auto *p = static_cast<const unsigned char *>(a), *q = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return static_cast<long>(i);
  return -1;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The line feed that ends the text does not produce an extra empty line, so the line counts
  // below are exact.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(NvxcfgText, ParseOfADumpGivesEveryFieldBackInBothForms) {
  const auto original = distinct_record();
  // The larger size gives the wide form in all three sections and the smaller one the compact
  // form, so parsing is checked with and without help texts.
  for (int size : {65536, 16384}) {
    const std::string text = dump(*original, size);
    const auto lines = lines_of(text);
    // Two markers, three section headers, then one line for each key: 21 general, 38 GNSS and 80
    // INS.
    ASSERT_EQ(lines.size(), 2u + 3u + 21u + 38u + 80u) << size;
    EXPECT_EQ(lines.front(), "> START_NVXCFG");
    EXPECT_EQ(lines.back(), "> END_NVXCFG");
    auto back = zeroed();
    IniErrors errors;
    ASSERT_EQ(nvxlib_nvxcfg_parse(back.get(), write_temp("roundtrip.ini", "header text\n" + text).c_str()), 0)
        << errors.messages();
    EXPECT_EQ(first_difference(back.get(), original.get(), sizeof(nvxcfg)), -1) << size;
  }
}

TEST(NvxcfgText, WideAndCompactLines) {
  inscfg c;
  nvxlib_inscfg_set_type(&c, 0);
  std::vector<char> buf(20480);
  nvxlib_inscfg_dump(&c, 20480, buf.data(), 0);
  const auto wide = lines_of(buf.data());
  ASSERT_EQ(wide.size(), 81u);
  EXPECT_EQ(wide[0], "[nvxlib_ins]");
  EXPECT_EQ(wide[1], "cfg_type                 =      1 # [enum] configure type(0:inner,1:user-NED,2:user-ENU)");
  EXPECT_EQ(wide[3], "calib_mode               =      0 # [enum] dynamic calib mode(0:strict, 1:simple)");
  EXPECT_EQ(wide[8], "dir_output               =  # [string] temp data output directory");
  EXPECT_EQ(wide[14], "est_gyo_bias             =      1,     1,     1 # [bool] if estimate gyro's bias(0:no,1:yes)");
  EXPECT_EQ(wide[47], "lever_gnss2car_std       =      0,     0,     0 # [m] ");
  EXPECT_EQ(wide[55], "acc_shift                =      1,     2,     3 # [int] accelerometer's axis shift coeffiecent(1,2,3,-1,-2,-3)");
  EXPECT_EQ(wide[56], "gyo_shift                =      1,     2,     3 # [int] gyro's axis shift coefficient(1,2,3,-1,-2,-3)");
  EXPECT_EQ(wide[78], "odo_std                  =    0.3,     0,     0,     0 # [m/s/s] STD of odo output");
  EXPECT_EQ(wide[80], "odo_sf_std               =   1000,     0,     0,     0 # [%] STD of odo_sf");

  // One byte less switches to the compact form, without padding or help.
  nvxlib_inscfg_dump(&c, 20479, buf.data(), 0);
  const auto compact = lines_of(buf.data());
  EXPECT_EQ(compact[1], "cfg_type=1");
  EXPECT_EQ(compact[8], "dir_output=");
  EXPECT_EQ(compact[78], "odo_std=0.3,0,0,0");

  gnsscfg g{};
  std::vector<char> gbuf(20480);
  nvxlib_gnsscfg_dump(&g, 20480, gbuf.data(), 1);
  const auto gl = lines_of(gbuf.data());
  // Two markers, the header and 38 keys.
  ASSERT_EQ(gl.size(), 41u);
  EXPECT_EQ(gl[4], "eps                      =      0 # [s] INS/GNSS time difference threshold");
}

TEST(NvxcfgText, EachSectionChoosesItsFormFromTheSpaceLeftToIt) {
  const auto c = zeroed();
  auto is_wide = [](const std::string &text, const char *key) {
    // The line feed ties the match to the start of a line. In the compact form the equals sign
    // follows the name directly, while the wide form has padding there.
    const size_t at = text.find(std::string("\n") + key);
    return text.compare(at + 1 + strlen(key), 1, "=") != 0;
  };
  std::string t = dump(*c, 65536);
  EXPECT_TRUE(is_wide(t, "gimode") && is_wide(t, "gmode") && is_wide(t, "cfg_type"));
  // The general section is judged by the full 20480 bytes. Its text then uses up some of them, so
  // the two sections after it fall below the limit and turn compact.
  t = dump(*c, 20480);
  EXPECT_TRUE(is_wide(t, "gimode"));
  EXPECT_FALSE(is_wide(t, "gmode") || is_wide(t, "cfg_type"));
  t = dump(*c, 20479);
  EXPECT_FALSE(is_wide(t, "gimode") || is_wide(t, "gmode") || is_wide(t, "cfg_type"));
}

TEST(NvxcfgText, ASmallBufferIsNeverPassedAndTheFullLengthIsReturned) {
  const auto c = distinct_record();
  std::vector<char> big(65536);
  // The small size is passed on purpose, since it selects the compact form whose full length is
  // wanted; the buffer behind it is larger than needed.
  const int full = nvxlib_nvxcfg_dump(c.get(), 1000, big.data(), 1);  // compact, cut at 1000
  std::vector<char> compact(full + 1);
  ASSERT_EQ(nvxlib_nvxcfg_dump(c.get(), full + 1, compact.data(), 1), full);
  // The start marker line is 15 bytes long, so size 15 cuts off its line feed and 16 is the first
  // to hold it whole. The last three sizes surround the point where the text and its terminator
  // just fit.
  for (int size : {0, 1, 2, 15, 16, 700, full - 1, full, full + 1}) {
    // The 32 extra bytes lie beyond the size that is passed in, and any change to them reveals a
    // write past the limit.
    std::vector<char> buf(size + 32, '#');
    EXPECT_EQ(nvxlib_nvxcfg_dump(c.get(), size, buf.data(), 1), full) << size;
    for (int k = size; k < size + 32; ++k) ASSERT_EQ(buf[k], '#') << size;
    if (size > 0) {
      EXPECT_EQ(std::string(buf.data()), std::string(compact.data()).substr(0, size - 1)) << size;
    }
  }
}

TEST(NvxcfgParse, KeysChangeOnlyTheElementsTheyName) {
  auto c = zeroed();
  // The values set here are sentinels, so an element the file does not name can be seen to keep
  // its content.
  c->gnss.pstd[0] = c->gnss.pstd[1] = c->gnss.pstd[2] = 9;
  c->gnss.pposref[2] = 9;
  c->gnss.pstdv[0] = 9;
  strcpy(c->file_input_nav1, "keep");
  strcpy(c->dir_output, "old");
  c->ins.carrier = 5;
  IniErrors errors;
  const std::string text =
      "> START_NVXCFG\n[NVXLIB_GNSS]\nPSTD = 1,2\npposref = 1,2,3,4\npstdv =\nsys = 99.9\nposor = -1.5\n"
      "nfast = 70000\nelmin = abc\nmaxtdiff = ,5\n"
      "carrier = 3\n"  // an INS key in the GNSS section is not found
      "[nvxlib]\ndir_output =\nfile_input_obs_rover = a#b\ngimode = 1\ngimode = 4\n"
      "> END_NVXCFG\n";
  // Numbers follow the list rules: 99.9 truncates to 99, 70000 keeps its low 16 bits as 4464,
  // "abc" stores 0, and in ",5" the empty item is skipped. The fourth item of pposref has no
  // element to go to and is dropped.
  ASSERT_EQ(nvxlib_nvxcfg_parse(c.get(), write_temp("partial.ini", text).c_str()), 0) << errors.messages();
  EXPECT_EQ(c->gnss.pstd[0], 1);
  EXPECT_EQ(c->gnss.pstd[1], 2);
  EXPECT_EQ(c->gnss.pstd[2], 9);
  EXPECT_EQ(c->gnss.pposref[2], 3);
  EXPECT_EQ(c->gnss.pstdv[0], 9);
  EXPECT_EQ(c->gnss.sys, 99);
  EXPECT_EQ(c->gnss.posor, -1);
  EXPECT_EQ(c->gnss.nfast, 4464);
  EXPECT_EQ(c->gnss.elmin, 0);
  EXPECT_EQ(c->gnss.maxtdiff, 5);
  EXPECT_EQ(c->ins.carrier, 5);
  // An empty value clears a text field, whereas the empty pstdv above leaves its numbers as they
  // were.
  EXPECT_STREQ(c->dir_output, "");
  EXPECT_STREQ(c->file_input_nav1, "keep");
  EXPECT_STREQ(c->file_input_obs_rover, "a");
  // When a key is repeated, the last value wins.
  EXPECT_EQ(c->gimode, 4);
}

TEST(NvxcfgParse, UnloadableFilesAndOverlongTextsLeaveTheRecordUntouched) {
  auto c = distinct_record();
  const auto before = distinct_record();
  IniErrors errors;
  EXPECT_EQ(nvxlib_nvxcfg_parse(c.get(), "/nonexistent/cfg.ini"), -1);
  EXPECT_EQ(nvxlib_nvxcfg_parse(c.get(), write_temp("bad.ini", "> START_NVXCFG\n[nvxlib]\ngimode 1\n").c_str()), -1);
  const std::string name64(64, 'n');
  // The valid gimode comes before the overlong name, so an untouched record shows that text
  // lengths are checked before anything is written.
  const std::string path = write_temp("name.ini", "> START_NVXCFG\n[nvxlib]\ngimode = 3\n[nvxlib_ins]\nimu_name = " +
                                                      name64 + "\n");
  EXPECT_EQ(nvxlib_nvxcfg_parse(c.get(), path.c_str()), -1);
  EXPECT_NE(errors.messages().find("nvxlib_nvxcfg_parse: value of nvxlib_ins:imu_name in " + path +
                                   " passes 63 characters\n"),
            std::string::npos)
      << errors.messages();
  // Covers all three failures at once: a missing file, a syntax error and an overlong text.
  EXPECT_EQ(memcmp(c.get(), before.get(), sizeof(nvxcfg)), 0);

  // 63 characters fit; a file without a block changes nothing and succeeds.
  const std::string name63(63, 'n');
  ASSERT_EQ(nvxlib_nvxcfg_parse(c.get(), write_temp("name63.ini", "> START_NVXCFG\n[nvxlib_ins]\nimu_name = " + name63 +
                                                                        "\n").c_str()),
            0);
  EXPECT_EQ(std::string(c->ins.imu_name), name63);
  auto d = distinct_record();
  EXPECT_EQ(nvxlib_nvxcfg_parse(d.get(), write_temp("empty.ini", "").c_str()), 0);
  // Without a start marker nothing is read, so the gimode line has no effect and the parse still
  // succeeds.
  EXPECT_EQ(nvxlib_nvxcfg_parse(d.get(), write_temp("nomark.ini", "[nvxlib]\ngimode = 3\n").c_str()), 0);
  EXPECT_EQ(memcmp(d.get(), before.get(), sizeof(nvxcfg)), 0);
}

TEST(NvxcfgText, KeyTablesNameEveryFieldOnceAndFitTheirRecords) {
  struct Expect {
    const Section &s;
    // General keys belong to the part of the record that precedes the GNSS member, so that
    // member's offset is their limit.
    size_t record;
  } sections[] = {{orbilink::cfgkeys::general_section(), offsetof(nvxcfg, gnss)},
                  {orbilink::cfgkeys::gnss_section(), sizeof(gnsscfg)},
                  {orbilink::cfgkeys::ins_section(), sizeof(inscfg)}};
  for (const Expect &e : sections) {
    for (size_t i = 0; i < e.s.keys.size(); ++i) {
      const Key &k = e.s.keys[i];
      EXPECT_LE(k.offset + k.count, e.record) << k.name;
      // A value is looked up by section and key name, so two equal names in one table would read
      // the same entry.
      for (size_t j = 0; j < i; ++j) EXPECT_STRNE(k.name, e.s.keys[j].name);
      EXPECT_LE(k.preset.n, k.count) << k.name;
      // In the other tables a preset may cover fewer elements than the key has. Numeric INS keys
      // must list a value for every element, in both preset and host.
      if (k.type != Type::text && e.s.name == std::string("nvxlib_ins")) {
        EXPECT_EQ(k.preset.n, k.count) << k.name;
        EXPECT_EQ(k.host.n, k.count) << k.name;
      }
    }
  }
}

}  // namespace
