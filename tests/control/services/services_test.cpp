// Correction-service placeholder tables: no handle, add-data takes the record, nothing vetoes.
#include <gtest/gtest.h>

#include "control/services/services.h"

TEST(CorrectionServices, PlaceholdersAnswerConstants) {
  const nvxlib_zvsi_ifx *z = nvxlib_get_zvsi_ifx();
  const nvxlib_kolv_ifx *k = nvxlib_get_kolv_ifx();
  ASSERT_NE(z, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(z, nvxlib_get_zvsi_ifx());
  void *h = z->create();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(k->create(), nullptr);
  const uint8_t buf[3] = {1, 2, 3};
  EXPECT_EQ(z->adddata(h, buf, 3, NVX_ZVSI_KIND_RAW), 1);
  double ref[3] = {1, 2, 3};
  EXPECT_EQ(z->process(h, nullptr, nullptr, nullptr, nullptr, ref), 0);
  EXPECT_EQ(ref[0], 1.0);  // reference position left as it is
  sol s{};
  EXPECT_EQ(z->checksol(h, &s), 0);  // never vetoes a solution
  EXPECT_EQ(k->addssr(h, nullptr, buf, 3), 0);
  EXPECT_EQ(k->addfcb(h, buf), 0);
  EXPECT_EQ(k->addlatm(h, buf, 3), 0);
  EXPECT_EQ(k->process(h, nullptr, nullptr, nullptr, nullptr, ref), 0);
  EXPECT_EQ(z->release(&h), 0);
  EXPECT_EQ(k->release(&h), 0);
}
