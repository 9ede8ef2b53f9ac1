/*
 * Exercises the helpers that initialise, allocate, copy, merge and release observation lists,
 * codec epochs and filter records, including the inputs they must refuse. The fixture counts
 * allocated blocks and can make an allocation fail, and a block still live at teardown fails the
 * test, so whatever the library allocates has to be freed in the test body. make_list obtains its
 * array from the library, whereas CodecEpoch and Filter keep their storage in vectors and merely
 * lend pointers to the C structures; those pointers must not be given to the library's free
 * functions. Return codes differ: the codec epoch functions give 1 for success and 0 for nothing
 * to do, the others 0 for success and -1 for refusal.
 */
#include "base/records/obs.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/platform/platform.h"
#include "base/records/ftrinfo_roles.hpp"
#include "tests/tracking_allocator.h"

namespace {

// The general table tracks its blocks; fail_after(k) refuses the allocation after k successes.
class ObsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(table_.live(), 0) << "blocks left allocated"; }
  // With k = 0 the very next allocation is refused, with k = 2 the third one; -1 lifts the limit
  // again.
  void fail_after(int k) { table_.fail_after(k); }

 private:
  tracking_allocator::Table<> table_;
};

// Returns the list by value, which copies the pointer and not the records, so the caller becomes
// the owner and has to call nvxlib_free_obs. The loop writes n records without a check, so n must
// not exceed nmax. make_list(8, 7, 20) gives satellites 20 to 26 and one spare record.
obs make_list(int nmax, int n, int first_sat) {
  obs list{};
  EXPECT_EQ(nvxlib_malloc_obs(&list, nmax), 0);
  for (int i = 0; i < n; ++i) list.data[i].sat = static_cast<uint8_t>(first_sat + i);
  list.n = n;
  list.time = nvxlib_time{1000, 0.5};
  return list;
}

TEST_F(ObsTest, TimeInitAndCopyForms) {
  nvxlib_time a{123, 0.25}, b{9, 0.5};
  EXPECT_EQ(nvxlib_copy_time(&a, &b), 0);
  EXPECT_EQ(b.time, 123);
  // The source comes first in these calls, so this one writes b back into a; both hold 123 and
  // 0.25 from here until they are cleared.
  EXPECT_EQ(nvxlib_copy_time_to_rtk(&b, &a), 0);
  EXPECT_EQ(nvxlib_copy_time_from_rtk(&a, &b), 0);
  EXPECT_EQ(nvxlib_copy_time_rtk(&a, &b), 0);
  EXPECT_DOUBLE_EQ(b.sec, 0.25);
  EXPECT_EQ(nvxlib_init_time(&a), 0);
  EXPECT_EQ(nvxlib_init_time_rtk(&b), 0);
  EXPECT_EQ(a.time + b.time, 0);
  EXPECT_EQ(a.sec + b.sec, 0.0);
  EXPECT_EQ(nvxlib_init_time(nullptr), -1);
  EXPECT_EQ(nvxlib_copy_time(nullptr, &a), -1);
  EXPECT_EQ(nvxlib_copy_time_from_rtk(&a, nullptr), -1);
}

TEST_F(ObsTest, InitialisedRecordAndList) {
  obsd o;
  // Fills the record with a non-zero pattern, so a member that the initialiser forgets cannot pass
  // for 0 or -1.
  memset(&o, 0x77, sizeof o);
  ASSERT_EQ(nvxlib_init_obsd(&o), 0);
  EXPECT_EQ(o.maxsig, 4);
  EXPECT_EQ(o.nsig, 0);
  for (int16_t b : o.bandidx) EXPECT_EQ(b, -1);
  EXPECT_EQ(o.aux[3], 0.0f);
  EXPECT_EQ(o.sliptime[3].time, 0);
  EXPECT_EQ(nvxlib_init_obsd(nullptr), -1);

  obs list = make_list(5, 3, 1);
  list.data[1].nsig = 2;
  // Unlike freeing, this keeps the array but sets nmax to 0. The list then no longer knows its
  // capacity, though the five records are still allocated and must be released below.
  ASSERT_EQ(nvxlib_init_obs(&list), 0);
  EXPECT_EQ(list.n, 0);
  EXPECT_EQ(list.nmax, 0);
  ASSERT_NE(list.data, nullptr);  // the array stays
  EXPECT_EQ(list.data[1].nsig, 0);
  EXPECT_EQ(list.data[1].sat, 0);
  EXPECT_EQ(nvxlib_free_obs(&list), 0);
}

TEST_F(ObsTest, MallocAndFree) {
  obs list{};
  EXPECT_EQ(nvxlib_malloc_obs(&list, 0), -1);
  EXPECT_EQ(list.data, nullptr);
  EXPECT_EQ(nvxlib_malloc_obs(nullptr, 3), -1);
  ASSERT_EQ(nvxlib_malloc_obs(&list, 3), 0);
  EXPECT_EQ(list.nmax, 3);
  EXPECT_EQ(list.n, 0);
  // New records are initialised and not just zeroed: an unused band index is -1, since 0 would be
  // a valid index.
  EXPECT_EQ(list.data[2].bandidx[6], -1);
  EXPECT_EQ(nvxlib_free_obs(&list), 0);
  EXPECT_EQ(list.data, nullptr);

  // Counts without an array: freeing has nothing to release but must still reset both numbers.
  obs bare{};
  bare.n = 4;
  bare.nmax = 9;
  EXPECT_EQ(nvxlib_free_obs(&bare), 0);
  EXPECT_EQ(bare.n, 0);
  EXPECT_EQ(bare.nmax, 0);

  // When the allocation is refused the list stays empty with a null pointer, so the caller has
  // nothing to release.
  fail_after(0);
  EXPECT_EQ(nvxlib_malloc_obs(&list, 3), -1);
  EXPECT_EQ(list.data, nullptr);
  EXPECT_EQ(list.nmax, 0);
}

TEST_F(ObsTest, CopyModes) {
  obs empty{};
  obs target = make_list(4, 2, 10);
  // Copying an empty list in mode 0 also gives up the target's array, so target needs no further
  // release.
  ASSERT_EQ(nvxlib_copy_obs(&empty, &target, 0), 0);
  EXPECT_EQ(target.n, 0);
  EXPECT_EQ(target.nmax, 0);
  EXPECT_EQ(target.data, nullptr);

  obs src = make_list(8, 7, 20);
  obs big = make_list(10, 0, 0);
  // Mode 1 keeps the existing array when it is large enough. Ten records hold the seven copied, so
  // both the address and nmax = 10 must survive.
  obsd *const array = big.data;
  ASSERT_EQ(nvxlib_copy_obs(&src, &big, 1), 0);
  EXPECT_EQ(big.data, array);
  EXPECT_EQ(big.nmax, 10);
  EXPECT_EQ(big.n, 7);
  EXPECT_EQ(big.data[6].sat, 26);
  EXPECT_EQ(big.time.time, 1000);

  ASSERT_EQ(nvxlib_copy_obs(&src, &big, 0), 0);  // mode 0 rebuilds to exactly n
  EXPECT_EQ(big.nmax, 7);

  // Three records cannot take seven, so mode 1 has to allocate a new array here, sized to the
  // source's count of 7 and not to its capacity of 8.
  obs small = make_list(3, 0, 0);
  ASSERT_EQ(nvxlib_copy_obs(&src, &small, 1), 0);
  EXPECT_EQ(small.nmax, 7);
  EXPECT_EQ(small.data[0].sat, 20);

  obs fails = make_list(1, 0, 0);
  // The refused allocation costs the target its old record as well: it is left empty, with no
  // array, and not in its former state.
  fail_after(0);
  EXPECT_EQ(nvxlib_copy_obs(&src, &fails, 1), -1);
  EXPECT_EQ(fails.data, nullptr);
  EXPECT_EQ(fails.n, 0);
  fail_after(-1);

  // A source whose count exceeds its capacity is read only up to the capacity.
  src.n = 50;
  // Count 50 is cut to the capacity of 8. The target held 7 records, so it has to grow once more.
  ASSERT_EQ(nvxlib_copy_obs(&src, &small, 1), 0);
  EXPECT_EQ(small.n, 8);
  src.n = 7;

  EXPECT_EQ(nvxlib_copy_obs(nullptr, &small, 0), -1);
  // target and fails no longer have an array by now; freeing such a list is harmless.
  for (obs *l : {&src, &big, &small, &fails, &target}) nvxlib_free_obs(l);
}

TEST_F(ObsTest, MergeIntoCallerArray) {
  obs rover = make_list(6, 5, 1), base = make_list(6, 4, 101);
  obsd out[16];
  // Satellite 0 marks an element that the merge has not written, which is how the checks find
  // where it stopped.
  for (obsd &o : out) o.sat = 0;

  // Five records go to 0 to 4 and four to 5 to 8, so element 9 is the first one left alone.
  ASSERT_EQ(nvxlib_merge_obsd_sim(&rover, &base, out, 16), 0);
  EXPECT_EQ(out[4].sat, 5);
  EXPECT_EQ(out[5].sat, 101);
  EXPECT_EQ(out[8].sat, 104);
  EXPECT_EQ(out[9].sat, 0);

  for (obsd &o : out) o.sat = 0;
  nvxlib_merge_obsd_sim(&rover, &base, out, 3);  // smaller than the first list
  EXPECT_EQ(out[2].sat, 3);
  EXPECT_EQ(out[3].sat, 0);

  for (obsd &o : out) o.sat = 0;
  nvxlib_merge_obsd_sim(&rover, &base, out, 7);  // room for two of the second list
  EXPECT_EQ(out[6].sat, 102);
  EXPECT_EQ(out[7].sat, 0);

  EXPECT_EQ(nvxlib_merge_obsd_sim(nullptr, &base, out, 7), -1);
  nvxlib_free_obs(&rover);
  nvxlib_free_obs(&base);
}

// A codec epoch as the codec lays it out: signal arrays of MQCODEC_OBS_NSIG entries.
struct CodecEpoch {
  nvxlib_gnss_obs epoch{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::vector<gnss_obs_per_sig>> sigs;
  // Each satellite gets its own full signal array, and epoch and satellites point into the
  // vectors. The vectors must therefore keep their size after construction.
  explicit CodecEpoch(int nsat) : sats(nsat), sigs(nsat, std::vector<gnss_obs_per_sig>(MQCODEC_OBS_NSIG)) {
    for (int i = 0; i < nsat; ++i) {
      sats[i] = gnss_obs_per_sat{};
      sats[i].sys = 1;
      sats[i].prn = static_cast<uint8_t>(i + 1);
      // Two signals are announced although eight are filled in, so a test can raise the count and
      // still find known values behind it.
      sats[i].nsig = 2;
      sats[i].sig_mask = 0x3;
      sats[i].source = 7;
      sats[i].sig = sigs[i].data();
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
        sigs[i][k] = gnss_obs_per_sig{};
        sigs[i][k].code = static_cast<uint8_t>(k + 1);
        // The value encodes its place: satellite index 2, signal index 7 gives 2.0e7 + 207.
        sigs[i][k].pr = 2.0e7 + i * 100 + k;
      }
    }
    epoch.time = mqcodec_time{1700000000, 0.25};
    epoch.flag = 3;
    epoch.nsat = static_cast<uint16_t>(nsat);
    epoch.sat = sats.data();
  }
};

TEST_F(ObsTest, CodecEpochAllocateAndFree) {
  nvxlib_gnss_obs e;
  // The garbage includes a non-null pointer and a non-zero count. The allocator must overwrite
  // them without trying to free them, even when zero satellites are requested.
  memset(&e, 0x11, sizeof e);
  EXPECT_EQ(nvxlib_malloc_nvxlib_gnss_obs(&e, 0), 0);
  EXPECT_EQ(e.nsat, 0);
  EXPECT_EQ(e.sat, nullptr);
  EXPECT_EQ(nvxlib_malloc_nvxlib_gnss_obs(nullptr, 3), 0);
  ASSERT_EQ(nvxlib_malloc_nvxlib_gnss_obs(&e, 3), 1);
  EXPECT_EQ(e.nsat, 3);
  // Only the satellite array is allocated here; the signal pointers start as null and are left to
  // whoever fills the epoch.
  EXPECT_EQ(e.sat[2].sig, nullptr);
  EXPECT_EQ(nvxlib_free_nvxlib_gnss_obs(&e), 1);
  EXPECT_EQ(e.sat, nullptr);
  EXPECT_EQ(e.nsat, 0);
  EXPECT_EQ(nvxlib_free_nvxlib_gnss_obs(nullptr), 0);
}

TEST_F(ObsTest, CodecEpochDeepCopy) {
  CodecEpoch src(3);
  src.epoch.reject = 1;
  src.sats[1].nsig = 0;
  src.sats[2].nsig = 12;  // more than a codec array holds: only its 8 entries are read
  nvxlib_gnss_obs dst{};
  ASSERT_EQ(nvxlib_copy_gnss_obs(&src.epoch, &dst), 1);
  // The reject mark is not taken over from the source, while flag is.
  EXPECT_EQ(dst.reject, 0);
  EXPECT_EQ(dst.flag, 3);
  EXPECT_EQ(dst.nsat, 3);
  EXPECT_EQ(dst.time.time, 1700000000);
  EXPECT_NE(dst.sat, src.epoch.sat);
  EXPECT_EQ(dst.sat[0].source, 7);
  EXPECT_EQ(dst.sat[0].nsig, 2);
  // The signals are duplicated too, so source and copy can be released independently. A satellite
  // without signals gets a null pointer instead of an empty block.
  EXPECT_NE(dst.sat[0].sig, src.sats[0].sig);
  EXPECT_DOUBLE_EQ(dst.sat[0].sig[1].pr, 2.0e7 + 1);
  EXPECT_EQ(dst.sat[1].sig, nullptr);
  EXPECT_EQ(dst.sat[2].nsig, MQCODEC_OBS_NSIG);
  EXPECT_DOUBLE_EQ(dst.sat[2].sig[7].pr, 2.0e7 + 207);

  // Copying again replaces the previous copy without leaking it.
  ASSERT_EQ(nvxlib_copy_gnss_obs(&src.epoch, &dst), 1);

  // An empty source leaves the target as it was.
  CodecEpoch none(0);
  EXPECT_EQ(nvxlib_copy_gnss_obs(&none.epoch, &dst), 0);
  EXPECT_EQ(dst.nsat, 3);

  // A failed allocation leaves the target empty and nothing allocated.
  fail_after(2);
  // The copy needs blocks for the satellite array and for the signals of satellites 0 and 2, so a
  // limit of two stops it half way. The blocks already obtained must be given back, and the
  // previous copy is gone as well.
  EXPECT_EQ(nvxlib_copy_gnss_obs(&src.epoch, &dst), -1);
  EXPECT_EQ(dst.sat, nullptr);
  EXPECT_EQ(dst.nsat, 0);
  fail_after(-1);
  nvxlib_free_nvxlib_gnss_obs(&dst);
}

TEST_F(ObsTest, EmptySingleDifferenceAndFilterEntry) {
  sdobs sd;
  memset(&sd, 0x33, sizeof sd);
  ASSERT_EQ(nvxlib_init_empty_sdobs(&sd), 0);
  EXPECT_EQ(sd.nfmax, 4);
  EXPECT_EQ(sd.nnwmax, 4);
  EXPECT_EQ(sd.nifmax, 3);
  // The fourteen consecutive slot indices.
  const int16_t *idx = sd.fslot;
  // Runs on from fslot through the index arrays placed directly behind it, 5 + 5 + 4 entries, so
  // it depends on these members staying adjacent.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(idx[i], -1) << i;
  EXPECT_EQ(sd.L[3], 0.0);
  EXPECT_EQ(sd.onephase, 0);
  EXPECT_EQ(nvxlib_init_empty_sdobs(nullptr), -1);

  ftrinfo f, g;
  memset(&f, 0x44, sizeof f);
  ASSERT_EQ(nvxlib_init_ftrinfo(&f), 0);
  EXPECT_EQ(f.maxslot, 4);
  EXPECT_EQ(f.maxcomb, 4);
  const int16_t *fi = f.slotidx;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fi[i], -1) << i;
  EXPECT_EQ(orbilink::filter::amb_base(f, 3), 0.0);
  f.sat = 77;
  f.mwtime[3].time = 5;
  ASSERT_EQ(nvxlib_copy_ftrinfo_rtk(&f, &g), 0);
  // g was never initialised and memcmp also compares padding bytes, so the copy has to carry the
  // record as a whole and not member by member.
  EXPECT_EQ(memcmp(&f, &g, sizeof f), 0);
  EXPECT_EQ(nvxlib_copy_ftrinfo_rtk(&f, nullptr), -1);
  EXPECT_EQ(nvxlib_init_ftrinfo(nullptr), -1);
}

// A filter state with its arrays, made the way the float solution's creator makes it.
struct Filter {
  FtrFixInfo f{};
  std::vector<ftrinfo> entries;
  std::vector<double> x, P, Pp, xfix, Pfix;
  std::vector<int16_t> ix;
  std::vector<uint8_t> kind;
  std::vector<ftrarcand> cand;
  // Sizes the arrays from the two capacities, with maxnx squared for both covariances, and then
  // lends them to f. A copied Filter would still point at the vectors of the first one.
  Filter(int nsat, int maxnx) : entries(nsat), x(maxnx), P(maxnx * maxnx), Pp(maxnx * maxnx),
        xfix(6), Pfix(36), ix(NVX_FTR_MAXIND, -1), kind{1, 2, 3, 7, 19, 20}, cand(5) {
    for (ftrinfo &e : entries) nvxlib_init_ftrinfo(&e);
    f.ftrinfo = entries.data();
    f.opt.nsatmax = static_cast<uint8_t>(nsat);
    f.maxnx = maxnx;
    f.maxind = NVX_FTR_MAXIND;
    f.nxfix = 6;
    f.keepP = 1;
    f.x = x.data();
    f.P = P.data();
    f.Pp = Pp.data();
    f.ix = ix.data();
    f.xfix = xfix.data();
    f.Pfix = Pfix.data();
    f.fixkind = kind.data();
    f.arcand = cand.data();
    f.narcandmax = 5;
  }
};

TEST_F(ObsTest, DeepCopyOfAFilterState) {
  // The target is larger in entries and in states, 40 against 16 and 60 against 30, which the copy
  // allows.
  Filter a(16, 30), b(40, 60);
  a.f.filterid = 3;
  a.f.nftr = 2;
  a.entries[1].sat = 45;
  a.f.nx = 4;
  // Fills all 30 states although nx is 4. The check of x[29] later shows that the copy covers the
  // source's capacity and not just the states in use.
  for (int i = 0; i < 30; ++i) a.x[i] = i + 0.5;
  a.P[30 * 30 - 1] = 9.0;
  a.Pp[17] = -2.0;
  a.ix[286] = 3;
  a.f.dd.n = 7;
  a.f.dd.sd[6].sat = 111;
  a.f.solb.rr[2] = 6.0e6;
  a.cand[4].prob = 0.75f;
  a.f.narcand = 5;
  // These three are set to non-zero values so that the zeros expected in the target prove they
  // stay behind. The two times after them are carried over.
  a.f.starttime.time = 42;
  a.f.createarg = 1;
  a.f.fixsum_last[1] = 99;
  a.f.tfixfam[2].time = 77;
  a.f.fixtime.time = 88;

  ASSERT_EQ(nvxlib_copy_deep_ftrfixinfo(&a.f, &b.f), 0);
  EXPECT_EQ(b.f.filterid, 3);
  EXPECT_EQ(b.f.nftr, 2);
  EXPECT_EQ(b.f.ftrinfo, b.entries.data());  // pointers stay the target's
  EXPECT_EQ(b.entries[1].sat, 45);
  EXPECT_EQ(b.f.nx, 4);
  EXPECT_DOUBLE_EQ(b.x[29], 29.5);
  // The last of the source's 900 elements arrives at the same linear position, so the matrix keeps
  // its 30-row layout and is not spread out to the target's 60.
  EXPECT_DOUBLE_EQ(b.P[30 * 30 - 1], 9.0);
  EXPECT_DOUBLE_EQ(b.Pp[17], -2.0);
  EXPECT_EQ(b.ix[286], 3);
  EXPECT_EQ(b.f.dd.sd[6].sat, 111);
  EXPECT_DOUBLE_EQ(b.f.solb.rr[2], 6.0e6);
  EXPECT_FLOAT_EQ(b.cand[4].prob, 0.75f);
  EXPECT_EQ(b.f.narcand, 5);
  EXPECT_EQ(b.f.tfixfam[2].time, 77);
  EXPECT_EQ(b.f.fixtime.time, 88);
  EXPECT_EQ(b.f.starttime.time, 0);  // not carried
  EXPECT_EQ(b.f.createarg, 0);
  EXPECT_EQ(b.f.fixsum_last[1], 0);
  // The target keeps its own capacities.
  EXPECT_EQ(b.f.opt.nsatmax, 40);
  EXPECT_EQ(b.f.maxnx, 60);
  EXPECT_EQ(b.f.P, b.P.data());
}

TEST_F(ObsTest, DeepCopyRefusesATargetThatIsTooSmall) {
  Filter big(40, 60), small(16, 30);
  big.f.nftr = 20;
  big.f.nx = 9;
  small.f.nx = 1;
  EXPECT_EQ(nvxlib_copy_deep_ftrfixinfo(&big.f, &small.f), -1);  // 20 entries into 16
  // Still 1 and not 9, so the sizes are checked before anything is written.
  EXPECT_EQ(small.f.nx, 1);
  // Ten entries now fit, which leaves the state capacity as the reason for refusal: 60 does not go
  // into 30, even though only 9 states are in use.
  big.f.nftr = 10;
  EXPECT_EQ(nvxlib_copy_deep_ftrfixinfo(&big.f, &small.f), -1);  // states 60 into 30
  EXPECT_EQ(small.f.nx, 1);

  Filter nop(16, 30);
  // A missing covariance matters on one side only. As a target this filter is refused, as a source
  // it is accepted.
  nop.f.P = nop.f.Pp = nullptr;
  Filter withp(16, 30);
  EXPECT_EQ(nvxlib_copy_deep_ftrfixinfo(&withp.f, &nop.f), -1);  // no covariance to copy into
  EXPECT_EQ(nvxlib_copy_deep_ftrfixinfo(&nop.f, &withp.f), 0);
  EXPECT_EQ(nvxlib_copy_deep_ftrfixinfo(nullptr, &withp.f), -1);
}

}  // namespace
