// NMEA writer: worked examples written out by hand with their checksums computed here, every
// sentence read back by the reader, the encode operation from a host solution, and the limits.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "codec/codec_alloc_counter.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/nmea/nmea.h"
#include "codec/nmea/nmea_writer.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

namespace {

constexpr double kPi = 3.1415926535897932;
// The writer takes latitude and longitude in radians while the reader returns degrees, so inputs
// are multiplied by this factor.
constexpr double kD2R = kPi / 180.0;

// "$" + body + "*hh\r\n", the checksum computed here.
std::string with_checksum(const std::string &body) {
  uint8_t x = 0;
  for (char c : body) x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(c));
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

using Writer = int32_t (*)(uint8_t *, const mqcodec_nmea_msg *, int32_t);

// Runs one writer on a buffer of the size the writers require. The length comes from the return
// value, and a result of zero or less becomes an empty string, which the tests read as a refusal.
std::string write(Writer w, const mqcodec_nmea_msg &m, int32_t talker = 0) {
  std::vector<uint8_t> buf(MQCODEC_NMEA_WRITE_BYTES);
  const int32_t n = w(buf.data(), &m, talker);
  return n > 0 ? std::string(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n)) : "";
}

// 2024-03-15 12:00:00 as days since 1970 and seconds of day.
mqcodec_nmea_msg at_noon(int y = 2024, int mo = 3, int d = 15) {
  mqcodec_nmea_msg m{};
  const double ep[6] = {static_cast<double>(y), static_cast<double>(mo), static_cast<double>(d), 12, 0, 0};
  const mqcodec_time t = mqcodec_epoch2time(ep);
  // The message holds the date as whole days and the time separately: 15 March 2024 is day 19797,
  // and noon is 43200 seconds.
  m.days = static_cast<int32_t>(t.time / 86400);
  m.sod = 43200.0;
  return m;
}

TEST(NmeaWriter, WorkedExamplesByteForByte) {
  mqcodec_nmea_msg m = at_noon();
  // Radians, like the longitude. 28.6478897565 degrees is 28 degrees and 0.6478897565 * 60 =
  // 38.8733854 minutes, written together as 2838.8733854.
  m.llh[0] = -0.5;
  m.llh[1] = 2.0;  // 114.591559... degrees
  m.status = 'A';
  m.mode = 'A';
  m.speed_unit = 'K';
  // The unit letter K marks this as km/h, so RMC and the knots field of VTG divide it by 1.852: 36
  // / 1.852 = 19.44.
  m.ground_speed = 36.0;
  // -0.5 rad = -28.6478897565 deg -> 2838.8733854 S; 2 rad = 114.5915590262 deg -> 11435.4935416 E.
  EXPECT_EQ(write(mqcodec_gll_encode, m),
            with_checksum("GPGLL,2838.8733854,S,11435.4935416,E,120000.00,A,A"));
  EXPECT_EQ(write(mqcodec_rmc_encode, m),
            with_checksum("GPRMC,120000.00,A,2838.8733854,S,11435.4935416,E,19.44,0.000000,150324,0.000000,E,A"));
  // A day and a month below ten must keep their leading zeros in the RMC date.
  mqcodec_nmea_msg first = at_noon(2024, 3, 1);
  first.status = 'V';
  EXPECT_NE(write(mqcodec_rmc_encode, first).find(",010324,"), std::string::npos);
  // 36 km/h = 19.438 knots.
  EXPECT_EQ(write(mqcodec_vtg_encode, m),
            with_checksum("GPVTG,0.000000,T,0.000000,M,19.44,N,36.00,K,A"));
  // The same field read as knots: 10 is written unchanged and becomes 10 * 1.852 = 18.52 km/h.
  mqcodec_nmea_msg knots = m;
  knots.speed_unit = 'N';
  knots.ground_speed = 10.0;
  EXPECT_EQ(write(mqcodec_vtg_encode, knots),
            with_checksum("GPVTG,0.000000,T,0.000000,M,10.00,N,18.52,K,A"));
  mqcodec_nmea_msg avr = at_noon();
  // AVR writes angles between -180 and 180 degrees, so 190 comes out as 190 - 360 = -170.
  avr.attitude[0] = 190.0;
  avr.attitude[1] = 1.5;
  avr.range = 2.25;
  avr.pjk_quality = 3;
  avr.pdop = 1.4f;
  avr.nsat = 16;
  EXPECT_EQ(write(mqcodec_avr_encode, avr),
            with_checksum("PTNL,AVR,120000.00,-170.0000,YAW,+1.5000,TILT,,,2.2500,3,1.4,16"));
  mqcodec_nmea_msg zda = at_noon();
  // ZDA writes the month without a leading zero, unlike the RMC date, and the two zone fields are
  // fixed at 00.
  EXPECT_EQ(write(mqcodec_zda_encode, zda), with_checksum("GPZDA,120000.00,15,3,2024,00,00"));
  mqcodec_nmea_msg hdt{};
  // The heading comes from the second angle, which AVR writes as its tilt; AVR takes its yaw from
  // the first.
  hdt.attitude[1] = 274.07;
  EXPECT_EQ(write(mqcodec_hdt_encode, hdt), with_checksum("GPHDT,274.070000,T"));
}

// Splits a sentence at its commas and stops before the '*'. Empty fields are kept, so indices stay
// fixed, and field 0 is the address with its '$'.
std::vector<std::string> fields(const std::string &sentence) {
  std::vector<std::string> out(1);
  for (char c : sentence.substr(0, sentence.find('*'))) {
    if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// Latitude ddmm.mmmm and longitude dddmm.mmmm with leading zeros in GGA, RMC and GLL, as a real
// receiver writes them (pynmeagps' capture "$GPGGA,102929.00,5327.04024,N,00214.41560,W,...":
// 4 and 5 digits before the point at 2 degrees W), read back by the library's reader.
TEST(NmeaWriter, LatitudeAndLongitudeKeepTheirDegreeDigits) {
  // The sign shows only in the hemisphere letter, never in the digits. For -2.24026 degrees the
  // text is 002 and 0.24026 * 60 = 14.4156000. Minutes of 59.99999999994 round to 60 and must
  // carry, giving 0600.0000000 rather than 0560.0000000.
  struct Case {
    double lat, lon;         // degrees
    const char *want_lat, *want_lon;
  } cases[] = {
      {53.4506706667, -2.24026, "5327.0402400", "00214.4156000"},  // the receiver's sentence, decoded by pynmeagps
      {38.5, -9.057826945, "3830.0000000", "00903.4696167"},       // 9 degrees W
      {-0.25, 0.125, "0015.0000000", "00007.5000000"},             // both below one degree
      {5.999999999999, -99.9999999999, "0600.0000000", "10000.0000000"},  // minutes rounding to 60 carry
      {-89.75, 179.5, "8945.0000000", "17930.0000000"},
  };
  // Where the latitude stands depends on what precedes it: nothing in GLL, the time in GGA, and
  // the time and status in RMC.
  struct Sentence {
    Writer w;
    int32_t kind;
    size_t lat_field;  // index of the latitude field; the longitude is two further
  } sentences[] = {{mqcodec_gga_encode, MQCODEC_NMEA_GGA, 2}, {mqcodec_rmc_encode, MQCODEC_NMEA_RMC, 3},
                   {mqcodec_gll_encode, MQCODEC_NMEA_GLL, 1}};
  for (const Case &c : cases) {
    mqcodec_nmea_msg m = at_noon();
    m.llh[0] = c.lat * kD2R, m.llh[1] = c.lon * kD2R, m.llh[2] = 40.0;
    // The quality must not be zero here, because GGA then leaves the position fields empty.
    m.quality = 4, m.nsat = 10, m.hdop = 0.9f, m.status = 'A', m.mode = 'D';
    for (const Sentence &k : sentences) {
      const std::string text = write(k.w, m);
      const std::vector<std::string> f = fields(text);
      // Guards the indexing up to lat_field + 3. It comes before the reader is set up, so leaving
      // the test here has nothing to release.
      ASSERT_GT(f.size(), k.lat_field + 3) << text;
      EXPECT_EQ(f[k.lat_field], c.want_lat) << text;
      EXPECT_EQ(f[k.lat_field + 2], c.want_lon) << text;
      // Two degree digits and two minute digits come before the point in a latitude; a longitude
      // has three degree digits and so five in all.
      EXPECT_EQ(f[k.lat_field].find('.'), 4u) << text;
      EXPECT_EQ(f[k.lat_field + 2].find('.'), 5u) << text;
      EXPECT_EQ(f[k.lat_field + 1], c.lat < 0 ? "S" : "N");
      EXPECT_EQ(f[k.lat_field + 3], c.lon < 0 ? "W" : "E");
      mqcodec_nmeastruct s{};
      mqcodec_nmeastruct_initial(&s);
      // Zero results are passed over, so this ends up as the last record kind or error the reader
      // reported.
      int32_t last = 0;
      for (char ch : text)
        if (int32_t r = mqcodec_decode_nmea(&s, static_cast<uint8_t>(ch), MQCODEC_NMEA_ARG)) last = r;
      EXPECT_EQ(last, k.kind) << text;
      if (k.kind == MQCODEC_NMEA_GGA) {
        // The last written digit is 1e-7 minutes, about 1.7e-9 degrees, and rounding costs at most
        // half of that, which fits the tolerance.
        EXPECT_NEAR(s.gga->lat, c.lat, 2e-9) << text;
        EXPECT_NEAR(s.gga->lon, c.lon, 2e-9) << text;
      }
      mqcodec_nmeastruct_free(&s);
    }
  }
}

TEST(NmeaWriter, GgaMaskAndAltitude) {
  mqcodec_nmea_msg m = at_noon();
  m.llh[0] = 53.45 * kD2R;
  m.llh[1] = -2.24 * kD2R;
  m.llh[2] = 85.0;
  m.quality = 4;
  m.nsat = 12;
  m.hdop = 0.7f;
  // Age and station are filled in, yet the last two fields of the expected sentence are empty: GGA
  // does not write them.
  m.age = 2;
  m.station = 33;
  // The input height is above the ellipsoid. GGA gives the altitude above the geoid, 85 less this
  // separation, and the separation in a field of its own.
  const double geoid = mqcodec_geoidh(m.llh);
  char alt[32], sep[32];
  // The altitude passes through a float before printing, so the expected text must too, or its
  // last decimals could differ.
  snprintf(alt, sizeof alt, "%.4f", static_cast<double>(static_cast<float>(85.0 - geoid)));
  snprintf(sep, sizeof sep, "%.4f", geoid);
  EXPECT_EQ(write(mqcodec_gga_encode, m),
            with_checksum(std::string("GPGGA,120000.00,5327.0000000,N,00214.4000000,W,4,12,0.7,") + alt +
                          ",M," + sep + ",M,,"));
  // Without a fix only the time and the quality are written. The commas stay, so a reader still
  // finds each field in its place.
  m.quality = 0;
  EXPECT_EQ(write(mqcodec_gga_encode, m), with_checksum("GPGGA,120000.00,,,,,0,,,,,,,,"));
}

TEST(NmeaWriter, GsaListsSystemsAndTheTalkerOptionKeepsGps) {
  mqcodec_nmea_msg m{};
  // The systems are mixed on purpose: the writer has to gather the two GPS satellites, which are
  // not neighbours, into one sentence and give each other system its own.
  mqcodec_nmea_sat sats[4] = {};
  sats[0].sat = mqcodec_satno(MQCODEC_SYS_GPS, 5);
  sats[1].sat = mqcodec_satno(MQCODEC_SYS_GLO, 3);
  sats[2].sat = mqcodec_satno(MQCODEC_SYS_GPS, 12);
  sats[3].sat = mqcodec_satno(MQCODEC_SYS_CMP, 20);
  m.sats = sats;
  m.nsat_list = 4;
  m.nsat = 9;  // more than the list holds: only the list is read
  m.sys_index = 3;
  m.gsa_mode = 'M';
  m.gsa_fix = 3;
  m.pdop = 1.5f;
  m.hdop = 0.9f;
  m.vdop = 1.2f;
  // The last field identifies the system. The GLONASS satellite 3 is written as 3 + 64 = 67, while
  // the other systems keep their own numbers.
  EXPECT_EQ(write(mqcodec_gsa_encode, m),
            with_checksum("GNGSA,M,3,05,12,,,,,,,,,,,1.5,0.9,1.2,1") +
                with_checksum("GNGSA,M,3,67,,,,,,,,,,,,1.5,0.9,1.2,2") +
                with_checksum("GNGSA,M,3,20,,,,,,,,,,,,1.5,0.9,1.2,4"));
  // With talker option 1 the address is GP and only the GPS sentence remains; the other satellites
  // are left out.
  EXPECT_EQ(write(mqcodec_gsa_encode, m, 1), with_checksum("GPGSA,M,3,05,12,,,,,,,,,,,1.5,0.9,1.2,1"));
  m.sats = nullptr;
}

TEST(NmeaWriter, OverlongSentenceIsRefusedNotCut) {
  mqcodec_nmea_msg m = at_noon();
  m.range = 1e200;  // prints as 200+ digits
  // The whole sentence is given up and nothing is returned, as a cut one would carry wrong fields.
  EXPECT_EQ(write(mqcodec_ntr_encode, m), "");
  mqcodec_nmea_template t{};
  // A template of a single field whose letter the formatter does not know must give 0. The last
  // check uses it again with no output buffer, which gives 0 as well.
  t.count = 1;
  t.letters[0] = 'Q';  // unknown letter
  char out[256];
  const uint8_t packed[8] = {};
  EXPECT_EQ(mqcodec_nmea_format(out, &t, packed), 0);
  EXPECT_EQ(mqcodec_nmea_format(nullptr, &t, packed), 0);
}

// Every writer's output goes through the reader.
TEST(NmeaWriter, EverySentenceReadsBack) {
  mqcodec_nmea_msg m = at_noon();
  m.llh[0] = 41.5 * kD2R;
  m.llh[1] = -93.75 * kD2R;
  m.llh[2] = 250.0;
  // A second position, read by UTA alone among the checks below. It differs from the first so that
  // swapped positions would show.
  m.base_llh[0] = 41.4 * kD2R;
  m.base_llh[1] = -93.7 * kD2R;
  m.base_llh[2] = 240.0;
  m.attitude[0] = 45.5;
  m.attitude[1] = 12.25;
  m.attitude[2] = -1.5;
  m.quality = 1;
  // Kept different from the list length of 6: AVR reports this count, while GSV reports the length
  // of the list.
  m.nsat = 4;
  m.hdop = 0.8f;
  m.pdop = 1.6f;
  m.vdop = 1.3f;
  m.rms = 1.5f;
  m.sd_alt = 2.5f;
  m.status = 'A';
  m.mode = 'A';
  m.gsa_mode = 'A';
  m.gsa_fix = 3;
  m.speed_unit = 'N';
  m.ground_speed = 5.5;
  m.range = 12.5;
  m.northing = 100.25;
  m.easting = 200.5;
  m.pjk_quality = 3;
  // Nine bytes are the eight characters and the terminating zero.
  memcpy(m.height_text, "EHT+12.5", 9);
  mqcodec_nmea_sat sats[6] = {};
  // Six satellites need two GSV sentences. The values grow with the index, so an entry that ends
  // up in the wrong place is noticed: index 5 has number 8, strength 45 and azimuth 150.
  for (int i = 0; i < 6; ++i) {
    sats[i].sat = mqcodec_satno(MQCODEC_SYS_GPS, 3 + i);
    sats[i].sys = 1;
    sats[i].snr = 40 + i;
    sats[i].elevation = 10 * i;
    sats[i].azimuth = 30 * i;
    // Gives 0.5, 1.0, 1.5 and so on, so the fourth residual, index 3, is 2.0.
    sats[i].residual = 0.5f * (i + 1);
  }
  m.sats = sats;
  m.nsat_list = 6;
  struct Case {
    Writer w;
    int32_t kind;
  };
  const Case cases[] = {{mqcodec_gga_encode, MQCODEC_NMEA_GGA}, {mqcodec_uta_encode, MQCODEC_NMEA_UTA},
                        {mqcodec_hdt_encode, MQCODEC_NMEA_HDT}, {mqcodec_gst_encode, MQCODEC_NMEA_GST},
                        {mqcodec_gsa_encode, MQCODEC_NMEA_GSA}, {mqcodec_rmc_encode, MQCODEC_NMEA_RMC},
                        {mqcodec_vtg_encode, MQCODEC_NMEA_VTG}, {mqcodec_zda_encode, MQCODEC_NMEA_ZDA},
                        {mqcodec_gll_encode, MQCODEC_NMEA_GLL}, {mqcodec_ntr_encode, MQCODEC_NMEA_NTR},
                        {mqcodec_pjk_encode, MQCODEC_NMEA_PJK}, {mqcodec_avr_encode, MQCODEC_NMEA_AVR},
                        {mqcodec_gsv_encode, MQCODEC_NMEA_GSV}, {mqcodec_grs_encode, MQCODEC_NMEA_GRS}};
  for (const Case &c : cases) {
    const std::string text = write(c.w, m);
    ASSERT_FALSE(text.empty()) << c.kind;
    mqcodec_nmeastruct s{};
    mqcodec_nmeastruct_initial(&s);
    std::vector<int32_t> got;
    for (char ch : text)
      if (int32_t r = mqcodec_decode_nmea(&s, static_cast<uint8_t>(ch), MQCODEC_NMEA_ARG)) got.push_back(r);
    ASSERT_FALSE(got.empty()) << text;
    // The last result is the one that counts, since a writer may produce several sentences for one
    // call.
    EXPECT_EQ(got.back(), c.kind) << text;
    // No error may occur on the way either. An unfinished GSV group gives zero, which was not
    // collected.
    for (int32_t r : got) EXPECT_GT(r, 0) << text;
    switch (c.kind) {
      case MQCODEC_NMEA_GGA:
        EXPECT_NEAR(s.gga->lat, 41.5, 1e-7);
        EXPECT_NEAR(s.gga->lon, -93.75, 1e-7);
        // Altitude and separation add up to the height above the ellipsoid that went in, whatever
        // the geoid's value at this place.
        EXPECT_NEAR(s.gga->alt + s.gga->geoid, 250.0, 1e-3);
        break;
      case MQCODEC_NMEA_UTA:
        EXPECT_NEAR(s.uta->rover_lat, 41.5, 1e-7);
        EXPECT_NEAR(s.uta->base_lon, -93.7, 1e-7);
        EXPECT_DOUBLE_EQ(s.uta->att[1], 12.25);
        break;
      case MQCODEC_NMEA_RMC:
        EXPECT_DOUBLE_EQ(s.rmc->speed, 5.5);
        EXPECT_EQ(s.rmc->date, 150324);
        break;
      case MQCODEC_NMEA_VTG:
        EXPECT_DOUBLE_EQ(s.vtg->kmh, 10.19);  // 5.5 knots x 1.852, two decimals
        break;
      case MQCODEC_NMEA_GSV:
        EXPECT_EQ(s.gsv->nview, 6);
        EXPECT_EQ(s.gsv->sats[5].prn, 8);
        EXPECT_EQ(s.gsv->sats[5].snr, 45);
        EXPECT_EQ(s.gsv->sats[5].azimuth, 150);
        break;
      case MQCODEC_NMEA_GRS:
        EXPECT_DOUBLE_EQ(s.grs->res[3], 2.0);
        EXPECT_EQ(s.grs->system, 1);
        break;
      case MQCODEC_NMEA_PJK:
        EXPECT_DOUBLE_EQ(s.pjk->northing, 100.25);
        EXPECT_STREQ(s.pjk->height, "EHT+12.5");
        break;
      case MQCODEC_NMEA_AVR:
        EXPECT_DOUBLE_EQ(s.avr->yaw, 45.5);
        EXPECT_EQ(s.avr->nsat, 4);
        break;
      case MQCODEC_NMEA_NTR:
        EXPECT_DOUBLE_EQ(s.ntr->distance, 12.5);
        break;
      // The remaining kinds only have to decode without an error.
      default:
        break;
    }
    mqcodec_nmeastruct_free(&s);
  }
  m.sats = nullptr;
}

TEST(NmeaWriter, EncodeFromASolutionThroughTheObject) {
  // Declared first, so that it counts what the object and each encode call allocate and can demand
  // zero at the end.
  CodecAllocCounter counter;
  mqcodec_nmea_sol_time tb{};
  const double ep[6] = {2024, 3, 15, 12, 0, 0};
  tb.time = mqcodec_epoch2time(ep);
  mqcodec_nmea_sol_sat list_sats[2]{};
  list_sats[0].sys = 1, list_sats[0].prn = 5, list_sats[0].state = 3;
  // Only the first satellite turns up in the GSA sentences expected below.
  list_sats[1].sys = 6, list_sats[1].prn = 20, list_sats[1].state = 3;
  mqcodec_nmea_sol_satlist list{};
  list.n = 2;
  list.sats = list_sats;
  mqcodec_nmea_sol_status st{};
  st.quality = 4;
  st.nsat = 2;
  st.station = 12;
  st.age = 1.7f;
  st.list = &list;
  mqcodec_nmea_sol_pos pos{};
  pos.llh[0] = 0.5;
  pos.llh[1] = 0.25;
  pos.llh[2] = 100.0;
  mqcodec_nmea_sol_vel vel{};
  vel.v[0] = 6.0;  // east, m/s
  vel.v[1] = 8.0;  // north: 10 m/s horizontal = 36 km/h = 19.44 knots
  // Kept out of the ground speed: with it the speed would be sqrt(109) = 10.44 m/s rather than 10.
  vel.v[2] = 3.0;
  pos.sd_enu[0] = 0.012f;  // east
  pos.sd_enu[1] = 0.018f;  // north
  pos.sd_enu[2] = 0.031f;
  pos.sd_3d = 0.038f;
  mqcodec_nmea_sol_ext ext{};
  // GSA prints one decimal, so 1.93, 1.26 and 1.46 appear as 1.9, 1.3 and 1.5.
  ext.pdop = 1.93;
  ext.hdop = 1.26;
  ext.vdop = 1.46;
  ext.tdop = 0.9;
  // The solution only points to its parts, so they must outlive the calls, and a change made to
  // pos later shows in the next sentence.
  mqcodec_nmea_solinfo sol{&tb, &st, &pos, &vel, &ext, nullptr};

  mqcodec_object *o = mqcodec_get_nmea_allocator()->new_(nullptr);
  std::string out;
  // Copies the block's text and replaces what the string held, so out shows the latest sentence. A
  // call that reports an error or no record leaves the older text in place.
  auto cb = [](void *user, int32_t status, int32_t, void *record, void *) {
    if (status != 0 || record == nullptr) return;
    auto *b = static_cast<mqcodec_outblock *>(record);
    static_cast<std::string *>(user)->assign(reinterpret_cast<char *>(b->buf), static_cast<size_t>(b->len));
  };
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_VTG, &sol, &out, cb), 0);
  EXPECT_EQ(out, with_checksum("GPVTG,0.000000,T,0.000000,M,19.44,N,36.00,K,A"));
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_RMC, &sol, &out, cb), 0);
  EXPECT_NE(out.find("GPRMC,120000.00,A,2838.8733854,N,"), std::string::npos);
  EXPECT_NE(out.find(",19.44,"), std::string::npos);
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GSA, &sol, &out, cb), 0);
  // The dilutions of precision come from the solution's spare block.
  EXPECT_EQ(out, with_checksum("GPGSA,M,3,05,,,,,,,,,,,,1.9,1.3,1.5,1"));
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GGA, &sol, &out, cb), 0);
  // Quality 4, two satellites and the horizontal dilution 1.26 rounded to 1.3.
  EXPECT_NE(out.find(",4,2,1.3,"), std::string::npos) << out;
  // GST: the 3-D rms, the ellipse of the east and north deviations (north the larger: its
  // major axis points north) and the three deviations.
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GST, &sol, &out, cb), 0);
  // After the rms come the longer and shorter axes and the direction of the longer one, 0 for
  // north. The three deviations follow in the order north, east, up, not in the order of sd_enu.
  EXPECT_EQ(out, with_checksum("GPGST,120000.00,0.0380,0.0180,0.0120,0.000000,0.0180,0.0120,0.0310"));
  pos.sd_enu[0] = 0.025f;  // east the larger: the major axis points east
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GST, &sol, &out, cb), 0);
  // The axes swap and the direction becomes 90, while the north deviation still comes before the
  // east one.
  EXPECT_EQ(out, with_checksum("GPGST,120000.00,0.0380,0.0250,0.0180,90.000000,0.0180,0.0250,0.0310"));
  // Without a spare block the dilutions are zeros.
  sol.ext = nullptr;
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GSA, &sol, &out, cb), 0);
  EXPECT_EQ(out, with_checksum("GPGSA,M,3,05,,,,,,,,,,,,0.0,0.0,0.0,1"));
  // Put back so that the calls below run with a complete solution again.
  sol.ext = &ext;
  // A number that no writer answers to gives an error of its own, unlike GSV and GRS below, which
  // are known but write nothing.
  EXPECT_EQ(o->ops.encode(o, 10515, &sol, &out, cb), MQCODEC_ERR_UNKNOWN_MSG);
  // GSV and GRS from a solution write nothing.
  EXPECT_EQ(o->ops.encode(o, MQCODEC_NMEA_GSV, &sol, &out, cb), 0);
  // Allocation failures: the writer record, then the scratch block.
  counter.fail_at(1);
  EXPECT_EQ(o->ops.encode(o, MQCODEC_NMEA_GGA, &sol, nullptr, nullptr), MQCODEC_ERR_ALLOC);
  // Lets the first allocation succeed and the second fail. The final count then shows that the
  // first block was released on the way out.
  counter.fail_at(2);
  EXPECT_EQ(o->ops.encode(o, MQCODEC_NMEA_GGA, &sol, nullptr, nullptr), MQCODEC_ERR_ALLOC);
  // The object's own memory is counted too, so it has to go before the last check.
  mqcodec_get_nmea_allocator()->free(o);
  EXPECT_EQ(counter.outstanding(), 0u);
}

}  // namespace
