// Speed of the differencing of one RTK epoch: common satellites, single differences and the
// double-difference set with its references, 30 satellites on two frequencies.
#include <benchmark/benchmark.h>

#include "tests/rtk/differencing/diff_fixture.h"

namespace {

void BM_RtkDifferencing30x2(benchmark::State &state) {
  rtkdiff_test::Epoch ep;
  ep.build(rtkdiff_test::thirty_sats());
  ep.continuous(50);
  static ddobs dd;
  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  for (auto _ : state) {
    selsat_ee(&ep.ssats, ep.obs.data(), 30, 30, &ep.opt, sat, iu, ib, &ep.nav);
    ep.form_sd();
    ddopt_view v = ep.ddview();
    benchmark::DoNotOptimize(formddobs(&v, &dd, &ep.hdr, ep.sd.data(), nullptr));
  }
}
BENCHMARK(BM_RtkDifferencing30x2);

}  // namespace
