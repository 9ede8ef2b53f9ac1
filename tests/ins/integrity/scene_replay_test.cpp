// The scene model on real epochs: the bundled 5.4 km rover (a geodetic receiver under open sky on
// a surveyed point, then five laps) through the RTK controller in the server's order; each final
// solution, with its satellite list and single-point residuals, goes to the scene classifier.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "control/rtktc/rtktc_replay.h"
#include "ins/integrity/hmm_detail.hpp"
#include "ins/integrity/integrity.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;

TEST(SceneReplay, ClassesOfTheFiveKilometreRover) {
  const auto &base = cssr_pairs::kBase;
  const auto &point = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  rtktc_replay::Run ctl(nav.ephs, base, o, nav.gephs);
  // One model per process: start its prior and counter as at load, and put them back after.
  double prior[5];
  memcpy(prior, orbilink::scene::process_prior(), sizeof prior);
  const int counter = *orbilink::scene::process_counter();
  for (int j = 0; j < 5; ++j) orbilink::scene::process_prior()[j] = 0.2;
  *orbilink::scene::process_counter() = 0;
  integrity_monitor *im = nvxlib_get_im_ifx()->create();
  inscfg c{};
  nvxlib_get_im_ifx()->set_inscfg(im, &c);
  rtktc_replay::Result r;
  int hist[6] = {}, classified = 0, by_status[7] = {}, fixed_class5 = 0, other_class4 = 0;
  double cn0 = 0.0, nsat = 0.0, hmean = 0.0;
  for (RawEpoch &e : re) {
    auto it = bidx.find(static_cast<long long>(llround(e.time.time + e.time.sec)));
    ctl.epoch(e, it == bidx.end() ? nullptr : &be[it->second], point, &r);
    const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
    if (!s || !s->solstatus || s->solstatus->quality == 0) continue;
    ASSERT_EQ(nvxlib_im_sc_gnss_func(im, s), 0);
    if (im->stat->nres == 0) continue;
    ++classified;
    ++hist[im->work->scene];
    if (s->solstatus->quality == 4) fixed_class5 += im->work->scene == 5;
    else other_class4 += im->work->scene == 4;
    ++by_status[s->solstatus->quality < 7 ? s->solstatus->quality : 0];
    cn0 += im->stat->cn0_mean / 4.0;
    nsat += im->stat->nsat;
    hmean += im->stat->h_mean;
  }
  nvxlib_get_im_ifx()->release(im);
  memcpy(orbilink::scene::process_prior(), prior, sizeof prior);
  *orbilink::scene::process_counter() = counter;
  ASSERT_GT(classified, 0);
  printf("scene classes over %d epochs with single-point residuals (status 4: %d, 2: %d, 5: %d, 1: %d): class 1 %d, "
         "2 %d, 3 %d, 4 %d, 5 %d; mean C/N0 %.1f dB-Hz, %.1f satellites listed, mean code residual %.2f m\n",
         classified, by_status[4], by_status[2], by_status[5], by_status[1], hist[1], hist[2], hist[3], hist[4], hist[5],
         cn0 / classified, nsat / classified, hmean / classified);
  // The built-in model expects some 25 satellites of four systems (C/N0 sum near 4000 in the
  // good classes); this rover lists 16 of three systems, so the C/N0 sum (about 2600) alone puts
  // every epoch in class 5. Good signals (42 dB-Hz) and small residuals do not outweigh it. The
  // status rules lift a float or code-differential epoch's class 5 to 4; no rule lifts a fixed
  // one, so the fixed epochs stay in class 5.
  EXPECT_EQ(hist[0], 0);
  EXPECT_GT(by_status[4], 0);
  EXPECT_EQ(fixed_class5, by_status[4]);
  EXPECT_EQ(other_class4, classified - by_status[4]);
}

}  // namespace
