// SBAS data through the orbit processor: conversion of the codec's records, the 39-satellite
// store, the engine-state block of a message (id 65) and the SBAS-corrected solution.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <vector>

#include "base/records/strategy.h"
#include "control/blocks/block_format.h"
#include "control/blocks/nav_blocks.h"
#include "control/processors/processors.h"
#include "orbit/processor/orbit_processor.h"
#include "orbit/spp/spp_synth.h"

namespace {

// Builds codec-side correction records by hand and follows them through conversion, storage, block
// encoding and the position solution. The storage and encoding tests feed whole messages to an
// orbit processor wrapped in a scoped owner, while the solution tests bypass that store and point
// a navigation struct at synthetic corrections. Each test creates its own processors and data, so
// none depends on another having run. The synthetic vectors are lent to the navigation struct by
// pointer and must outlive every call that reads them.
mqcodec_sbssat item(int sys, int prn, double prc) {
  mqcodec_sbssat s{};
  s.sys = static_cast<uint8_t>(sys);
  s.prn = static_cast<uint8_t>(prn);
  s.fcorr.t0 = mqcodec_time{1600000000, 0.0};
  s.fcorr.prc = prc;
  s.fcorr.udre = 3;
  s.lcorr.t0 = mqcodec_time{1600000000, 0.0};
  s.lcorr.iode = -1;
  return s;
}

// Owns one orbit processor for a scope. The destructor releases it, so a copy would release the
// same pointer twice, and the reference from nav() must not be used after the scope ends.
struct Proc {
  nvxlib_orbit_processor *p;
  explicit Proc(FILE *fp = nullptr) {
    p = nvxlib_create_orbit_processor();
    nvxlib_rtktc_opt opt{};
    nvxlib_init_rtktc_opt_default(&opt);
    // Set after the defaults are filled in, since the default initialiser works on the whole
    // option struct. The stream remains the caller's to close.
    opt.fp_midinfo = fp;
    nvxlib_orbit_setopt(p, &opt, 0);
  }
  ~Proc() { nvxlib_release_orbit_processor(p); }
  navt &nav() { return *nvxlib_get_nav(p); }
};

TEST(SbasRecords, ConversionNamesSatellitesByEngineNumber) {
  sbssat out{};
  mqcodec_sbssat in = item(1, 7, 2.5);
  ASSERT_EQ(nvxlib_convert_sbssatpdata(&in, &out), 0);
  EXPECT_EQ(out.sat, 7);
  EXPECT_EQ(out.fcorr.prc, 2.5);
  EXPECT_EQ(out.fcorr.t0.time, 1600000000);
  in = item(2, 120, 1.0);  // the SBAS satellites themselves have no engine number
  EXPECT_EQ(nvxlib_convert_sbssatpdata(&in, &out), -1);
  in = item(9, 3, 1.0);
  EXPECT_EQ(nvxlib_convert_sbssatpdata(&in, &out), -1);
  EXPECT_EQ(nvxlib_convert_sbssatpdata(nullptr, &out), -1);
  mqcodec_sbsmsg m{};
  m.iodp = 2;
  m.tlat = 3;
  m.nsat = 3;
  m.sat[0] = item(1, 1, 0.0);
  m.sat[1] = item(2, 122, 0.0);
  m.sat[2] = item(6, 5, 0.0);
  sbsmsg dst{};
  dst.maxsat = NVX_SBS_MAXSAT;
  // A satellite that cannot be converted is skipped without failing the message, and the survivors
  // close up: of three inputs the middle one drops out, so input 2 lands in slot 1 and nsat is 2.
  ASSERT_EQ(nvxlib_convert_sbssatdata(&m, &dst), 1);
  EXPECT_EQ(dst.nsat, 2);
  EXPECT_EQ(dst.sat[1].sat, satno(NVX_SYS_CMP, 5));
  EXPECT_EQ(dst.iodp, 2);
  EXPECT_EQ(dst.tlat, 3);
}

TEST(SbasStore, ThirtyNineSatellitesAndReplacement) {
  Proc pr;
  mqcodec_sbsmsg m{};
  EXPECT_EQ(nvxlib_orbit_addsbssat(pr.p, &m), -1);  // no items
  EXPECT_EQ(nvxlib_orbit_addsbssat(pr.p, nullptr), -1);
  m.iodp = 1;
  m.tlat = 2;
  m.nsat = 20;
  for (int i = 0; i < 20; ++i) m.sat[i] = item(1, i + 1, i);
  ASSERT_EQ(nvxlib_orbit_addsbssat(pr.p, &m), 0);
  // The second batch brings 20 new satellites to the 20 already stored. One exceeds the capacity
  // of 39, yet the batch call still reports 0.
  for (int i = 0; i < 20; ++i) m.sat[i] = item(6, i + 1, 100 + i);
  ASSERT_EQ(nvxlib_orbit_addsbssat(pr.p, &m), 0);
  EXPECT_EQ(pr.nav().ns, 39);  // the 40th distinct satellite is dropped
  EXPECT_EQ(pr.nav().nsw0, 1);
  EXPECT_EQ(pr.nav().nsw1, 2);
  m.nsat = 1;
  m.sat[0] = item(1, 4, 44.0);
  ASSERT_EQ(nvxlib_orbit_addsbssat(pr.p, &m), 0);
  EXPECT_EQ(pr.nav().ns, 39);
  // PRN 4 was the fourth item of the first batch, so it holds slot 3. Its correction goes from 3
  // to 44 in place and the count stays at 39.
  EXPECT_EQ(pr.nav().sbs[3].fcorr.prc, 44.0);
  mqcodec_sbssat one = item(1, 30, 0.0);
  // Unlike the batch call, which drops the surplus satellite and returns 0, the single-satellite
  // call reports a full store as -1.
  EXPECT_EQ(nvxlib_orbit_addsbssatp(pr.p, &one), -1);  // full
  one = item(1, 4, 5.0);
  EXPECT_EQ(nvxlib_orbit_addsbssatp(pr.p, &one), 0);  // replaces
  one = item(2, 125, 0.0);
  EXPECT_EQ(nvxlib_orbit_addsbssatp(pr.p, &one), -1);
}

TEST(SbasBlock, MessageBlockLayoutAndMidInfoFile) {
  mqcodec_sbsmsg m{};
  m.iodp = 3;
  m.nsat = 2;
  m.tlat = 1;
  m.sat[0] = item(1, 9, 1.25);
  m.sat[1] = item(4, 11, -0.5);
  uint8_t buf[4096] = {};
  const int len = Encode_sbssat(buf, sizeof buf, 0, &m, 0.0);
  ASSERT_GT(len, 25 + 4);
  bkheader h{};
  ASSERT_EQ(decode_bkheader(buf, len, &h), 25);
  EXPECT_EQ(h.msgid, NVX_BK_ID_SBAS);
  // The header's length field counts the payload alone, without the 25 header bytes or the 4 CRC
  // bytes at the end.
  EXPECT_EQ(h.length, len - 25 - 4);
  // The CRC covers header and payload and is stored low byte first. The top byte is widened to
  // unsigned before the shift so that it cannot run into a sign bit.
  EXPECT_EQ(CalculateBlockCRC32BP(static_cast<uint32_t>(len - 4), buf),
            static_cast<uint32_t>(buf[len - 4] | buf[len - 3] << 8 | buf[len - 2] << 16 | uint32_t(buf[len - 1]) << 24));
  EXPECT_EQ(Encode_sbssat(buf, 200, 0, &m, 0.0), -1);  // below the set's worst-case size
  EXPECT_EQ(Encode_sbssat(nullptr, 4096, 0, &m, 0.0), 0);
  // The processor writes the same block to its mid-info file.
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  {
    // The inner scope releases the processor before the file position is read. The stream starts
    // at 0, so a position equal to len means exactly one block was written.
    Proc pr(fp);
    ASSERT_EQ(nvxlib_orbit_addsbssat(pr.p, &m), 0);
  }
  EXPECT_EQ(ftell(fp), len);
  fclose(fp);
}

// Two GPS satellites carrying corrections: the solution moves, becomes DGPS and keeps the single
// solution's clock; one satellite or a float solution gives nothing.
TEST(SbasSolution, TwoCorrectedSatellitesSuffice) {
  spp_synth::Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 6);
  std::vector<sbssat> store = spp_synth::sbas_store(s, 2);
  navt nav{};
  nav.sbs = store.data();
  nav.nsmax = 2;
  const prcopt o = spp_synth::plain_options(NVX_SYS_GPS);
  std::vector<int32_t> iode(s.obs.size(), 7);
  sol base{};
  base.stat = 5;
  // One metre off on each axis puts the starting error at sqrt(3), about 1.73 m, which the
  // corrected solution has to beat.
  for (int k = 0; k < 3; ++k) base.posvel[k] = s.rr[k] + 1.0;
  base.poscov[0] = base.poscov[1] = base.poscov[2] = 4.0f;
  sol out = base;
  for (int n : {1, 2}) {
    // Limits how much of the two-entry store is visible, so both passes share the same data.
    nav.ns = n;
    // The solver writes into its solution argument, so each pass starts again from the untouched
    // single solution.
    out = base;
    const int r = solveBySbasCorr(&out, &o, nullptr, s.obs.data(), static_cast<int>(s.obs.size()), &nav,
                                  s.svh.data(), s.dts.data(), s.rs.data(), iode.data(), s.var.data());
    if (n == 1) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(out.stat, 5);
      continue;
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(out.stat, 4);
    EXPECT_EQ(out.dtr[0], base.dtr[0]);
    EXPECT_LT(spp_synth::err3(out.posvel, s.rr), spp_synth::err3(base.posvel, s.rr));
  }
  sol flt = base;
  // nav.ns is still 2 from the last pass, so the refusal comes from the float status and not from
  // a lack of corrected satellites.
  flt.stat = 2;
  EXPECT_EQ(solveBySbasCorr(&flt, &o, nullptr, s.obs.data(), static_cast<int>(s.obs.size()), &nav, s.svh.data(),
                            s.dts.data(), s.rs.data(), iode.data(), s.var.data()),
            0);
  EXPECT_EQ(flt.stat, 2);
  EXPECT_EQ(flt.posvel[0], base.posvel[0]);
}

// The code processor without a base epoch or range corrections falls back on SBAS: the corrected
// epoch is its result (DGPS), with the single solution's clock.
TEST(SbasSolution, CodeProcessorTakesTheSbasEpoch) {
  spp_synth::Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 6);
  std::vector<sbssat> store = spp_synth::sbas_store(s, 3);
  navt nav{};
  nav.sbs = store.data();
  nav.nsmax = 3;
  nav.ns = 3;
  nvxlib_fast_processor *fp = nvxlib_create_fast_processor(1, 3);
  nvxlib_rtd_processor *rtd = nvxlib_create_rtd_processor(1, 1);
  ASSERT_NE(fp, nullptr);
  ASSERT_NE(rtd, nullptr);
  // f, r and out all refer to storage inside the fast processor: the call reads its input there
  // and leaves the corrected solution in the same place. They are valid only until that processor
  // is released.
  RTKFast &f = *nvxlib_fast_getfast(fp);
  f.opt = spp_synth::plain_options(NVX_SYS_GPS);
  f.opt.mode = 2;
  OnePseuResult &r = f.psr;
  const int n = static_cast<int>(s.obs.size());
  for (int i = 0; i < n; ++i) {
    r.obs[i] = s.obs[i];
    for (int k = 0; k < 6; ++k) r.rs[6 * i + k] = s.rs[6 * i + k];
    for (int k = 0; k < 2; ++k) r.dts[2 * i + k] = s.dts[2 * i + k];
    r.var[i] = s.var[i];
    r.svh[i] = s.svh[i];
    r.obsflag[i] = 7;
    r.exclude[i] = 0;
  }
  r.nrov = r.nobs = n;
  sol &out = r.sol;
  out.time = s.obs[0].time;
  out.stat = 5;
  for (int k = 0; k < 3; ++k) out.posvel[k] = s.rr[k] + 1.0;
  out.poscov[0] = out.poscov[1] = out.poscov[2] = 4.0f;
  // A nonzero clock, so that the later equality check can tell a kept value from a cleared one.
  out.dtr[0] = 1e-7;
  obs rover{n, n, s.obs[0].time, s.obs.data()};
  obs base{0, 0, {}, nullptr};
  orbsol rs{}, bs{};
  EXPECT_EQ(nvxlib_rtd_process(rtd, &rover, &base, nullptr, &nav, &rs, &bs, &f, nullptr), 0);
  EXPECT_EQ(out.stat, 4);
  EXPECT_EQ(out.dtr[0], 1e-7);
  // Three corrected rows and a 4 m^2 prior: the position moves, by centimetres here.
  EXPECT_NE(out.posvel[0], s.rr[0] + 1.0);
  // The starting error of about 1.73 m already meets this bound, so it only catches a solution
  // that runs away. The inequality check before it is what proves a correction was applied.
  EXPECT_LT(spp_synth::err3(out.posvel, s.rr), 2.0);
  ASSERT_NE(nvxlib_rtd_getsol(rtd), nullptr);
  EXPECT_EQ(nvxlib_rtd_getsol(rtd)->stat, 4);
  nvxlib_release_rtd_processor(&rtd);
  nvxlib_release_fast_processor(&fp);
}

}  // namespace
