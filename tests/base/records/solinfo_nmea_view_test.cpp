// The codec's NMEA writer reads the engine's host-facing solution through its own mirror of the
// record (the codec library cannot include engine headers): every member it reads must sit at
// the same offset, and a solution converted by the engine must come out as the right sentence.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/records/solinfo_dops.hpp"
#include "base/records/solution.h"
#include "codec/nmea/nmea.h"
#include "codec/nmea/nmea_writer.h"
#include "codec/object/object.h"

namespace {

// Compares the engine's solution record with the mirror the NMEA writer reads, then sends a real
// solution through that writer. The first test takes the offset of each paired member on both
// sides, so members are matched by place and not by name. The second fills a solinfo by hand,
// encodes it as GGA through the codec object, and looks for the expected fields in the text that
// the callback copies out.
#define SAME_OFFSET(A, a, B, b) EXPECT_EQ(offsetof(A, a), offsetof(B, b)) << #a " / " #b

TEST(SolinfoNmeaView, MirrorsTheEngineRecord) {
  SAME_OFFSET(solinfo, soltime, mqcodec_nmea_solinfo, time);
  SAME_OFFSET(solinfo, solstatus, mqcodec_nmea_solinfo, status);
  SAME_OFFSET(solinfo, solpos, mqcodec_nmea_solinfo, pos);
  SAME_OFFSET(solinfo, solvel, mqcodec_nmea_solinfo, vel);
  SAME_OFFSET(solinfo, solext, mqcodec_nmea_solinfo, ext);
  EXPECT_EQ(sizeof(solinfo_ext), sizeof(mqcodec_nmea_sol_ext));
  SAME_OFFSET(solinfo_time, time, mqcodec_nmea_sol_time, time);
  SAME_OFFSET(solinfo_status, quality, mqcodec_nmea_sol_status, quality);
  // The names cross here: the mirror's nsat reads the engine's ns, while the engine's nsat is read
  // as nsat16. Pairing them by name would compare the wrong members.
  SAME_OFFSET(solinfo_status, ns, mqcodec_nmea_sol_status, nsat);
  SAME_OFFSET(solinfo_status, nsat, mqcodec_nmea_sol_status, nsat16);
  SAME_OFFSET(solinfo_status, refid, mqcodec_nmea_sol_status, station);
  SAME_OFFSET(solinfo_status, sats, mqcodec_nmea_sol_status, list);
  SAME_OFFSET(solinfo_status, age, mqcodec_nmea_sol_status, age);
  SAME_OFFSET(solinfo_status, refllh, mqcodec_nmea_sol_status, ref_llh);
  SAME_OFFSET(solinfo_satlist, nsat, mqcodec_nmea_sol_satlist, n);
  SAME_OFFSET(solinfo_satlist, data, mqcodec_nmea_sol_satlist, sats);
  SAME_OFFSET(solinfo_sat, sys, mqcodec_nmea_sol_sat, sys);
  SAME_OFFSET(solinfo_sat, prn, mqcodec_nmea_sol_sat, prn);
  SAME_OFFSET(solinfo_sat, satuse, mqcodec_nmea_sol_sat, state);
  // Equal offsets are not enough for an array element: with a different size, every satellite
  // after the first would be read from the wrong place.
  EXPECT_EQ(sizeof(solinfo_sat), sizeof(mqcodec_nmea_sol_sat));
  SAME_OFFSET(solinfo_pos, llh, mqcodec_nmea_sol_pos, llh);
  SAME_OFFSET(solinfo_pos, stdenu, mqcodec_nmea_sol_pos, sd_enu);
  SAME_OFFSET(solinfo_pos, std3d, mqcodec_nmea_sol_pos, sd_3d);
  SAME_OFFSET(solinfo_vel, venu, mqcodec_nmea_sol_vel, v);
  SAME_OFFSET(solinfo_vel, heading, mqcodec_nmea_sol_vel, heading);
}

TEST(SolinfoNmeaView, EngineSolutionGivesItsGga) {
  solinfo info{};
  ASSERT_EQ(nvxlib_malloc_solinfo(&info, 4), 0);
  info.soltime->time.time = 1710504000;  // 2024-03-15 12:00:00 GPS time
  info.solstatus->quality = 4;
  info.solstatus->ns = 9;
  info.solpos->llh[0] = 0.5;
  info.solpos->llh[1] = 0.25;
  info.solpos->llh[2] = 100.0;
  mqcodec_object *o = mqcodec_get_nmea_allocator()->new_(nullptr);
  ASSERT_NE(o, nullptr);
  std::string out;
  // The lambda captures nothing, so the string travels through the user pointer. Calls with an
  // error status or no record leave the string as it was.
  auto cb = [](void *user, int32_t status, int32_t, void *record, void *) {
    if (status != 0 || record == nullptr) return;
    auto *b = static_cast<mqcodec_outblock *>(record);
    static_cast<std::string *>(user)->assign(reinterpret_cast<char *>(b->buf), static_cast<size_t>(b->len));
  };
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GGA, &info, &out, cb), 0);
  // 0.5 rad is 28.64788976 degrees, that is 28 degrees and 38.8733854 minutes. The time field
  // keeps 12:00:00, with no leap seconds taken off.
  EXPECT_NE(out.find("GPGGA,120000.00,2838.8733854,N,"), std::string::npos) << out;
  EXPECT_NE(out.find(",E,4,9,0.0,"), std::string::npos) << out;
  // The engine's dilutions of precision (spare block) reach GGA and GSA.
  const double dop[4] = {2.04, 1.12, 1.71, 1.05};
  // 2.04 is about the root of 1.12² + 1.71², so the second value is the horizontal one that GGA
  // carries, printed as 1.1. Before this call the same field was 0.0.
  orbilink::soldops::put(&info, dop);
  EXPECT_GT(o->ops.encode(o, MQCODEC_NMEA_GGA, &info, &out, cb), 0);
  EXPECT_NE(out.find(",E,4,9,1.1,"), std::string::npos) << out;
  mqcodec_get_nmea_allocator()->free(o);
  EXPECT_EQ(nvxlib_free_solinfo(&info), 0);
}

}  // namespace
