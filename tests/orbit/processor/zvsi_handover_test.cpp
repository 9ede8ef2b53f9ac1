// The orbit processor hands every newly stored ephemeris to the correction-service client. The
// shipped client does nothing, so the test puts a recording client behind the table getter (the
// test binary links with --wrap=nvxlib_get_zvsi_ifx; without an installed client the wrapper
// returns the shipped table).
#include <gtest/gtest.h>

#include <vector>

#include "base/records/option_roles.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "control/services/services.h"
#include "orbit/orbit_test_util.h"
#include "orbit/processor/orbit_processor.h"

extern "C" const nvxlib_zvsi_ifx *__real_nvxlib_get_zvsi_ifx(void);

namespace {

const nvxlib_zvsi_ifx *g_client = nullptr;

struct Handed {
  int sat;
  int size;
  int kind;
};
std::vector<Handed> g_handed;

int record_adddata(void *, const void *data, int size, int kind) {
  const int sat = kind == NVX_ZVSI_KIND_EPH ? static_cast<const eph *>(data)->sat : 0;
  g_handed.push_back({sat, size, kind});
  return 1;
}

}  // namespace

extern "C" const nvxlib_zvsi_ifx *__wrap_nvxlib_get_zvsi_ifx(void) {
  return g_client ? g_client : __real_nvxlib_get_zvsi_ifx();
}

namespace {

// A recording client for the life of one test.
class RecordingClient {
 public:
  RecordingClient() {
    table_ = *__real_nvxlib_get_zvsi_ifx();
    table_.adddata = record_adddata;
    g_handed.clear();
    g_client = &table_;
  }
  ~RecordingClient() { g_client = nullptr; }

 private:
  nvxlib_zvsi_ifx table_{};
};

nvxlib_orbit_processor *make_processor(bool slots) {
  nvxlib_orbit_processor *p = nvxlib_get_orbit_ifx()->create();
  SetVKTGnssUltimateStrategy();
  nvxlib_rtktc_opt opt{};
  nvxlib_init_rtktc_opt_default(&opt);
  opt.navsys = NVX_SYS_ALL;
  orbilink::one_slot_per_satellite(opt) = slots;
  EXPECT_EQ(nvxlib_orbit_setopt(p, &opt, 0), 0);
  return p;
}

// A BeiDou record of the capture, marked as a BeiDou-3 ephemeris (marker 1) or not (0).
mqcodec_eph beidou(int prn, int marker) {
  for (const mqcodec_eph &e : orbit_test::f9r_ephemerides().eph) {
    if (e.sys == 6 && e.prn == prn) {
      mqcodec_eph b = e;
      b.l2_codes = static_cast<int16_t>(marker);
      return b;
    }
  }
  ADD_FAILURE() << "no BeiDou ephemeris of PRN " << prn;
  return mqcodec_eph{};
}

int first_beidou_prn() {
  for (const mqcodec_eph &e : orbit_test::f9r_ephemerides().eph) {
    if (e.sys == 6) return e.prn;
  }
  return 0;
}

TEST(ZvsiHandover, EveryNewlyStoredKeplerEphemerisReachesTheClientInBothStores) {
  const int prn = first_beidou_prn();
  ASSERT_GT(prn, 0);
  const int sat = satno(NVX_SYS_CMP, prn);
  struct Case {
    const char *name;
    bool slots;
    int marker;
  } const cases[] = {
      {"slot mode, BeiDou-3 store", true, 1},
      {"list mode, BeiDou-3 store", false, 1},
      {"slot mode, Kepler store", true, 0},
      {"list mode, Kepler store", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    nvxlib_orbit_processor *p = make_processor(c.slots);
    mqcodec_eph e = beidou(prn, c.marker);
    ASSERT_EQ(nvxlib_orbit_addeph(p, &e), 0);
    const navt &nav = *nvxlib_get_nav(p);
    EXPECT_EQ(c.marker ? nav.nb : nav.n, 1);  // stored where its marker sends it
    // The same record again is no new ephemeris: nothing more is handed over.
    ASSERT_EQ(nvxlib_orbit_addeph(p, &e), 0);
    // A later ephemeris of the satellite is (its fit request cleared, as after a fit).
    if (c.slots) (c.marker ? p->fitreq_bd3[prn - 1] : p->fitreq[sat - 1]) = 0;
    e.toe += 3600;
    e.toc += 3600;
    ASSERT_EQ(nvxlib_orbit_addeph(p, &e), 0);
    ASSERT_EQ(g_handed.size(), 2u);
    for (const Handed &h : g_handed) {
      EXPECT_EQ(h.sat, sat);
      EXPECT_EQ(h.kind, NVX_ZVSI_KIND_EPH);
      EXPECT_EQ(h.size, static_cast<int>(sizeof(eph)));
    }
    EXPECT_EQ(nvxlib_get_orbit_ifx()->release(p), 0);
  }
}

}  // namespace
