// Speed of the periphery readers: an ANTEX excerpt read and searched, an ERP interpolation, a
// navigation file written and read back, and the bounded formatter used by the INS engine.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/files/antenna.h"
#include "base/files/erp.h"
#include "base/files/navfile.h"
#include "base/platform/platform.h"
#include "base/platform/wrappers.h"

namespace {

// The build must define the directory macro as a string literal, since it is joined to "/files/"
// at compile time.
const std::string kData = ORBILINK_TEST_DATA_DIR "/files/";

void BM_ReadAntexExcerpt(benchmark::State &state) {
  const std::string path = kData + "antenna_excerpt.atx";
  for (auto _ : state) {
    // A fresh set per pass, freed at the end of it, so the timing covers reading, searching and
    // releasing. The search result is consumed before the set is freed.
    pcvset set{};
    readpcv(path.c_str(), &set);
    benchmark::DoNotOptimize(searchpcv(0, "TRM59800.00 NONE", nvxlib_time{}, &set));
    nvxlib_free_pcvset(&set);
  }
}
BENCHMARK(BM_ReadAntexExcerpt);

void BM_GeterpInterpolation(benchmark::State &state) {
  erp set{};
  readerp((kData + "erp_excerpt.erp").c_str(), &set);
  double v[4];
  nvxlib_time t{946728013, 0.0};
  for (auto _ : state) {
    t.time += 60;
    // Sweeps two days in one-minute steps, 2880 of them, then starts over, so the queried times
    // stay in a fixed range however many iterations run.
    if (t.time > 946728013 + 2 * 86400) t.time = 946728013;
    benchmark::DoNotOptimize(geterp(&set, t, v));
  }
  nvxlib_free_erp(&set);
}
BENCHMARK(BM_GeterpInterpolation);

void BM_NavFileRoundTrip(benchmark::State &state) {
  navt nav{};
  // Room for 139 records, of which the loop below fills 60; n counts the used ones and must stay
  // within nmax.
  nav.eph = static_cast<eph *>(nvxlib_get_allocator()->calloc(139, sizeof(eph)));
  nav.nmax = 139;
  for (int i = 0; i < 60; ++i) {
    eph &e = nav.eph[nav.n++];
    e.sat = i + 1;
    e.ttr.time = e.toe.time = e.toc.time = 1709251200 + i;
    e.A = 26559710.0 + i;
    e.e = 0.01;
  }
  navt back{};
  back.eph = static_cast<eph *>(nvxlib_get_allocator()->calloc(139, sizeof(eph)));
  back.nmax = 139;
  const std::string path = "/tmp/orbilink_bench_nav.csv";
  for (auto _ : state) {
    savenav(path.c_str(), &nav);
    // Resets the count so that records from the previous pass are not carried into this read.
    back.n = 0;
    readnav(path.c_str(), &back);
  }
  remove(path.c_str());
  freenav(&nav, 0xff);
  freenav(&back, 0xff);
}
BENCHMARK(BM_NavFileRoundTrip);

void BM_SprintfAppend(benchmark::State &state) {
  char buf[512];
  for (auto _ : state) {
    int sum = 0;
    // Each field goes where the last one ended, with the remaining space as its limit. A field
    // takes 15 characters, so the third starts at offset 30 with 482 bytes left, and all twelve
    // use 180 of 512.
    for (int i = 0; i < 12; ++i)
      sum += nvxlib_sprintf(buf + sum, sizeof buf - static_cast<size_t>(sum), "%14.6f,", 1.5 * i);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SprintfAppend);

}  // namespace
