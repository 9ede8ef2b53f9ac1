// Constructed wide-lane candidate sets for the acceptance-rule tests: a strong, screened
// candidate 0 and weak unscreened others, and a guard that restores the default rule switches.
#pragma once

#include <string.h>

#include <vector>

#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/validation/fix_model.h"
#include "base/records/strategy.h"

namespace wl_cands {

// Restores the default switches when a test ends.
struct Switches {
  Switches() { SetVKTGnssUltimateStrategy(); }
  ~Switches() { SetVKTGnssUltimateStrategy(); }
  void set(int i, uint8_t v) { *orbilink::ar_switch_byte(i) = v; }
  // Only hand-tuned rule `rule` (1..10) on.
  void only_rule(int rule) {
    for (int r = 1; r <= 10; r++) set(30 + r, r == rule ? 1 : 0);
  }
};

// Nine candidates: candidate 0 strong and screened, the others weak and not screened.
struct Cands {
  ArContext ctx{}, comp{};
  ArCtrl ar{};
  uint8_t solar[8] = {};
  std::vector<ArCand> c;
  AlterInfo alt{};
  int32_t isel = -1;

  explicit Cands(int n = 9) : c(n) {
    ctx.armode = 2;
    ctx.ncand = static_cast<int16_t>(n);
    ctx.nsel = 12;
    ctx.psucc = 0.99f;
    ctx.ratio = 5.0f;
    ctx.ardop = 1.5f;
    ctx.hdop = 1.0f;
    ctx.vdop = 2.0f;
    ctx.edop = ctx.ndop = 0.7f;
    ctx.probsel = 0.99f;
    comp.armode = 1;
    comp.psucc = 0.99f;
    for (int i = 0; i < n; i++) {
      ArCand &k = c[i];
      const bool s = i == 0;
      k.fr10 = k.fr10b = k.fr25 = k.fr25b = k.fr25ng = k.fr25bng = k.fr10ng = k.fr10bng = s ? 1.0f : 0.5f;
      k.fr03 = s ? 1.0f : 0.3f;
      k.sir = s ? 1.0f : 0.5f;
      k.candratio = s ? 20.0f : 1.0f;
      k.msavgnw = s ? 0.3f : 3.0f;
      k.dfloat2b = s ? 0.1f : 2.0f;
      k.dfloat2a = s ? 0.05f : 0.5f;
      k.normpa2 = s ? 0.01f : 0.5f;
      k.normpa = s ? 0.01f : 0.5f;
      k.prob = s ? 0.99f : 0.05f;
      k.gfrms = 0.1f;
      k.gfmax = 0.2f;
      k.ion95 = 0.1f;
      k.rmscode = 0.3f;
      k.rmsph = k.rmsphw = 0.01f;
      k.ifsig = 0.01f;
      k.pairok = 1.0f;
      k.nfather = 3;
      k.fracok = 1.0f;
      k.nstrong = 20;
      k.nambc = 40;
      k.skyel = 1.0f;
      k.sigfrac = 1.0f;
      k.fixpos2[0] = 1000.0 + i;
      k.rough = s ? 1 : 0;
    }
    memcpy(ar.pos, c[0].fixpos2, sizeof ar.pos);
    ar.solarblk = solar;
  }
  int run() {
    InitAlterInfo(&alt);
    GetAlterinfo(&ctx, c.data(), &alt, 1);
    ctx.fixcode = 0;
    return ARManualFix(&ctx, &comp, &alt, c.data(), &isel, &ar);
  }
};

}  // namespace wl_cands
