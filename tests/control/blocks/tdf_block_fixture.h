// Synthetic filters for the time-differenced filter block: every member of the datum set,
// its entries, the track fit and the datum covariance set to distinct non-zero values; CRCs
// are checked with the CRC-32 written out bit by bit in the NovAtel-framed tests.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "control/blocks/block_format.h"
#include "control/blocks/tdf_block.h"
#include "base/records/fast_records.h"
#include "tests/codec/binary/novatel/novatel_test_util.h"

namespace tdfblock_test {

using novtest::crc32_bits;

// Sets every member of an entry (capacities np, nc, nt) to non-zero values derived from k.
inline void fill_entry(sdobs &e, int k, int np, int nc, int nt) {
  // Initialising first matters because fill_entry is also run on entries that already hold values,
  // and the loops below leave some slots alone.
  nvxlib_init_empty_sdobs(&e);
  // Entry k draws its reals from 100k + 1.75 upwards in steps of 0.5. One entry makes 129 draws,
  // so entry 0 ends at 65.75 and entry 1 starts at 101.75: a value landing in the wrong member or
  // the wrong entry shows up.
  double v = 1.25 + 100.0 * k;
  auto d = [&v]() { return v += 0.5; };
  uint8_t b = static_cast<uint8_t>(1 + k);
  // Steps through 1 to 250 and wraps from 250 back to 1, so a byte drawn here is never zero and
  // can't pass for an initialised one.
  auto u = [&b]() { return b = static_cast<uint8_t>(b % 250 + 1); };
  e.prn = u();
  e.sys = 8;
  e.sat = static_cast<int16_t>(1 + k % 170);
  // These three counts need not agree with the maps below: with np = 4 the map has four used slots
  // while nf stays 3. Playback recounts from the maps, so expect_restored does the same instead of
  // comparing these members.
  e.nf = 3;
  e.nnw = 2;
  e.nif = 1;
  e.nfmax = static_cast<uint8_t>(np);
  e.nnwmax = static_cast<uint8_t>(nc);
  e.nifmax = static_cast<uint8_t>(nt);
  for (int i = 0; i < 5; ++i) e.fslot[i] = static_cast<int16_t>(i < np ? i : -1);
  // Runs backwards, unlike the other two maps: nc = 3 gives 2, 1, 0, -1, -1. Swapping this map
  // with the frequency map would therefore show for nc of 2 or more.
  for (int i = 0; i < 5; ++i) e.nwslot[i] = static_cast<int16_t>(i < nc ? nc - 1 - i : -1);
  for (int i = 0; i < 4; ++i) e.ifslot[i] = static_cast<int16_t>(i < nt ? i : -1);
  // Fills four slots whatever the capacities are. The values past np or nc are there to be
  // dropped: expect_restored wants zeros in those slots.
  for (int i = 0; i < 4; ++i) {
    e.L[i] = d(), e.amb0[i] = d(), e.P[i] = d(), e.Lr[i] = d();
    e.Dr[i] = static_cast<float>(d()), e.auxr[i] = static_cast<float>(d());
    e.Lnw[i] = d(), e.MW[i] = d(), e.GF[i] = d(), e.ion[i] = d();
    e.slip[i] = u();
    e.sliptime[i] = nvxlib_time{1600000000 + k * 10 + i, 0.25};
    e.lam[i] = d(), e.freq[i] = d(), e.lamnw[i] = d(), e.mwc[i] = d(), e.gfc[i] = d();
    e.ionr[i] = d(), e.nwion[i] = d(), e.snrr[i] = u(), e.dsnr[i] = static_cast<int16_t>(u());
    e.vfac[i] = d(), e.slotq[i] = static_cast<float>(d()), e.epnoise[i] = static_cast<float>(d());
    e.lockn[i] = u(), e.code[i] = u(), e.dGF[i] = d(), e.gfchg[i] = u();
    e.cres[i] = static_cast<float>(d()), e.pnoise[i] = static_cast<float>(d());
    e.dres[i] = static_cast<float>(d()), e.dchg[i] = static_cast<float>(d());
  }
  // The combined values are set for slots 0 to 2, and expect_restored looks at the same three;
  // with nt = 4 the fourth slot is neither set nor compared.
  for (int i = 0; i < 3; ++i) {
    e.Lif[i] = d(), e.Pif[i] = d(), e.lamif[i] = d(), e.ifr[i] = d(), e.ifc1[i] = d(), e.ifc2[i] = d();
    e.e[i] = d(), e.rs[i] = d();
  }
  // Starting at 300 makes the marks need two bytes: cut to one, 300 would read back as 44. The
  // fifth mark has no phase slot and is expected back as 0.
  for (int i = 0; i < 5; ++i) e.pmark[i] = static_cast<uint16_t>(300 + i + k);
  // 0.7, 0.6 and 2.1 have no exact float form, so the narrowing of the angles in the block becomes
  // visible in the comparison.
  e.rho = d(), e.elr = 0.7, e.elb = 0.6, e.azr = 2.1;
  e.flags = 0x1F1F, e.gfflags = u(), e.ifflags = 0x0707, e.mwflags = u(), e.nwflags = u(), e.hemi = u();
  e.mapw = d(), e.ncode = u(), e.nphase = u(), e.rr = d(), e.trop = d(), e.onephase = u();
  e.dist = d(), e.ddflags = 0x0303, e.ddgf = u(), e.ddif = 0x0101, e.ddmw = u(), e.ddnw = u();
}

// Clears the fit, then numbers its reals from 0.375 in steps of 0.25, which stay exact in binary.
// The strides d come out as 3, 2, 1, so a mix-up between axes is noticed.
inline void fill_track(trackparam &t) {
  memset(&t, 0, sizeof t);
  double v = 0.125;
  for (int m = 0; m < 3; ++m) {
    for (int a = 0; a < 3; ++a) {
      t.fittime[m][a] = nvxlib_time{1700000000 + 3 * m + a, 0.5};
      t.rms[m][a] = v += 0.25, t.base[m][a] = v += 0.25, t.sum[m][a] = v += 0.25;
      t.valid[m][a] = 1;
    }
    for (int j = 0; j < 9; ++j) t.coef[m][j] = v += 0.25;
    t.d[m] = static_cast<uint8_t>(3 - m);
  }
  for (int a = 0; a < 3; ++a) {
    t.last[a] = v += 0.25, t.mean[a] = v += 0.25, t.origin[a] = v += 0.25;
    t.lastvalid[a] = 1, t.isstatic[a] = 1;
  }
  // Set although the block leaves it out; expect_restored does not compare it.
  t.meantime = nvxlib_time{1700000100, 0.0};
  t.fitted = 1;
}

// A fast state whose time-differenced filter holds n entries of capacities np, nc, nt.
struct Filter {
  // Held on the heap, which keeps the record off the stack when a test builds several filters at
  // once.
  std::unique_ptr<RTKFast> fast = std::make_unique<RTKFast>();
  trackparam track{};
  FtrFixInfo &tdf() { return fast->tdf; }
  ddobs &dd() { return fast->tdf.dd; }
  // Neither encode nor ctx hands this extension over, yet its dcov must survive the round trip.
  // Keep passing the tdf that sits inside its RTKFast, not a detached copy.
  TdfFilterExt &ext() { return fast->tdfext; }
  // Points into this Filter, so the context must not outlive it. Each call starts with a zero
  // last-taken time, which forgets the epochs of blocks played back through an earlier context.
  pb_block_ctx ctx() { return pb_block_ctx{&fast->tdf, &track, 0, nullptr, {0, 0.0}}; }
};

inline void fill_filter(Filter &f, int n, int np, int nc, int nt, nvxlib_time t) {
  ddobs &d = f.dd();
  double v = 7.5;
  for (int i = 0; i < n; ++i) fill_entry(d.sd[i], i, np, nc, nt);
  d.n = n;
  for (int a = 0; a < 3; ++a) {
    d.rr[a] = v += 1, d.xins[a] = v += 1, d.vins[a] = v += 1, d.xprior[a] = v += 1, d.rb[a] = v += 1;
    d.tdf.dx[a] = v += 1;
  }
  // The three epochs differ on purpose: for t = 1640000000.25 the base epoch is 1639999999.5 and
  // the TDF time 1639999995.0, so a block header stamped from the wrong one is caught.
  d.time = t;
  d.timeb = nvxlib_time{t.time - 1, 0.5};
  d.insok = 1, d.insstat = 2, d.priorkind = 3;
  for (int i = 0; i < 4; ++i) d.hdra[i] = v += 1, d.hdrb[i] = v += 1;
  for (int i = 0; i < NVX_DD_MAXSAT; ++i) {
    d.ddflags[i] = static_cast<uint16_t>(0x0100 + i), d.ddgf[i] = static_cast<uint8_t>(1 + i);
    d.ddif[i] = static_cast<uint16_t>(0x0200 + i), d.ddmw[i] = static_cast<uint8_t>(2 + i);
    d.ddnw[i] = static_cast<uint8_t>(3 + i);
  }
  // The indices are 1 to 4 whatever n is, and playback accepts them even for an empty set. The
  // satellite numbers stay below 256 because the block keeps one byte of each.
  for (int g = 0; g < 4; ++g) d.refidx[g] = g + 1, d.refsat[g] = 10 + g, d.refsatno[g] = 20 + g;
  d.tdfok = 1, d.diststat = 2;
  d.tdf.tdftime = nvxlib_time{t.time - 5, 0.0};
  for (int i = 0; i < 9; ++i) d.tdf.dQ[i] = v += 1, f.ext().dcov[i] = v += 1;
  d.tdf.rms = v += 1, d.tdf.tt = v += 1, d.tdf.stat = 1, d.tdf.ns = 9, d.tdf.val[2] = v += 1;
  fill_track(f.track);
}

inline std::vector<uint8_t> encode(Filter &f) {
  std::vector<uint8_t> b(NVX_INNERBUFF_SIZE);
  const int n = Encode_TDFFilter(b.data(), static_cast<int>(b.size()), &f.tdf(), &f.track);
  // A refusal returns 0 or -1; both become an empty vector here, since -1 passed to resize would
  // turn into a huge size.
  b.resize(n > 0 ? n : 0);
  return b;
}

// A fresh filter restored from the block of `src` holds what the block carries and the
// initialised values elsewhere; re-encoding it gives the same block.
inline void expect_restored(Filter &src, Filter &dst) {
  const ddobs &a = src.dd(), &r = dst.dd();
  // A mismatch leaves this function but not the caller, which is why the replay loops test
  // HasFailure() after each set.
  ASSERT_EQ(r.n, a.n);
  // The block carries a time as one double of seconds. Near 1.6e9 its spacing is about 2.4e-7 s,
  // so measured epochs may come back rounded; the expected time takes the same route.
  auto rt = [](nvxlib_time t) { return double2time(time2double(t)); };
  auto same_time = [](nvxlib_time x, nvxlib_time y) { return x.time == y.time && x.sec == y.sec; };
  for (int i = 0; i < a.n; ++i) {
    const sdobs &s = a.sd[i], &d = r.sd[i];
    const int np = s.nfmax, nc = s.nnwmax, nt = s.nifmax;
    SCOPED_TRACE(i);
    EXPECT_EQ(d.prn, s.prn);
    EXPECT_EQ(d.sys, s.sys);
    EXPECT_EQ(d.sat, s.sat & 0xFF);
    EXPECT_EQ(0, memcmp(d.fslot, s.fslot, sizeof d.fslot));
    EXPECT_EQ(0, memcmp(d.nwslot, s.nwslot, sizeof d.nwslot));
    EXPECT_EQ(0, memcmp(d.ifslot, s.ifslot, sizeof d.ifslot));
    EXPECT_EQ(d.nfmax, np);
    EXPECT_EQ(d.nnwmax, nc);
    EXPECT_EQ(d.nifmax, nt);
    // Used-slot counts recomputed from the maps.
    EXPECT_EQ(d.nf, std::count_if(s.fslot, s.fslot + 5, [](int16_t x) { return x >= 0; }));
    EXPECT_EQ(d.nnw, std::count_if(s.nwslot, s.nwslot + 5, [](int16_t x) { return x >= 0; }));
    EXPECT_EQ(d.nif, std::count_if(s.ifslot, s.ifslot + 4, [](int16_t x) { return x >= 0; }));
    for (int k = 0; k < 4; ++k) {
      // p and c tell whether slot k lies below the source's capacity. Above it the expected value
      // is the initialised zero, even where the source holds something else.
      const bool p = k < np, c = k < nc;
      EXPECT_EQ(d.L[k], p ? s.L[k] : 0.0);
      EXPECT_EQ(d.amb0[k], p ? s.amb0[k] : 0.0);
      EXPECT_EQ(d.P[k], p ? s.P[k] : 0.0);
      EXPECT_EQ(d.lam[k], p ? s.lam[k] : 0.0);
      EXPECT_EQ(d.freq[k], p ? s.freq[k] : 0.0);
      EXPECT_EQ(d.vfac[k], p ? s.vfac[k] : 0.0);
      EXPECT_EQ(d.snrr[k], p ? s.snrr[k] : 0);
      EXPECT_EQ(d.slip[k], p ? s.slip[k] : 0);
      EXPECT_EQ(d.lockn[k], p ? s.lockn[k] : 0);
      EXPECT_EQ(d.cres[k], p ? s.cres[k] : 0.0f);
      EXPECT_EQ(d.dres[k], p ? s.dres[k] : 0.0f);
      EXPECT_EQ(d.pmark[k], p ? s.pmark[k] : 0);
      EXPECT_TRUE(same_time(d.sliptime[k], p ? rt(s.sliptime[k]) : nvxlib_time{0, 0.0}));
      EXPECT_EQ(d.Lnw[k], c ? s.Lnw[k] : 0.0);
      EXPECT_EQ(d.ion[k], c ? s.ion[k] : 0.0);
      EXPECT_EQ(d.dGF[k], c ? s.dGF[k] : 0.0);
      EXPECT_EQ(d.gfchg[k], c ? s.gfchg[k] : 0);
      EXPECT_EQ(d.nwion[k], c ? s.nwion[k] : 0.0);
      // Not carried: as initialised.
      EXPECT_EQ(d.Lr[k], 0.0);
      EXPECT_EQ(d.Dr[k], 0.0f);
      EXPECT_EQ(d.auxr[k], 0.0f);
      EXPECT_EQ(d.slotq[k], 0.0f);
      EXPECT_EQ(d.epnoise[k], 0.0f);
      EXPECT_EQ(d.dsnr[k], 0);
      EXPECT_EQ(d.code[k], 0);
      EXPECT_EQ(d.dchg[k], 0.0f);
    }
    EXPECT_EQ(d.pmark[4], 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(d.Lif[k], k < nt ? s.Lif[k] : 0.0);
      EXPECT_EQ(d.ifc2[k], k < nt ? s.ifc2[k] : 0.0);
      EXPECT_EQ(d.e[k], s.e[k]);
      EXPECT_EQ(d.rs[k], s.rs[k]);
    }
    // Entry 0 of fill_filter gives 63.75 + 65.75 = 129.5. As dist comes back as 0, writing the
    // restored entry forms the same sum again, which the re-encoding check at the end needs.
    EXPECT_EQ(d.rho, s.rho + s.dist);  // the whole range term: distance change folded in
    // Angles travel as floats, so the source value is narrowed the same way before an exact
    // comparison.
    EXPECT_EQ(d.elr, static_cast<double>(static_cast<float>(s.elr)));
    EXPECT_EQ(d.azr, static_cast<double>(static_cast<float>(s.azr)));
    EXPECT_EQ(d.flags, s.flags);
    EXPECT_EQ(d.ifflags, s.ifflags);
    EXPECT_EQ(d.hemi, s.hemi);
    EXPECT_EQ(d.mapw, s.mapw);
    EXPECT_EQ(d.rr, s.rr);
    EXPECT_EQ(d.trop, s.trop);
    EXPECT_EQ(d.onephase, s.onephase);
    EXPECT_EQ(d.dist, 0.0);
    EXPECT_EQ(d.ddflags, 0);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.rr[k], a.rr[k]);
    EXPECT_EQ(r.rb[k], a.rb[k]);
    EXPECT_EQ(r.tdf.dx[k], a.tdf.dx[k]);
  }
  EXPECT_TRUE(same_time(r.time, rt(a.time)));
  EXPECT_TRUE(same_time(r.timeb, rt(a.timeb)));
  EXPECT_TRUE(same_time(r.tdf.tdftime, rt(a.tdf.tdftime)));
  EXPECT_EQ(0, memcmp(r.hdra, a.hdra, sizeof r.hdra));
  EXPECT_EQ(0, memcmp(r.hdrb, a.hdrb, sizeof r.hdrb));
  EXPECT_EQ(0, memcmp(r.ddflags, a.ddflags, sizeof r.ddflags));
  EXPECT_EQ(0, memcmp(r.ddif, a.ddif, sizeof r.ddif));
  EXPECT_EQ(0, memcmp(r.ddnw, a.ddnw, sizeof r.ddnw));
  // Indices travel in full width, so the -1 of an absent reference survives; the two satellite
  // numbers below are cut to their low byte.
  EXPECT_EQ(0, memcmp(r.refidx, a.refidx, sizeof r.refidx));
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(r.refsat[g], a.refsat[g] & 0xFF);
    EXPECT_EQ(r.refsatno[g], a.refsatno[g] & 0xFF);
  }
  EXPECT_EQ(0, memcmp(r.tdf.dQ, a.tdf.dQ, sizeof r.tdf.dQ));
  EXPECT_EQ(r.tdf.rms, a.tdf.rms);
  EXPECT_EQ(r.tdf.tt, a.tdf.tt);
  EXPECT_EQ(r.tdf.stat, a.tdf.stat);
  EXPECT_EQ(r.tdf.ns, a.tdf.ns & 0xFF);
  EXPECT_EQ(r.tdf.val[2], a.tdf.val[2]);
  EXPECT_EQ(r.tdfok, a.tdfok);
  EXPECT_EQ(r.diststat, a.diststat);
  EXPECT_EQ(0, memcmp(dst.ext().dcov, src.ext().dcov, sizeof src.ext().dcov));
  // Track fit: every member but the mean time.
  const trackparam &p = src.track, &q = dst.track;
  for (int m = 0; m < 3; ++m) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_TRUE(same_time(q.fittime[m][x], rt(p.fittime[m][x])));
      EXPECT_EQ(q.rms[m][x], p.rms[m][x]);
      EXPECT_EQ(q.base[m][x], p.base[m][x]);
      EXPECT_EQ(q.sum[m][x], p.sum[m][x]);
      EXPECT_EQ(q.valid[m][x], p.valid[m][x]);
    }
    EXPECT_EQ(0, memcmp(q.coef[m], p.coef[m], sizeof q.coef[m]));
    EXPECT_EQ(q.d[m], p.d[m]);
  }
  EXPECT_EQ(0, memcmp(q.last, p.last, sizeof q.last));
  EXPECT_EQ(0, memcmp(q.mean, p.mean, sizeof q.mean));
  EXPECT_EQ(0, memcmp(q.origin, p.origin, sizeof q.origin));
  EXPECT_EQ(0, memcmp(q.lastvalid, p.lastvalid, 3));
  EXPECT_EQ(0, memcmp(q.isstatic, p.isstatic, 3));
  EXPECT_EQ(q.fitted, p.fitted);
  // Also covers carried members with no check of their own, such as MW or GF. It works because the
  // losses happen once: narrowing a float or a byte a second time changes nothing.
  EXPECT_EQ(encode(dst), encode(src));
}

}  // namespace tdfblock_test
