// The fast epoch's double differences from the code-differential pairs.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/platform/wrappers.h"
#include "base/records/option_views.h"
#include "base/records/ssat_list.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/slips/sat_slip.h"
#include "estimation/track/track.h"
#include "fast/datum/datum_refresh.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"

namespace {

using orbilink::Scratch;

constexpr int kFastMaxDD = NVX_FAST_TDFNSAT;  // satellites of the fast double differences
constexpr uint8_t kDgps = 4;

void flag(prcstep *info, uint32_t bit) {
  if (info) info->flags |= bit;
}

bool psr_ready(const OnePseuResult &r) {
  return r.obs && r.rs && r.dts && r.exclude && r.pair_a && r.pair_b && r.pair_c;
}

// The satellite status list's slip byte of each stored frequency of every entry.
void slips_from_status(Ssatlist *list, ddobs &dd) {
  const int n = std::clamp(dd.n, 0, NVX_DD_MAXSAT);
  for (int i = 0; i < n; ++i) {
    sdobs &e = dd.sd[i];
    const int k = idxssat(list, e.sat, "getddobscsfromssat");
    if (k < 0) continue;
    const ssat *s = getssat(list, k, "getddobscsfromssat");
    if (!s) continue;
    for (int f = 0; f < 5; ++f) {
      const int slot = e.fslot[f];
      if (slot < 0 || slot >= static_cast<int>(sizeof e.slip)) continue;
      e.slip[slot] = s->slip_sd[f];
    }
  }
}

}  // namespace

extern "C" int GetDDObsFast(RTKFast *fast, const navt *nav, ddobs *dd, prcstep *info) {
  if (!fast || !dd) return 0;
  OnePseuResult &r = fast->psr;
  // 1. Pairs and the code-differential status.
  if (r.npair < 1) {
    flag(info, NVX_FASTF_NOPAIR);
    return 0;
  }
  if (r.sol.stat != kDgps) {
    flag(info, NVX_FASTF_NOTDGPS);
    return 0;
  }
  // Cleared before the time-differenced block: the entries the set held (those beyond are read by
  // no one) and the header.
  memset(static_cast<void *>(dd->sd), 0, sizeof(sdobs) * static_cast<size_t>(orbilink::filter::entries(*dd)));
  memset(reinterpret_cast<char *>(dd) + offsetof(ddobs, rr), 0, offsetof(ddobs, tdf) - offsetof(ddobs, rr));
  const int n = std::min({r.npair, r.nmax, NVX_SD_MAXREC});
  if (!psr_ready(r) || !nav) {
    flag(info, NVX_FASTF_NODD);
    return 0;
  }
  // 2. Work records of the epoch. The single differences are not cleared here: the former
  // clears each record before it fills it, and the set reads only the records it formed.
  Scratch<sdobs> sd = Scratch<sdobs>::fast_or_general(static_cast<uint64_t>(n));
  Scratch<sdhdr> hdr = Scratch<sdhdr>::fast_or_general(1);
  if (!sd || !hdr) {
    flag(info, NVX_FASTF_NODD);
    return 0;
  }
  memset(hdr.get(), 0, sizeof(sdhdr));

  // 3. Slip information, linearisation position, single and double differences. Without a
  // state index map every rover mode but 2 (the given position) linearises at the code solution.
  getcsinfo_ee_fs_dd(&fast->ssatlist, r.obs, r.pair_a, r.pair_b, r.pair_c, n);
  getlinearcoor(&fast->opt, &r.sol, nullptr, fast->datum.cov, fast->datum.pos, 0, fast->lincoor, nullptr);
  cmnopt cv{};
  getcmnoptfromrtkfast(fast, &cv);
  // The fast state's per-satellite flags are its options' override bytes (1 exclude, 2 force
  // use), which satexclude reads with both meanings inside the former; as plain exclusion bytes
  // they would also drop the forced satellites.
  sdopt_view sv{cv.opt, cv.ssatlist, cv.rb, nullptr};
  int ok = formsdobs(&sv, fast->lincoor, r.obs, r.pair_c, n, r.pair_a, r.pair_b, nav, r.rs, r.dts, r.exclude,
                     hdr.get(), sd.get(), nullptr);
  cmnfddopt fv{};
  getcmnfddoptfromrtkfast(fast, &fv, kFastMaxDD);
  ddopt_view dv{fv.opt, fv.ssatlist, nullptr, 0, fv.refsat, &r.sol.infsol, fast->obs_interval, kFastMaxDD};
  if (ok) ok = formddobs(&dv, dd, hdr.get(), sd.get(), nullptr);

  // 4. Distances at the linearisation position.
  udddist(dd, fast->lincoor, r.sol.stat);

  // 5. Slip bytes of the status list.
  if (ok && dd->n > 0) {
    slips_from_status(&fast->ssatlist, *dd);
    return dd->n;
  }
  flag(info, NVX_FASTF_NODD);
  return 0;
}
