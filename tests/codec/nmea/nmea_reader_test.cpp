// NMEA reader: real sentences of many receiver makes against an independent decoder's output
// (matched by the byte offset of each sentence), framing failures, GSV groups and the time
// placement rules.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/binary/ubx/ubx_test_util.h"
#include "codec/codec_alloc_counter.h"
#include "codec/nmea/nmea.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

using ubxtest::peer_fields;
using ubxtest::read_file;
using ubxtest::split_lines;

namespace {

// ORBILINK_TEST_DATA_DIR has to be a string literal, since it is joined to "/nmea/" by the
// preprocessor's literal concatenation before the std::string is built.
std::string data(const std::string &name) { return std::string(ORBILINK_TEST_DATA_DIR "/nmea/") + name; }

// A fixed codec clock for the time-of-day rules: 2021-03-06 12:00:00.
mqcodec_time fixed_clock() {
  // With the clock at noon, the times of day from 00:00:00 to 23:59:59 lie within twelve hours of
  // it, so the nearest-day rule keeps them on 6 March.
  const double ep[6] = {2021, 3, 6, 12, 0, 0};
  return mqcodec_epoch2time(ep);
}
// The replacement clock takes no argument, so the time it returns must come from a global. A test
// assigns it before feeding sentences that carry a time.
mqcodec_time g_clock_value;
mqcodec_time settable_clock() { return g_clock_value; }

// Installs a replacement clock for one scope. The destructor hands the codec a null function
// again, also when an ASSERT leaves the test early, so one test's clock does not reach the next.
struct ClockGuard {
  explicit ClockGuard(mqcodec_timeget_func f) { mqcodec_replace_timeget(f); }
  ~ClockGuard() { mqcodec_replace_timeget(nullptr); }
};

// Pairs the reader's initialisation with its release. The record pointers in s (gga, gsv and so
// on) belong to the reader and must not be used after this object is gone.
struct State {
  mqcodec_nmeastruct s{};
  State() { mqcodec_nmeastruct_initial(&s); }
  ~State() { mqcodec_nmeastruct_free(&s); }
  // Gives the reader one byte at a time and collects the nonzero results in order. Zero means that
  // nothing is finished yet, so an empty vector stands for input accepted without a record or an
  // error, such as the first sentence of a longer GSV group.
  std::vector<int32_t> feed(const std::string &text, int arg = MQCODEC_NMEA_ARG) {
    std::vector<int32_t> r;
    for (char c : text)
      if (int32_t v = mqcodec_decode_nmea(&s, static_cast<uint8_t>(c), arg)) r.push_back(v);
    return r;
  }
};

// "$...*" with its checksum and CR LF.
std::string sentence(const std::string &body) {
  // The checksum is the exclusive-or of the characters between '$' and '*', neither of which is
  // included.
  uint8_t x = 0;
  for (char c : body) x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(c));
  // Star, two hex digits, CR, LF and the terminating zero take six bytes, so eight are enough.
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

// Seconds of day with the fraction. The outer fmod matters when 86399 plus a fraction just below
// one rounds up to 86400: it brings the sum back to 0.
double sod_of(mqcodec_time t) { return fmod(static_cast<double>(t.time % 86400) + t.sec, 86400.0); }

// Peer values: "" reads as 0, as the reader does; hh:mm:ss to seconds of day.
double pnum(std::map<std::string, std::string> &f, const std::string &k) {
  // operator[] inserts an empty string for a missing key, so an absent field reads as 0 just like
  // an empty one. This is also why the map cannot be const.
  return f[k].empty() ? 0.0 : strtod(f[k].c_str(), nullptr);
}
// Returns -1 when the text is not three numbers parted by colons; callers test for >= 0 and then
// leave the time unchecked. "10:10:10.5" gives 36000 + 600 + 10.5 = 36610.5.
double ptime(std::map<std::string, std::string> &f, const std::string &k) {
  int h = 0, m = 0;
  double s = 0;
  if (sscanf(f[k].c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// Takes the text between "<NMEA(", which is six characters long, and the next comma, or the end of
// the line if no comma follows. "<NMEA(GNGGA, ..." gives "GNGGA"; a line without the marker gives
// an empty string.
std::string address(const std::string &peer_line) {
  const size_t a = peer_line.find("<NMEA(");
  if (a == std::string::npos) return "";
  const size_t b = peer_line.find(',', a);
  return peer_line.substr(a + 6, (b == std::string::npos ? peer_line.size() : b) - a - 6);
}

// Splits the address into a two-letter talker and a three-letter kind, and both must be known.
// Proprietary addresses fail on the talker. Characters after the fifth are ignored here, so the
// caller limits the length itself.
bool supported(const std::string &addr) {
  if (addr.size() < 5) return false;
  static const char *kinds[] = {"GGA", "GSA", "RMC", "VTG", "ZDA", "GLL", "GST", "HDT", "GRS", "GSV", "NTR", "UTA"};
  const std::string t = addr.substr(0, 2);
  if (t != "GP" && t != "GA" && t != "GL" && t != "GN" && t != "GB" && t != "BD") return false;
  for (const char *k : kinds)
    if (addr.substr(2, 3) == k) return true;
  return false;
}

struct Stats {
  int compared = 0, missing = 0;
};

// Checks one delivered record against the peer's line for the same sentence.
void check(mqcodec_nmeastruct *s, int32_t kind, std::map<std::string, std::string> f,
           const std::string &where) {
  // Adds the file name and byte offset to each failure below, as the checks themselves only show
  // values.
  SCOPED_TRACE(where);
  switch (kind) {
    case MQCODEC_NMEA_GGA: {
      const auto &r = *s->gga;
      EXPECT_NEAR(r.lat, pnum(f, "lat"), 1e-9);
      EXPECT_NEAR(r.lon, pnum(f, "lon"), 1e-9);
      EXPECT_EQ(r.quality, pnum(f, "quality"));
      EXPECT_EQ(r.nsat, pnum(f, "numSV"));
      // EXPECT_FLOAT_EQ works in single precision, so the peer's double is rounded to float before
      // the comparison.
      EXPECT_FLOAT_EQ(r.hdop, static_cast<float>(pnum(f, "HDOP")));
      EXPECT_FLOAT_EQ(r.alt, static_cast<float>(pnum(f, "alt")));
      EXPECT_FLOAT_EQ(r.geoid, static_cast<float>(pnum(f, "sep")));
      // A sentence may carry no time; ptime then gives -1 and there is nothing to compare.
      if (ptime(f, "time") >= 0) {
        // Floor on both sides compares whole seconds, so a record at 43200.5 matches a peer time
        // of 12:00:00.
        EXPECT_NEAR(floor(sod_of(r.time)), floor(ptime(f, "time")), 1e-6);
      }
      break;
    }
    case MQCODEC_NMEA_RMC: {
      const auto &r = *s->rmc;
      EXPECT_NEAR(r.lat, pnum(f, "lat"), 1e-9);
      EXPECT_NEAR(r.lon, pnum(f, "lon"), 1e-9);
      EXPECT_DOUBLE_EQ(r.speed, pnum(f, "spd"));
      EXPECT_DOUBLE_EQ(r.course, pnum(f, "cog"));
      // For an empty status the record is expected to hold a comma, the character that stands
      // where the status letter would have been.
      EXPECT_EQ(r.status, f["status"].empty() ? ',' : f["status"][0]);
      int y, mo, d;
      // The calendar checks run only when the peer printed a full year-month-day.
      if (sscanf(f["date"].c_str(), "%d-%d-%d", &y, &mo, &d) == 3) {
        // The record keeps the date as the sentence writes it, ddmmyy read as one number: 15 March
        // 2024 is 15 * 10000 + 3 * 100 + 24 = 150324.
        EXPECT_EQ(r.date, d * 10000 + mo * 100 + y % 100);
        double ep[6];
        mqcodec_time2epoch(r.time, ep);
        EXPECT_EQ(ep[0], y);
        EXPECT_EQ(ep[1], mo);
        EXPECT_EQ(ep[2], d);
      }
      if (ptime(f, "time") >= 0) {
        EXPECT_NEAR(floor(sod_of(r.time)), floor(ptime(f, "time")), 1e-6);
      }
      break;
    }
    case MQCODEC_NMEA_GSA: {
      const auto &r = *s->gsa;
      // GSA has twelve satellite slots whatever the number in use. Unused ones are empty in the
      // peer's line and must be 0 in the record.
      for (int i = 0; i < 12; ++i) {
        char k[16];
        snprintf(k, sizeof k, "svid_%02d", i + 1);
        EXPECT_EQ(r.sats[i], pnum(f, k));
      }
      EXPECT_DOUBLE_EQ(r.pdop, pnum(f, "PDOP"));
      EXPECT_DOUBLE_EQ(r.hdop, pnum(f, "HDOP"));
      EXPECT_DOUBLE_EQ(r.vdop, pnum(f, "VDOP"));
      // Sentences without a system field give 0 on both sides.
      EXPECT_EQ(r.system, pnum(f, "systemId"));
      break;
    }
    case MQCODEC_NMEA_VTG: {
      const auto &r = *s->vtg;
      EXPECT_DOUBLE_EQ(r.course_true, pnum(f, "cogt"));
      EXPECT_DOUBLE_EQ(r.knots, pnum(f, "sogn"));
      EXPECT_DOUBLE_EQ(r.kmh, pnum(f, "sogk"));
      break;
    }
    case MQCODEC_NMEA_ZDA: {
      double ep[6];
      mqcodec_time2epoch(s->zda->time, ep);
      EXPECT_EQ(ep[0], pnum(f, "year"));
      EXPECT_EQ(ep[1], pnum(f, "month"));
      EXPECT_EQ(ep[2], pnum(f, "day"));
      break;
    }
    case MQCODEC_NMEA_GLL:
      EXPECT_NEAR(s->gll->lat, pnum(f, "lat"), 1e-9);
      EXPECT_NEAR(s->gll->lon, pnum(f, "lon"), 1e-9);
      break;
    case MQCODEC_NMEA_GST:
      EXPECT_DOUBLE_EQ(s->gst->rms, pnum(f, "rangeRms"));
      EXPECT_DOUBLE_EQ(s->gst->sd_alt, pnum(f, "stdAlt"));
      break;
    case MQCODEC_NMEA_HDT:
      EXPECT_DOUBLE_EQ(s->hdt->heading, pnum(f, "headingT"));
      break;
    case MQCODEC_NMEA_GRS:
      for (int i = 0; i < 12; ++i) {
        char k[16];
        snprintf(k, sizeof k, "residual_%02d", i + 1);
        EXPECT_DOUBLE_EQ(s->grs->res[i], pnum(f, k));
      }
      break;
    case MQCODEC_NMEA_GSV: {
      const auto &r = *s->gsv;
      EXPECT_EQ(r.nview, pnum(f, "numSV"));
      // The peer's line covers one sentence, while the record holds the whole group. Sentence n
      // fills the four entries from 4 * (n - 1), so for sentence 3 of 3 with 10 in view the base
      // is 8 and entries 8 and 9 are compared.
      const int base = 4 * (static_cast<int>(pnum(f, "msgNum")) - 1);
      // Stops at the end of the sentence, at the number in view or at the record's 36 entries,
      // whichever comes first.
      for (int j = 0; j < 4 && base + j < r.nview && base + j < 36; ++j) {
        char k[16];
        snprintf(k, sizeof k, "_%02d", j + 1);
        const auto &e = r.sats[base + j];
        if (f["svid" + std::string(k)].empty()) continue;
        const int prn = static_cast<int>(pnum(f, "svid" + std::string(k)));
        // Under talker index 2 the record holds the number less 64: 65 in the sentence becomes 1.
        EXPECT_EQ(e.prn, s->talker_index == 2 ? prn - 64 : prn);
        EXPECT_EQ(e.elevation, pnum(f, "elv" + std::string(k)));
        EXPECT_EQ(e.azimuth, pnum(f, "az" + std::string(k)));
        EXPECT_EQ(e.snr, pnum(f, "cno" + std::string(k)));
      }
      break;
    }
    // Kinds without a case, such as NTR and UTA, are only required to be delivered; their fields
    // are not compared here.
    default:
      break;
  }
}

class NmeaCapture : public ::testing::TestWithParam<const char *> {};

// Runs a capture through the reader and pairs each record with the peer's line by the offset of
// its '$'. A second pass over the peer's lines then finds sentences that the reader did not
// deliver.
TEST_P(NmeaCapture, RecordsMatchThePeerDecode) {
  ClockGuard clock(fixed_clock);
  const std::string name = GetParam();
  const auto bytes = read_file(data(name));
  ASSERT_FALSE(bytes.empty());
  std::map<long, std::string> peer;
  for (const std::string &l : split_lines(read_file(data("peer/" + name + ".peer.txt")))) {
    if (l.empty() || l[0] == '#') continue;
    // Each peer line begins with the decimal byte offset of its sentence. strtol stops after those
    // digits, and the whole line is kept as the value for later parsing.
    peer[strtol(l.c_str(), nullptr, 10)] = l;
  }
  State st;
  Stats stats;
  std::map<long, bool> delivered;
  long start = -1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A result arrives on a sentence's last byte, but the peer's key is its first one, so the
    // position of the latest '$' is remembered.
    if (bytes[i] == '$') start = static_cast<long>(i);
    const int32_t r = mqcodec_decode_nmea(&st.s, bytes[i], MQCODEC_NMEA_ARG);
    // Drops both zero (more bytes needed) and the error codes. Captures with damaged sentences
    // would otherwise fail here.
    if (r < MQCODEC_KIND_NMEA_FIRST) continue;
    // Marked before the peer lookup, so that the second pass sees each delivery, compared or not.
    delivered[start] = true;
    auto it = peer.find(start);
    if (it == peer.end()) continue;  // a sentence the peer refused
    // The record is checked before the next byte goes in, because a later sentence can replace or
    // release it.
    check(&st.s, r, peer_fields(it->second), name + " @" + std::to_string(start));
    ++stats.compared;
  }
  // Every peer sentence of a supported kind was delivered (GSV: the group's last sentence).
  for (auto &p : peer) {
    const std::string addr = address(p.second);
    if (!supported(addr) || addr.size() > 6) continue;
    auto f = peer_fields(p.second);
    // Only the sentence that completes a GSV group gives a record, so the earlier ones are not
    // expected among the deliveries.
    if (addr.substr(2, 3) == "GSV" && f["numMsg"] != f["msgNum"]) continue;
    if (!delivered.count(p.first)) {
      ++stats.missing;
      // ADD_FAILURE does not stop the test, so one run lists each missing sentence, cut to 80
      // characters.
      ADD_FAILURE() << name << " not delivered: " << p.second.substr(0, 80);
    }
  }
  EXPECT_EQ(stats.missing, 0);
}

// Each file name becomes a test of its own and needs a matching peer/<name>.peer.txt beside the
// captures.
INSTANTIATE_TEST_SUITE_P(
    Makes, NmeaCapture,
    ::testing::Values("feyman_nmea.log", "furuno_nmea.log", "kenwood_nmea.log",
                      "locosys_get_nmea.log", "septentriox5_nmea.log", "trimble_nmea.log",
                      "unicore_nmea.log", "pygpsdata-um981.log", "quectel_nmea_response.log",
                      "pygpsdata-nmea4.log", "pygpsdata-nmea2.log", "pygpsdata-maritime.log",
                      "pygpsdata-mixed.log", "pygpsdata-nmeabadck.log", "pygpsdata-nmeabadck2.log",
                      "pygpsdata-badeof.log", "pygpsdata-BADHDR.log", "pygpsdata-nmeafoo1.log"));

// Receiver logs without a peer decode: they decode, and nothing faults.
TEST(NmeaCapture, ReceiverLogsDecodeWithoutFaults) {
  ClockGuard clock(fixed_clock);
  struct Log {
    const char *name;
    // The least number of GGA records the log must give. With 0 the log only has to pass through
    // the reader without a fault.
    int min_gga;
  };
  for (const Log &l : {Log{"nmea-rtk.log", 10}, Log{"ublox-zed-f9p-nmea.log", 10},
                       Log{"unicore-um621.log", 1}, Log{"mtk-3301.log", 10}, Log{"mtk-3329.log", 1},
                       Log{"nmea-fuzzy-cases.log", 0}}) {
    // A fresh reader for each log, so an unfinished sentence at the end of one cannot run into the
    // next.
    State st;
    int gga = 0;
    for (uint8_t b : read_file(data(l.name))) {
      const int32_t r = mqcodec_decode_nmea(&st.s, b, MQCODEC_NMEA_ARG);
      gga += r == MQCODEC_NMEA_GGA;
    }
    EXPECT_GE(gga, l.min_gga) << l.name;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(NmeaReader, HdtAndChecksum) {
  State st;
  const std::string good = sentence("GPHDT,123.456,T");
  EXPECT_EQ(st.feed(good), std::vector<int32_t>{MQCODEC_NMEA_HDT});
  EXPECT_DOUBLE_EQ(st.s.hdt->heading, 123.456);
  EXPECT_EQ(st.s.hdt->flag, 'T');
  EXPECT_EQ(st.s.hdt->talker, 0);
  std::string bad = good;
  // The text ends in two hex digits, CR and LF, so size - 3 is the last checksum digit. Turning
  // '0' into '1' and anything else into '0' makes sure that the digit really changes.
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
  EXPECT_EQ(st.feed(bad), std::vector<int32_t>{MQCODEC_ERR_CRC});
  // LF alone ends a sentence as well; no '*' is a bad ending.
  std::string lf = good;
  // Removes the CR, which is the second character from the end.
  lf.erase(lf.size() - 2, 1);
  EXPECT_EQ(st.feed(lf), std::vector<int32_t>{MQCODEC_NMEA_HDT});
  EXPECT_EQ(st.feed("$GPHDT,123.456,T\r\n"), std::vector<int32_t>{MQCODEC_ERR_CRC});
}

TEST(NmeaReader, GgaHemispheresAndTalkers) {
  ClockGuard clock(fixed_clock);
  State st;
  EXPECT_EQ(st.feed(sentence("GPGGA,120000.00,4916.45,S,12311.12,W,1,08,0.9,545.4,M,46.9,M,,")),
            std::vector<int32_t>{MQCODEC_NMEA_GGA});
  // 4916.45 means 49 degrees and 16.45 minutes, about 49.2742 degrees. The letters S and W make
  // the values negative.
  EXPECT_NEAR(st.s.gga->lat, -(49 + 16.45 / 60), 1e-12);
  EXPECT_NEAR(st.s.gga->lon, -(123 + 11.12 / 60), 1e-12);
  EXPECT_EQ(st.feed(sentence("GNGSA,A,3,01,02,,,,,,,,,,,1.5,0.9,1.2,1")), std::vector<int32_t>{MQCODEC_NMEA_GSA});
  // The record stores the talker as a number: GP gave 0 in the test above, GN gives 3 and BD gives
  // 4.
  EXPECT_EQ(st.s.gsa->talker, 3);
  EXPECT_EQ(st.feed(sentence("BDGSV,1,1,01,05,40,120,33,1")), std::vector<int32_t>{MQCODEC_NMEA_GSV});
  EXPECT_EQ(st.s.gsv->talker, 4);
  EXPECT_EQ(st.s.gsv->sats[0].sys, 4);
  // Unknown address: -8006 at its seventh byte.
  EXPECT_EQ(st.feed(sentence("GPXYZ,1,2")), std::vector<int32_t>{MQCODEC_ERR_CONTENT});
}

TEST(NmeaReader, TimeOfDayGoesOnTheNearestDay) {
  // The clock reads 00:00:30 on 2021-03-07; 23:59:59 belongs to the day before.
  const double ep[6] = {2021, 3, 7, 0, 0, 30};
  // On the clock's own date 23:59:59 would be almost a day ahead, but on the day before it is only
  // 31 seconds back, so the nearest day is 6 March.
  g_clock_value = mqcodec_epoch2time(ep);
  ClockGuard clock(settable_clock);
  State st;
  ASSERT_EQ(st.feed(sentence("GPGGA,235959.00,4916.45,N,12311.12,E,1,08,0.9,545.4,M,46.9,M,,")),
            std::vector<int32_t>{MQCODEC_NMEA_GGA});
  const double prev[6] = {2021, 3, 6, 23, 59, 59};
  EXPECT_EQ(mqcodec_timediff(st.s.gga->time, mqcodec_epoch2time(prev)), 0.0);
  // A dated RMC sets the day, whatever the clock; the next time of day follows it.
  ASSERT_EQ(st.feed(sentence("GPRMC,101010.50,A,4916.45,N,12311.12,E,0.5,,150324,,,A")),
            std::vector<int32_t>{MQCODEC_NMEA_RMC});
  // 150324 is day, month and year, so the time lands on 15 March 2024, three years away from the
  // clock.
  const double rmc[6] = {2024, 3, 15, 10, 10, 10.5};
  EXPECT_EQ(mqcodec_timediff(st.s.rmc->time, mqcodec_epoch2time(rmc)), 0.0);
  ASSERT_EQ(st.feed(sentence("GPGLL,4916.45,N,12311.12,E,101011.00,A,A")),
            std::vector<int32_t>{MQCODEC_NMEA_GLL});
  // GLL carries no date. It must take the day from the RMC before it, as the clock would have put
  // it in 2021.
  const double gll[6] = {2024, 3, 15, 10, 10, 11};
  EXPECT_EQ(mqcodec_timediff(st.s.gll->time, mqcodec_epoch2time(gll)), 0.0);
}

// An NTR date of more digits than a calendar date has (out of fuzzing: 29 digits, whose year
// does not fit an int) falls back to the day rule like any date outside the calendar.
TEST(NmeaReader, NtrDateBeyondTheCalendarTakesTheDayRule) {
  // The clock stands at 08:30, so midnight of the same date is eight and a half hours away and
  // remains the nearest one for the rows that fall back to 00:00:00.
  const double ep[6] = {2021, 3, 15, 8, 30, 0};
  g_clock_value = mqcodec_epoch2time(ep);
  ClockGuard clock(settable_clock);
  const struct {
    const char *body;
    double expect[6];
  } cases[] = {
      {"GPNTR,20210315083015.50,1,523.417,0.012,0.021,0.034,12", {2021, 3, 15, 8, 30, 15.5}},
      {"GPNTR,20288902103150830150000000000.5,1,523.417,0.012,0.021,0.034,12", {2021, 3, 15, 0, 0, 0}},
      {"GPNTR,-20210315083015.50,1,523.417,0.012,0.021,0.034,12", {2021, 3, 15, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    // A new reader for each row, as a date accepted in the first one would otherwise set the day
    // for the others.
    State st;
    ASSERT_EQ(st.feed(sentence(c.body)), std::vector<int32_t>{MQCODEC_NMEA_NTR});
    EXPECT_EQ(mqcodec_timediff(st.s.ntr->time, mqcodec_epoch2time(c.expect)), 0.0);
    // A date that cannot be used does not spoil the rest of the sentence: the last field is still
    // read.
    EXPECT_EQ(st.s.ntr->station, 12);
  }
}

// Follows a group of three sentences with 4 + 4 + 2 satellites, then a group that another kind
// interrupts, and last a group announcing more satellites than the record can hold.
TEST(NmeaReader, GsvGroupAccumulatesAndRespectsTheEntryBound) {
  State st;
  EXPECT_TRUE(st.feed(sentence("GPGSV,3,1,10,01,10,100,30,02,20,200,31,03,30,300,32,04,40,40,33,1")).empty());
  EXPECT_TRUE(st.feed(sentence("GPGSV,3,2,10,05,50,50,34,06,60,60,35,07,70,70,36,08,80,80,37,1")).empty());
  EXPECT_EQ(st.feed(sentence("GPGSV,3,3,10,09,15,150,38,10,25,250,39,1")),
            std::vector<int32_t>{MQCODEC_NMEA_GSV});
  EXPECT_EQ(st.s.gsv->nview, 10);
  // Entries keep the order of the sentences, with no gap where one sentence ends and the next
  // begins.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(st.s.gsv->sats[i].prn, i + 1);
  EXPECT_EQ(st.s.gsv->sats[9].azimuth, 250);
  // A GGA inside a group releases the group's record.
  EXPECT_TRUE(st.feed(sentence("GPGSV,2,1,05,01,10,100,30,02,20,200,31,03,30,300,32,04,40,40,33,1")).empty());
  EXPECT_EQ(st.feed(sentence("GPGGA,120000.00,4916.45,N,12311.12,E,1,08,0.9,545.4,M,46.9,M,,")),
            std::vector<int32_t>{MQCODEC_NMEA_GGA});
  EXPECT_EQ(st.s.gsv, nullptr);
  // A group of 9 with 40 in view fills all 36 entries; the four beyond them have no place.
  State big;
  std::vector<int32_t> r;
  // Sentence k carries the numbers from 65 + 4 * (k - 1), so the ninth ends with 100. That is
  // stored as 100 - 64 = 36 in the last entry, index 35.
  for (int k = 1; k <= 9; ++k) {
    char body[128];
    snprintf(body, sizeof body, "GLGSV,9,%d,40,%d,10,100,30,%d,20,200,31,%d,30,300,32,%d,40,40,33,3", k,
             65 + 4 * (k - 1), 66 + 4 * (k - 1), 67 + 4 * (k - 1), 68 + 4 * (k - 1));
    for (int32_t v : big.feed(sentence(body))) r.push_back(v);
  }
  EXPECT_EQ(r, std::vector<int32_t>{MQCODEC_NMEA_GSV});
  EXPECT_EQ(big.s.gsv->sats[35].prn, 36);
  // The number after the last satellite is the signal, and each entry gets it.
  EXPECT_EQ(big.s.gsv->sats[35].signal, 3);
  EXPECT_EQ(big.s.gsv->sats[0].sys, 1);
}

// Sentence counts and numbers outside 1..9 are refused as invalid content, and a group in
// progress is given up (its record released). The first row came out of fuzzing: its
// sentence number, times four, overflowed and sent the entries elsewhere in memory.
TEST(NmeaReader, GsvCountAndNumberOutsideOneToNineAreRefused) {
  // The fuzzing input, checksum as received.
  EXPECT_EQ(State().feed("$GAGSV,3,777777771%,041*7A\r\n"), std::vector<int32_t>{MQCODEC_ERR_CONTENT});
  // Each row breaks one of the two numbers: too large, zero or negative. 4294967297 is 2^32 + 1
  // and would turn into a valid 1 if it were cut to 32 bits before the range check.
  const char *bodies[] = {"GPGSV,10,1,40,01,10,100,30", "GPGSV,3,10,12,01,10,100,30",
                          "GPGSV,3,0,12,01,10,100,30",  "GPGSV,0,1,12,01,10,100,30",
                          "GPGSV,-1,1,12,01,10,100,30", "GPGSV,3,-2147483647,12,01,10,100,30",
                          "GPGSV,1,4294967297,12,01,10,100,30"};
  for (const char *b : bodies) {
    State st;
    EXPECT_TRUE(st.feed(sentence("GPGSV,3,1,12,01,10,100,30,02,20,200,31,03,30,300,32,04,40,40,33,1")).empty());
    // The first sentence must have left a group open, or the null check after the refusal would
    // prove nothing.
    ASSERT_NE(st.s.gsv, nullptr);
    EXPECT_EQ(st.feed(sentence(b)), std::vector<int32_t>{MQCODEC_ERR_CONTENT}) << b;
    EXPECT_EQ(st.s.gsv, nullptr) << b;
    EXPECT_EQ(st.s.gsv_pending, 0) << b;
    // The reader goes on with the next group.
    EXPECT_EQ(st.feed(sentence("GPGSV,1,1,01,07,45,90,40")), std::vector<int32_t>{MQCODEC_NMEA_GSV}) << b;
    // The new group starts again at entry 0, and it is complete without a signal field at its end.
    EXPECT_EQ(st.s.gsv->sats[0].prn, 7) << b;
  }
}

TEST(NmeaReader, TrimbleProprietarySentences) {
  ClockGuard clock(fixed_clock);
  State st;
  EXPECT_EQ(st.feed("$PTNL,AVR,212405.20,+52.1531,Yaw,-0.0806,Tilt,,,12.575,3,1.4,16*39\r\n"),
            std::vector<int32_t>{MQCODEC_NMEA_AVR});
  // In this sentence each angle stands before its label, and a leading plus sign is accepted.
  EXPECT_DOUBLE_EQ(st.s.avr->yaw, 52.1531);
  EXPECT_DOUBLE_EQ(st.s.avr->tilt, -0.0806);
  EXPECT_DOUBLE_EQ(st.s.avr->range, 12.575);
  EXPECT_EQ(st.s.avr->quality, 3);
  EXPECT_DOUBLE_EQ(st.s.avr->pdop, 1.4);
  EXPECT_EQ(st.s.avr->nsat, 16);
  // Both proprietary sentences share one address, which the record numbers as talker 5.
  EXPECT_EQ(st.s.avr->talker, 5);
  EXPECT_EQ(st.feed(sentence("PTNL,PJK,202831.50,011112,+805083.350,N,+388997.346,E,10,09,1.5,GHT+25.478,M")),
            std::vector<int32_t>{MQCODEC_NMEA_PJK});
  EXPECT_DOUBLE_EQ(st.s.pjk->northing, 805083.35);
  EXPECT_DOUBLE_EQ(st.s.pjk->easting, 388997.346);
  EXPECT_EQ(st.s.pjk->quality, 10);
  EXPECT_EQ(st.s.pjk->nsat, 9);
  EXPECT_STREQ(st.s.pjk->height, "GHT+25.478");
  // PJK writes its date as month, day, year, unlike RMC: 011112 is 11 January 2012.
  const double ep[6] = {2012, 1, 11, 20, 28, 31.5};
  EXPECT_EQ(mqcodec_timediff(st.s.pjk->time, mqcodec_epoch2time(ep)), 0.0);
  // Other PTNL sentences are unknown.
  EXPECT_EQ(st.feed("$PTNL,DG,44.0,33.0,287.0,100,0,4,1,0,,,*12\r\n"), std::vector<int32_t>{MQCODEC_ERR_CONTENT});
}

TEST(NmeaReader, OverlongAndResynchronisation) {
  State st;
  // The sentence has no line end, so only the length limit can stop it. Further results may follow
  // once the reader starts again, which is why just the first one is checked.
  std::string junk = "$GPGGA," + std::string(1100, '1');
  auto r = st.feed(junk);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], MQCODEC_ERR_LENGTH);
  // An unknown address with a good sentence right behind it inside the first bytes.
  EXPECT_EQ(st.feed("$G" + sentence("GPHDT,1.0,T")),
            (std::vector<int32_t>{MQCODEC_ERR_CONTENT, MQCODEC_NMEA_HDT}));
}

TEST(NmeaReader, AllocationFailureAndDeframe) {
  // Declared before the reader and the object so that it sees their allocations. The inner block
  // ends the reader's life before the count is taken.
  CodecAllocCounter counter;
  {
    State st;
    // Makes the next allocation fail. The same sentence must then succeed on the second try, which
    // shows that the failure left the reader usable.
    counter.fail_at(1);
    EXPECT_EQ(st.feed(sentence("GPHDT,1.0,T")), std::vector<int32_t>{MQCODEC_ERR_ALLOC});
    EXPECT_EQ(st.feed(sentence("GPHDT,1.0,T")), std::vector<int32_t>{MQCODEC_NMEA_HDT});
  }
  EXPECT_EQ(counter.outstanding(), 0u);
  // Deframing copies whole sentences out through the object.
  mqcodec_object *o = mqcodec_get_nmea_allocator()->new_(nullptr);
  std::vector<std::string> frames;
  // The lambda captures nothing, so it can serve as a plain function pointer, and the vector
  // travels through the user argument. The bytes are copied inside the callback because the object
  // is freed before the frames are compared.
  auto cb = [](void *user, int32_t status, int32_t kind, void *record, void *) {
    if (status == 0 && kind > 0)
      static_cast<std::vector<std::string> *>(user)->emplace_back(
          reinterpret_cast<const char *>(static_cast<mqcodec_outblock *>(record)->buf),
          static_cast<size_t>(static_cast<mqcodec_outblock *>(record)->len));
  };
  // The leading text has no '$' and must be skipped without becoming a frame or part of one.
  const std::string text = "noise" + sentence("GPHDT,1.0,T") + sentence("GNZDA,101010.00,06,03,2021,00,00");
  o->ops.deframe(o, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()),
                 &frames, cb);
  mqcodec_get_nmea_allocator()->free(o);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], sentence("GPHDT,1.0,T"));
  EXPECT_EQ(counter.outstanding(), 0u);
}

}  // namespace
