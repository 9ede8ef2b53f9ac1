// DGNSS correction table, VRS integrity block conversion and copy.
#include "base/records/corrections.h"
#include "base/records/vrs_roles.hpp"
#include "base/time/time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Gives the codec time lying s seconds after the start of GPS week 2300. The two time types are
// separate structures, so whole seconds and fraction are handed over one by one.
mqcodec_time ct(double s) {
  mqcodec_time t;
  const nvxlib_time e = timeadd(nvxlib_gpst2time(2300, 0.0), s);
  t.time = e.time;
  t.sec = e.sec;
  return t;
}

// Keeps the table on the heap and zeroes it, so each satellite's count n[] starts at 0 before the
// first send. The destructor deletes the raw pointer, so a Table must not be copied.
struct Table {
  nvxlib_dgnsscorrdata *d;
  Table() : d(new nvxlib_dgnsscorrdata) { std::memset(d, 0, sizeof *d); }
  ~Table() { delete d; }
};

// One GPS correction of PRN 5 at time t with issue of data iod.
void send(nvxlib_dgnsscorrdata *d, double t, int iod, double prc) {
  mqcodec_dgnss_sat s{};
  s.prn = 5;
  s.diod = iod;
  s.dprc = prc;
  s.drrc = 0.5f;
  s.dval = 3;
  s.dflag = 1;
  mqcodec_dgnss_item item{};
  item.sysid = 1;
  item.time = ct(t);
  item.nsat = 1;
  item.sats = &s;
  // The message only points at the locals item and s. The tests read the table after send has
  // returned, so the conversion has to store values and not these addresses.
  mqcodec_dgnss msg{1, &item};
  ASSERT_EQ(nvxlib_convert_dgnsscorrdata(&msg, d), 1);
}

TEST(DgnssCorr, NewestFirstAndSlotReuse) {
  Table t;
  // Satellite numbers start at 1 and the table's rows at 0, hence the minus one.
  const int s = satno(NVX_SYS_GPS, 5) - 1;
  // k serves as time and correction, and 10 + k as issue of data, so a value tells which send it
  // came from: entry 0 ends up with 5.0 and entry 4 with 1.0.
  for (int k = 1; k <= 5; ++k) send(t.d, k, 10 + k, k);
  EXPECT_EQ(t.d->n[s], 5);
  EXPECT_EQ(t.d->corr[s][0].dprc, 5.0);
  EXPECT_EQ(t.d->corr[s][4].dprc, 1.0);
  send(t.d, 6, 16, 6.0);  // newer than all: the oldest goes
  EXPECT_EQ(t.d->n[s], 5);
  EXPECT_EQ(t.d->corr[s][0].dprc, 6.0);
  EXPECT_EQ(t.d->corr[s][4].dprc, 2.0);
  EXPECT_EQ(t.d->corr[s][0].drrc, 0.5f);
  EXPECT_EQ(t.d->corr[s][0].dflag, 1);
  send(t.d, 4, 14, 44.0);  // same time and issue of data: overwritten in place
  // The entries now hold times 6, 5, 4, 3, 2, so the record with time 4 and issue 14 is found at
  // index 2 and the count stays at 5.
  EXPECT_EQ(t.d->corr[s][2].dprc, 44.0);
  EXPECT_EQ(t.d->n[s], 5);
  // Unknown system ids and PRNs without a satellite number are skipped; nulls refused.
  mqcodec_dgnss_sat bad{};
  bad.prn = 99;
  mqcodec_dgnss_item item{};
  item.sysid = 1;
  item.time = ct(7);
  item.nsat = 1;
  item.sats = &bad;
  mqcodec_dgnss msg{1, &item};
  // A skipped record still gives 1, so the return value does not tell whether anything was stored.
  EXPECT_EQ(nvxlib_convert_dgnsscorrdata(&msg, t.d), 1);
  item.sysid = 9;
  bad.prn = 5;
  EXPECT_EQ(nvxlib_convert_dgnsscorrdata(&msg, t.d), 1);
  // The last message carried PRN 5 at time 7 with a correction of 0. Had it been accepted it would
  // now be the newest entry, so the remaining 6.0 shows that system id 9 was dropped.
  EXPECT_EQ(t.d->corr[s][0].dprc, 6.0);
  EXPECT_EQ(nvxlib_convert_dgnsscorrdata(nullptr, t.d), -1);
  EXPECT_EQ(nvxlib_convert_dgnsscorrdata(&msg, nullptr), -1);
  // Announces three items but has no array, which must be refused before the count is used for
  // reading.
  mqcodec_dgnss broken{3, nullptr};
  EXPECT_EQ(nvxlib_convert_dgnsscorrdata(&broken, t.d), -1);
}

// Owns the items that b.items points to. The pointer is taken once in the constructor, so the
// vector must not be resized and the block must not outlive or be copied away from its owner.
struct CodecBlock {
  std::vector<mqcodec_vrs_item> items;
  mqcodec_vrs_integrity b{};
  explicit CodecBlock(int n) : items(static_cast<size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      items[i] = mqcodec_vrs_item{};
      // GPS 1..32, Galileo 1..36, then BeiDou: every item names its own satellite.
      items[i].prn = i < 32 ? i + 1 : i < 68 ? i - 31 : i - 67;
      items[i].sysbit = i < 32 ? NVX_SYS_GPS : i < 68 ? NVX_SYS_GAL : NVX_SYS_CMP;
      items[i].time = ct(i);
      items[i].value = i;
      items[i].v[4] = 0.5 * i;
    }
    b.time = ct(100);
    b.nitem = n;
    b.items = items.data();
    b.s1 = 2.0;
    b.area[0] = 7.0;
  }
};

TEST(VrsIntegrity, ConvertKeepsFirstOfEachSatellite) {
  nvxlib_rtktc_opt opt{};
  opt.navsys = NVX_SYS_GPS | NVX_SYS_GAL;
  CodecBlock cb(4);
  cb.items[2].prn = cb.items[0].prn;  // GPS PRN 1 twice
  cb.items[3].prn = 0;
  NvxlibVrsIntegrity b;
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&b, 71), 0);
  EXPECT_EQ(b.scale[3], 1.0);
  ASSERT_EQ(NvxlibVrsIntegrityConvert(&opt, &cb.b, &b), 0);
  ASSERT_EQ(b.n, 2);
  // The item's value is its original index, so 0 proves that the first PRN 1 was kept and not its
  // repeat at index 2. Index 3 is dropped because PRN 0 names no satellite, leaving two of four.
  EXPECT_EQ(orbilink::vrs_item_count(b.items[0]), 0);
  EXPECT_EQ(b.items[0].sat, satno(NVX_SYS_GPS, 1));
  EXPECT_EQ(b.items[1].prn, 2);
  EXPECT_EQ(orbilink::vrs_reference_sigma(b), 2.0);
  EXPECT_EQ(b.tail_area, 7.0);
  opt.navsys = NVX_SYS_GAL;
  // With GPS switched off none of the four items qualifies. The conversion still succeeds, and the
  // count falls from 2 to 0 because each call starts the list again.
  ASSERT_EQ(NvxlibVrsIntegrityConvert(&opt, &cb.b, &b), 0);
  EXPECT_EQ(b.n, 0);
  EXPECT_EQ(NvxlibVrsIntegrityConvert(nullptr, &cb.b, &b), -1);
  EXPECT_EQ(NvxlibVrsIntegrityFree(&b), 0);
  EXPECT_EQ(NvxlibVrsIntegrityMalloc(&b, 0), -1);
  EXPECT_EQ(NvxlibVrsIntegrityMalloc(nullptr, 3), -1);
  EXPECT_EQ(NvxlibVrsIntegrityFree(nullptr), -1);
}

TEST(VrsIntegrity, CapacityAndCopy) {
  nvxlib_rtktc_opt opt{};
  opt.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_CMP;
  CodecBlock cb(80);
  NvxlibVrsIntegrity b, small, copy;
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&b, 71), 0);
  ASSERT_EQ(NvxlibVrsIntegrityConvert(&opt, &cb.b, &b), 0);
  EXPECT_EQ(b.n, 71);  // the first 71 of 80 accepted items
  EXPECT_EQ(orbilink::vrs_item_count(b.items[70]), 70);
  EXPECT_EQ(b.items[70].sat, satno(NVX_SYS_CMP, 3));
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&small, 10), 0);
  ASSERT_EQ(NvxlibVrsIntegrityConvert(&opt, &cb.b, &small), 0);
  EXPECT_EQ(small.n, 10);
  EXPECT_EQ(orbilink::vrs_item_count(small.items[9]), 9);
  small.hdr2 = 42;
  small.scale[1] = 3.0;
  // The destination has room for 5 while the source holds 10, so the copy has to enlarge it; nmax
  // changes to 10 accordingly.
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&copy, 5), 0);
  ASSERT_EQ(NvxlibVrsIntegrityCopy(&small, &copy), 0);
  EXPECT_EQ(copy.nmax, 10);
  EXPECT_EQ(copy.n, 10);
  EXPECT_EQ(copy.hdr2, 42u);
  EXPECT_EQ(copy.scale[1], 3.0);
  EXPECT_EQ(orbilink::vrs_item_error(copy.items[9]), 4.5);
  EXPECT_EQ(NvxlibVrsIntegrityCopy(&small, nullptr), -1);
  NvxlibVrsIntegrityFree(&b);
  NvxlibVrsIntegrityFree(&small);
  NvxlibVrsIntegrityFree(&copy);
}

TEST(IntegrityLookup, AgeLimit) {
  auto at = [](double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); };
  NvxlibVrsIntegrity b;
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&b, 4), 0);
  b.n = 2;
  b.items[0].sat = 5;
  b.items[0].time = at(0);
  b.items[1].sat = 9;
  b.items[1].time = at(0);
  // The result is the index of the satellite in items, here 1 for satellite 9. An age of exactly
  // 60 s is still accepted, 61 s is not.
  EXPECT_EQ(search_intergrity_info(at(60), 9, &b), 1);
  EXPECT_EQ(search_intergrity_info(at(61), 9, &b), -1);
  EXPECT_EQ(search_intergrity_info(at(0), 11, &b), -1);
  NvxlibVrsIntegrityFree(&b);
  EXPECT_EQ(search_intergrity_info(at(0), 5, &b), -1);
}

}  // namespace
