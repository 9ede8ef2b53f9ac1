// Synthetic filters for the time-differenced filter block: every member of the datum set,
// its entries, the track fit and the datum covariance set to distinct non-zero values; CRCs
// are checked with the CRC-32 written out bit by bit in the NovAtel-framed tests.
#pragma once

#include <string.h>

#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "control/blocks/tdf_block.h"
#include "fast/records/fast_records.h"
#include "tests/codec/binary/novatel/novatel_test_util.h"

namespace tdfblock_test {

using novtest::crc32_bits;

// Sets every member of an entry (capacities np, nc, nt) to non-zero values derived from k.
inline void fill_entry(sdobs &e, int k, int np, int nc, int nt) {
  nvxlib_init_empty_sdobs(&e);
  double v = 1.25 + 100.0 * k;
  auto d = [&v]() { return v += 0.5; };
  uint8_t b = static_cast<uint8_t>(1 + k);
  auto u = [&b]() { return b = static_cast<uint8_t>(b % 250 + 1); };
  e.prn = u();
  e.sys = 8;
  e.sat = static_cast<int16_t>(1 + k % 170);
  e.nf = 3;
  e.nnw = 2;
  e.nif = 1;
  e.nfmax = static_cast<uint8_t>(np);
  e.nnwmax = static_cast<uint8_t>(nc);
  e.nifmax = static_cast<uint8_t>(nt);
  for (int i = 0; i < 5; ++i) e.fslot[i] = static_cast<int16_t>(i < np ? i : -1);
  for (int i = 0; i < 5; ++i) e.nwslot[i] = static_cast<int16_t>(i < nc ? nc - 1 - i : -1);
  for (int i = 0; i < 4; ++i) e.ifslot[i] = static_cast<int16_t>(i < nt ? i : -1);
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
  for (int i = 0; i < 3; ++i) {
    e.Lif[i] = d(), e.Pif[i] = d(), e.lamif[i] = d(), e.ifr[i] = d(), e.ifc1[i] = d(), e.ifc2[i] = d();
    e.e[i] = d(), e.rs[i] = d();
  }
  for (int i = 0; i < 5; ++i) e.pmark[i] = static_cast<uint16_t>(300 + i + k);
  e.rho = d(), e.elr = 0.7, e.elb = 0.6, e.azr = 2.1;
  e.flags = 0x1F1F, e.gfflags = u(), e.ifflags = 0x0707, e.mwflags = u(), e.nwflags = u(), e.hemi = u();
  e.mapw = d(), e.ncode = u(), e.nphase = u(), e.rr = d(), e.trop = d(), e.onephase = u();
  e.dist = d(), e.ddflags = 0x0303, e.ddgf = u(), e.ddif = 0x0101, e.ddmw = u(), e.ddnw = u();
}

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
  t.meantime = nvxlib_time{1700000100, 0.0};
  t.fitted = 1;
}

// A fast state whose time-differenced filter holds n entries of capacities np, nc, nt.
struct Filter {
  std::unique_ptr<RTKFast> fast = std::make_unique<RTKFast>();
  trackparam track{};
  FtrFixInfo &tdf() { return fast->tdf; }
  ddobs &dd() { return fast->tdf.dd; }
  TdfFilterExt &ext() { return fast->tdfext; }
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
  d.time = t;
  d.timeb = nvxlib_time{t.time - 1, 0.5};
  d.insok = 1, d.insstat = 2, d.priorkind = 3;
  for (int i = 0; i < 4; ++i) d.hdra[i] = v += 1, d.hdrb[i] = v += 1;
  for (int i = 0; i < NVX_DD_MAXSAT; ++i) {
    d.ddflags[i] = static_cast<uint16_t>(0x0100 + i), d.ddgf[i] = static_cast<uint8_t>(1 + i);
    d.ddif[i] = static_cast<uint16_t>(0x0200 + i), d.ddmw[i] = static_cast<uint8_t>(2 + i);
    d.ddnw[i] = static_cast<uint8_t>(3 + i);
  }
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
  b.resize(n > 0 ? n : 0);
  return b;
}

}  // namespace tdfblock_test
