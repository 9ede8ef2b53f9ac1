// The dilutions of precision the controller delivers on the bundled 5.4 km set: the GGA
// sentence (read back through the library's NMEA reader), the navigation solution, and the NMEA
// writer's GGA and GSA sentences of the final solution, all the epoch's single-point figures.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "base/records/solinfo_dops.hpp"
#include "codec/nmea/nmea.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"
#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;
using rtktc_replay::Result;

// Reads one sentence with the library's reader; the kind read, 0 for none.
int read_nmea(const std::string &text, mqcodec_nmeastruct *st) {
  int kind = 0;
  for (char ch : text)
    if (int32_t v = mqcodec_decode_nmea(st, static_cast<uint8_t>(ch), MQCODEC_NMEA_ARG)) kind = v;
  return kind;
}

TEST(RtktcDops, GgaGsaAndNavigationSolutionCarryTheEpochsDops) {
  cssr_pairs::Set set = cssr_pairs::load();
  ASSERT_EQ(set.rover.size(), 360u);
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  rtktc_replay::Run ctl(set.nav.ephs, cssr_pairs::kBase, o, set.nav.gephs);
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  mqcodec_object *writer = mqcodec_get_nmea_allocator()->new_(nullptr);
  ASSERT_NE(writer, nullptr);
  std::string out;
  auto cb = [](void *user, int32_t status, int32_t, void *record, void *) {
    if (status != 0 || record == nullptr) return;
    auto *b = static_cast<mqcodec_outblock *>(record);
    static_cast<std::string *>(user)->assign(reinterpret_cast<char *>(b->buf), static_cast<size_t>(b->len));
  };
  Result r;
  int checked = 0;
  double lo = 1e9, hi = 0.0;
  for (RawEpoch &rov : set.rover) {
    ctl.epoch(rov, set.base_of(rov), cssr_pairs::kRover, &r);
    const solinfo *s = ifx->getsol(ctl.controller());
    if (!s || !s->solstatus || s->solstatus->quality == 0) continue;
    double dop[orbilink::soldops::kCount];
    orbilink::soldops::get(s, dop);
    // The engine's own figures: positive, PDOP^2 = HDOP^2 + VDOP^2.
    ASSERT_GT(dop[orbilink::soldops::kHdop], 0.0);
    EXPECT_NEAR(dop[0] * dop[0], dop[1] * dop[1] + dop[2] * dop[2], 1e-9 * dop[0] * dop[0]);
    lo = fmin(lo, dop[orbilink::soldops::kHdop]);
    hi = fmax(hi, dop[orbilink::soldops::kPdop]);

    char gga[256];
    const int n = ifx->getgga(s, gga, sizeof gga);
    ASSERT_GT(n, 0);
    mqcodec_nmeastruct st{};
    mqcodec_nmeastruct_initial(&st);
    ASSERT_EQ(read_nmea(std::string(gga, static_cast<size_t>(n)), &st), MQCODEC_NMEA_GGA) << gga;
    EXPECT_NEAR(st.gga->hdop, dop[orbilink::soldops::kHdop], 0.05 + 1e-6) << gga;
    mqcodec_nmeastruct_free(&st);

    navsol ns{};
    ASSERT_EQ(ifx->getnavsol(ctl.controller(), &ns), 0);
    EXPECT_EQ(ns.aux, dop[orbilink::soldops::kHdop]);

    // The NMEA writer from the same solution.
    ASSERT_GT(writer->ops.encode(writer, MQCODEC_NMEA_GGA, s, &out, cb), 0);
    mqcodec_nmeastruct_initial(&st);
    ASSERT_EQ(read_nmea(out, &st), MQCODEC_NMEA_GGA) << out;
    EXPECT_NEAR(st.gga->hdop, dop[orbilink::soldops::kHdop], 0.05 + 1e-6) << out;
    mqcodec_nmeastruct_free(&st);
    ASSERT_GT(writer->ops.encode(writer, MQCODEC_NMEA_GSA, s, &out, cb), 0);
    mqcodec_nmeastruct_initial(&st);
    const std::string first = out.substr(0, out.find('\n') + 1);
    ASSERT_EQ(read_nmea(first, &st), MQCODEC_NMEA_GSA) << out;
    EXPECT_NEAR(st.gsa->pdop, dop[orbilink::soldops::kPdop], 0.05 + 1e-6) << out;
    EXPECT_NEAR(st.gsa->hdop, dop[orbilink::soldops::kHdop], 0.05 + 1e-6) << out;
    EXPECT_NEAR(st.gsa->vdop, dop[orbilink::soldops::kVdop], 0.05 + 1e-6) << out;
    mqcodec_nmeastruct_free(&st);
    ++checked;
  }
  mqcodec_get_nmea_allocator()->free(writer);
  printf("%d solutions: HDOP from %.2f, PDOP up to %.2f\n", checked, lo, hi);
  ASSERT_GE(checked, 350);
  EXPECT_GE(lo, 0.5);
  EXPECT_LE(hi, 20.0);
}

}  // namespace
