// The record store of the codec families: state set-up, allocate, reset and release by kind,
// and the encode clones.
#include "codec/object/message_records.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/common/satellite.h"
#include "tests/codec/codec_alloc_counter.h"

namespace {

// Exercises how the raw, RTCM and RINEX codec states own their message records: a state is
// initialised, records are allocated, reset, looked up and released by a numeric kind, and the
// state's free call gives back what is left. RawState and RtcmState tie the initialise and free
// calls to a scope, while RINEX states are freed by hand at the end of a test. The failure tests
// arm CodecAllocCounter to make an allocation fail and then check that nothing stays outstanding.
// The clone tests build an epoch, ephemeris lists or result bytes on the stack, clone them for an
// output kind, and free the clone with that same kind.
struct RawState {
  mqcodec_rawstruct s{};
  explicit RawState(int32_t format, uint8_t maxsat = 64) {
    // EXPECT rather than ASSERT, because a constructor cannot hold gtest's fatal assertions; a
    // failed initialisation is recorded and the test carries on.
    EXPECT_EQ(mqcodec_rawstruct_initial(&s, format), 0);
    // Set after initialisation but before any record is allocated, since the per-satellite arrays
    // are sized from it at allocation time.
    s.maxsat = maxsat;
  }
  // Frees everything the state still owns, so tests need not release each kind. A copied RawState
  // would free the same pointers twice; keep these as plain locals.
  ~RawState() { mqcodec_rawstruct_free(&s); }
};

// Same scope guard as RawState for the RTCM state. Format 1 is the default; 34 is passed where the
// additional block behind record 160 is wanted.
struct RtcmState {
  mqcodec_rtcmstruct s{};
  explicit RtcmState(int32_t format = 1, uint8_t maxsat = 64) {
    EXPECT_EQ(mqcodec_rtcmstruct_initial(&s, format), 0);
    s.maxsat = maxsat;
  }
  ~RtcmState() { mqcodec_rtcmstruct_free(&s); }
};

// The format picks the additional block: 20 gets the rt17 block with its page buffer, 30 gets
// fmt30 starting at -1.0, and 2 gets neither.
TEST(CodecStates, FormatBlocksOfTheRawState) {
  RawState rt17(20), f30(30), oem(2);
  ASSERT_NE(rt17.s.rt17, nullptr);
  EXPECT_NE(rt17.s.rt17->page, nullptr);
  EXPECT_EQ(rt17.s.fmt30, nullptr);
  ASSERT_NE(f30.s.fmt30, nullptr);
  EXPECT_EQ(f30.s.fmt30[0], -1.0);
  EXPECT_EQ(f30.s.fmt30[1], -1.0);
  EXPECT_EQ(f30.s.rt17, nullptr);
  EXPECT_EQ(oem.s.rt17, nullptr);
  EXPECT_EQ(oem.s.fmt30, nullptr);
  EXPECT_EQ(oem.s.glo_capacity, 28);
  EXPECT_NE(oem.s.buff, nullptr);
}

TEST(CodecStates, RtcmStateStartsReady) {
  RtcmState st(1), st34(34);
  EXPECT_EQ(st.s.leapsec, 18);
  EXPECT_EQ(st.s.obsflag, 1);
  EXPECT_NE(st.s.result, nullptr);  // the result record exists before any message
  EXPECT_NE(mqcodec_rtcm_record(&st.s, 130), nullptr);
  EXPECT_EQ(st.s.blk160, nullptr);
  ASSERT_NE(st34.s.blk160, nullptr);
  // Record 160 lives inside blk160, so the lookup must return a pointer into that block and not a
  // separate allocation.
  EXPECT_EQ(mqcodec_rtcm_record(&st34.s, 160), st34.s.blk160->record);
}

TEST(CodecStates, FailedInitialisationLeavesNothing) {
  // Each round makes a different allocation fail, which walks the failure through the successive
  // steps of the set-up. Rounds in which initialisation succeeds still check the balance after the
  // free.
  for (long k = 1; k <= 12; ++k) {
    CodecAllocCounter counter;
    counter.fail_at(k);
    mqcodec_rtcmstruct s{};
    const int32_t rc = mqcodec_rtcmstruct_initial(&s, 34);
    if (rc != 0) {
      // Checked before the free call below, so it proves that the failed initialisation itself
      // gave back its partial allocations.
      EXPECT_EQ(counter.outstanding(), 0u) << k;
    }
    // Runs after success and failure alike, so freeing a state whose initialisation failed must be
    // harmless.
    mqcodec_rtcmstruct_free(&s);
    mqcodec_rawstruct r{};
    if (mqcodec_rawstruct_initial(&r, 20) != 0) {
      EXPECT_EQ(counter.outstanding(), 0u) << k;
    }
    mqcodec_rawstruct_free(&r);
    EXPECT_EQ(counter.outstanding(), 0u);
  }
}

// Checks the state an epoch entry has after allocation and after a reset alike. Pass no more than
// the state's maxsat as nsig_entries: later entries have a null sig, which the ASSERT reports
// before the loop would read through it.
void expect_fresh_epoch(const nvxlib_gnss_obs *obs, size_t nsig_entries) {
  for (size_t i = 0; i < nsig_entries; ++i) {
    const gnss_obs_per_sat &e = obs->sat[i];
    EXPECT_EQ(e.prn, 0);
    EXPECT_EQ(e.glo_frq, 0xFF);
    EXPECT_EQ(e.nsig, 8);
    ASSERT_NE(e.sig, nullptr);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(e.sig[k].code, 0);
  }
}

// Three different maxsat values (10, 12 and 5) show that each family sizes its signals from its
// own state. The satellite count differs too: raw epochs start and restart at 186, RTCM and RINEX
// ones at 0.
TEST(CodecRecords, EpochRecordResetKeepsTheFamilyCount) {
  RawState raw(2, 10);
  RtcmState rtcm(1, 12);
  mqcodec_rinexstruct rnx{};
  mqcodec_rinexstruct_initial(&rnx);
  rnx.maxsat = 5;
  ASSERT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 101), 0);
  ASSERT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 101), 0);
  ASSERT_EQ(mqcodec_rinex_dynamic_malloc(&rnx, 101), 0);
  EXPECT_EQ(raw.s.obs->nsat, 186);
  EXPECT_EQ(rtcm.s.obs->nsat, 0);
  EXPECT_NE(raw.s.obs->sat[9].sig, nullptr);
  EXPECT_EQ(raw.s.obs->sat[10].sig, nullptr);  // signals only for the first maxsat entries
  expect_fresh_epoch(rtcm.s.obs, 12);

  nvxlib_gnss_obs *all[3] = {raw.s.obs, rtcm.s.obs, rnx.obs};
  // Dirties every epoch so the reset has something to undo. Entry 1 has signals in all three, as
  // the smallest maxsat is 5. With nsig at 2, a reset must bring back 8 and also clear sig[1].
  for (nvxlib_gnss_obs *o : all) {
    o->time = {1000, 0.5};
    o->nsat = 3;
    o->reject = 1;
    o->sat[1].prn = 17;
    o->sat[1].glo_frq = 9;
    o->sat[1].nsig = 2;
    o->sat[1].sig[1].code = 14;
    o->sat[1].sig[1].pr = 2.2e7;
  }
  EXPECT_EQ(mqcodec_raw_dynamic_zero(&raw.s, 101), 0);
  EXPECT_EQ(mqcodec_rtcm_dynamic_zero(&rtcm.s, 101), 0);
  EXPECT_EQ(mqcodec_rinex_dynamic_zero(&rnx, 101), 0);
  // The count was overwritten with 3 above, so 186 here shows that the reset writes the family's
  // value again.
  EXPECT_EQ(raw.s.obs->nsat, 186);
  EXPECT_EQ(rtcm.s.obs->nsat, 0);
  EXPECT_EQ(rnx.obs->nsat, 0);
  EXPECT_EQ(raw.s.obs->reject, 1);  // the reject byte is left as it is
  for (nvxlib_gnss_obs *o : all) {
    EXPECT_EQ(o->time.time, 0);
    EXPECT_EQ(o->sat[1].sig[1].pr, 0.0);
  }
  expect_fresh_epoch(raw.s.obs, 10);
  expect_fresh_epoch(rtcm.s.obs, 12);
  expect_fresh_epoch(rnx.obs, 5);
  mqcodec_rinexstruct_free(&rnx);
}

// The steps share one RTCM state and build on each other: record 148 is allocated first so that
// rec105 can be seen still null, and the station record made for 123 is the one released near the
// end.
TEST(CodecRecords, AllocationByKindFollowsTheFamilyTables) {
  RawState raw(2);
  RtcmState rtcm;
  mqcodec_rinexstruct rnx{};
  mqcodec_rinexstruct_initial(&rnx);

  // Kinds a family does not hold are refused.
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 104), -1);
  EXPECT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 142), -1);
  EXPECT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 123), -1);
  EXPECT_EQ(mqcodec_rinex_dynamic_malloc(&rnx, 127), -1);
  EXPECT_EQ(mqcodec_rtcm_dynamic_zero(&rtcm.s, 9999), -1);
  // Kind 154 allocates nothing and succeeds.
  EXPECT_EQ(mqcodec_rinex_dynamic_malloc(&rnx, 154), 0);
  EXPECT_EQ(rnx.obsh, nullptr);
  EXPECT_EQ(rnx.navh, nullptr);

  // 148 does not depend on 105.
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 148), 0);
  EXPECT_EQ(rtcm.s.rec105, nullptr);
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 105), 0);
  EXPECT_NE(rtcm.s.rec105, rtcm.s.rec148);

  // Records shared by several kinds are one record.
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 1060), 0);
  EXPECT_EQ(mqcodec_rtcm_record(&rtcm.s, 1063), rtcm.s.ssr);
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 1066), 0);
  EXPECT_EQ(mqcodec_rtcm_record(&rtcm.s, 1070), rtcm.s.iono);
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 102), 0);
  // Kind 102 allocates the navigation record, and kind 127 then resolves to the data of its first
  // list.
  EXPECT_EQ(mqcodec_rtcm_record(&rtcm.s, 127), rtcm.s.nav->list->data);
  EXPECT_EQ(mqcodec_rtcm_record(&rtcm.s, 105), nullptr);  // allocated, not delivered

  // Station record parts and the VRS item array.
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 123), 0);
  ASSERT_NE(rtcm.s.sta->ant_descriptor, nullptr);
  strcpy(rtcm.s.sta->ant_descriptor, "TRM59800.00");
  rtcm.s.sta->arp[0] = 1.0;
  EXPECT_EQ(mqcodec_rtcm_dynamic_zero(&rtcm.s, 123), 0);
  // The reset empties the descriptor but keeps its buffer, so the record can be filled again
  // without a new allocation.
  ASSERT_NE(rtcm.s.sta->ant_descriptor, nullptr);
  EXPECT_EQ(rtcm.s.sta->ant_descriptor[0], '\0');
  EXPECT_EQ(rtcm.s.sta->arp[0], 0.0);
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 124), 0);
  // Index 185 is the last of 186 items, so a reset that cleared only the nitem used entries would
  // leave this PRN behind.
  rtcm.s.vrs->items[185].prn = 3;
  rtcm.s.vrs->nitem = 1;
  EXPECT_EQ(mqcodec_rtcm_dynamic_zero(&rtcm.s, 124), 0);
  EXPECT_EQ(rtcm.s.vrs->items[185].prn, 0);
  EXPECT_EQ(rtcm.s.vrs->nitem, 0);

  // RTCM 107 and 108 survive a reset.
  EXPECT_EQ(mqcodec_rtcm_dynamic_malloc(&rtcm.s, 107), 0);
  rtcm.s.rec107[0] = 9;
  EXPECT_EQ(mqcodec_rtcm_dynamic_zero(&rtcm.s, 107), 0);
  EXPECT_EQ(rtcm.s.rec107[0], 9);

  // Release by kind sets the slot to null and asks for a new epoch.
  rtcm.s.obsflag = 0;
  EXPECT_EQ(mqcodec_rtcm_memory_free(&rtcm.s, 123), 0);
  EXPECT_EQ(rtcm.s.sta, nullptr);
  EXPECT_EQ(rtcm.s.obsflag, 1);
  EXPECT_EQ(mqcodec_rtcm_memory_free(&rtcm.s, 123), 0);  // nothing left: nothing done

  // RINEX headers with their comment blocks.
  EXPECT_EQ(mqcodec_rinex_dynamic_malloc(&rnx, 151), 0);
  EXPECT_EQ(mqcodec_rinex_record(&rnx, 151), rnx.obsh);
  EXPECT_NE(rnx.obsh_comments, nullptr);
  EXPECT_EQ(mqcodec_rinex_memory_free(&rnx, 151), 0);
  EXPECT_EQ(rnx.obsh, nullptr);
  EXPECT_EQ(rnx.obsh_comments, nullptr);
  mqcodec_rinexstruct_free(&rnx);
}

TEST(CodecRecords, RawPositionBlockKeepsItsOtherRecords) {
  RawState raw(2);
  ASSERT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 131), 0);
  // The pointer is kept so that the allocation of 130 can be shown to reuse the block: same
  // address, and the 42 written here still in place.
  uint8_t *vel = raw.s.posblk->vel;
  vel[0] = 42;
  ASSERT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 130), 0);
  EXPECT_EQ(raw.s.posblk->vel, vel);
  EXPECT_EQ(vel[0], 42);
  EXPECT_EQ(mqcodec_raw_record(&raw.s, 1301), raw.s.posblk->pos);
  // Releasing one record keeps the block while another record lives in it.
  EXPECT_EQ(mqcodec_raw_memory_free(&raw.s, 130), 0);
  ASSERT_NE(raw.s.posblk, nullptr);
  EXPECT_EQ(raw.s.posblk->pos, nullptr);
  EXPECT_EQ(raw.s.posblk->vel, vel);
  EXPECT_EQ(mqcodec_raw_memory_free(&raw.s, 131), 0);
  EXPECT_EQ(raw.s.posblk, nullptr);

  // Records with a maxsat-sized array clear the array on reset.
  ASSERT_EQ(mqcodec_raw_dynamic_malloc(&raw.s, 138), 0);
  // With the default maxsat of 64, satellite index 63 is the last, so offset 63 * 40 = 2520 tests
  // that the reset reaches the far end of the array.
  raw.s.rec138->sats[63 * 40] = 7;
  raw.s.rec138->fields[0] = 1;
  EXPECT_EQ(mqcodec_raw_dynamic_zero(&raw.s, 138), 0);
  EXPECT_EQ(raw.s.rec138->sats[63 * 40], 0);
  EXPECT_EQ(raw.s.rec138->fields[0], 0);
  // Release by kind clears the frame buffer, so framing restarts.
  raw.s.buff[0] = 0xAA;
  mqcodec_raw_memory_free(&raw.s, 138);
  EXPECT_EQ(raw.s.buff[0], 0);
}

// Kinds made of several parts can fail halfway. The k-th failure is armed anew for each kind, and
// the balance is checked once both states of the round have been freed.
TEST(CodecRecords, FailedAllocationByKindLeavesNothing) {
  const int32_t rtcm_kinds[] = {101, 102, 112, 123, 124, 130, 1067, 1068};
  const int32_t raw_kinds[] = {101, 125, 130, 136, 146, 501};
  for (long k = 1; k <= 20; ++k) {
    CodecAllocCounter counter;
    {
      mqcodec_rtcmstruct s{};
      if (mqcodec_rtcmstruct_initial(&s, 1) == 0) {
        s.maxsat = 4;
        for (int32_t kind : rtcm_kinds) {
          counter.fail_at(k);
          if (mqcodec_rtcm_dynamic_malloc(&s, kind) != 0) {
            // Record 130 exists from initialisation, so its lookup is non-null even when the
            // allocation fails; kind 0 is asked for instead, which has no record. For the other
            // kinds a failed allocation must leave the lookup null.
            EXPECT_EQ(mqcodec_rtcm_record(&s, kind == 130 ? 0 : kind), nullptr) << kind;
          }
        }
      }
      mqcodec_rtcmstruct_free(&s);
    }
    {
      mqcodec_rawstruct s{};
      // Clears the failure armed for the last RTCM kind, which could otherwise hit the raw
      // initialisation and skip the raw kinds.
      counter.fail_at(0);
      if (mqcodec_rawstruct_initial(&s, 2) == 0) {
        s.maxsat = 4;
        for (int32_t kind : raw_kinds) {
          counter.fail_at(k);
          // The result is ignored on purpose: whether the allocation succeeds or fails, the free
          // below must bring the outstanding count back to zero.
          mqcodec_raw_dynamic_malloc(&s, kind);
        }
      }
      mqcodec_rawstruct_free(&s);
    }
    EXPECT_EQ(counter.outstanding(), 0u) << k;
    EXPECT_FALSE(counter.foreign_free());
  }
}

// An epoch of a GPS and a GLONASS satellite whose signals carry the given tracking words.
struct Epoch {
  // obs points at sat, and sat at sig, all within the same object. Do not copy an Epoch: the
  // copy's pointers would still lead into the original.
  gnss_obs_per_sig sig[2][8]{};
  gnss_obs_per_sat sat[2]{};
  nvxlib_gnss_obs obs{};
  Epoch() {
    obs.time = {1400000000, 0.0};
    obs.nsat = 2;
    obs.sat = sat;
    sat[0] = {1, 5, 0xFF, 8, 0, 0, sig[0]};
    // The channel is stored with 8 added, so +2 becomes 10; the RTCM clone takes the 8 off again
    // and reports channel 2.
    sat[1] = {3, 10, 8 + 2, 8, 0, 0, sig[1]};  // GLONASS slot 10, channel +2
    for (auto &s : sig)
      for (int k = 0; k < 3; ++k) {
        // The first three signals get codes 1, 2 and 3, and the other five stay at code 0, the
        // mark of an empty signal.
        s[k].code = static_cast<uint8_t>(k + 1);
        s[k].pr = 2.0e7 + k;
        s[k].track_status = MQCODEC_TRACK_LOCKED;
      }
    sig[0][2].track_status = 0x1C;  // not tracked: low five bits are not 7
  }
};

TEST(CodecClone, MsmCloneKeepsTrackedSignalsAndLeavesTheCallerRecord) {
  Epoch e;
  // A second Epoch built the same way serves as the reference. Only sig is compared bytewise,
  // because the sat entries hold pointers that differ between the two objects.
  const Epoch untouched;
  mqcodec_glo_slot slots[MQCODEC_GLO_SLOTS] = {};
  // An entry the caller already knows must come through in the clone, next to the one learned from
  // the epoch: GLONASS slot 10 goes to index 9.
  slots[0] = {33, 1};
  mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(slots, 1, 64, &e.obs, 10003);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->obs, nullptr);
  EXPECT_EQ(c->src, &e.obs);
  EXPECT_NE(c->wbuff, nullptr);
  EXPECT_NE(c->sat_tab64, nullptr);
  EXPECT_EQ(c->obs->nsat, 2);
  EXPECT_EQ(c->obs->time.time, 1400000000);
  // The RTCM clone replaces the PRN within the system by the overall satellite number, while the
  // caller's entry keeps PRN 5.
  EXPECT_EQ(c->obs->sat[0].prn, mqcodec_satno(MQCODEC_SYS_GPS, 5));
  EXPECT_EQ(c->obs->sat[1].prn, mqcodec_satno(MQCODEC_SYS_GLO, 10));
  EXPECT_EQ(c->obs->sat[0].sig[0].pr, 2.0e7);
  EXPECT_EQ(c->obs->sat[0].sig[1].code, 2);
  EXPECT_EQ(c->obs->sat[0].sig[2].code, 0);  // untracked signal left out
  EXPECT_EQ(c->obs->sat[1].sig[2].code, 3);
  EXPECT_EQ(c->glo_slots[0].sat, 33);
  EXPECT_EQ(c->glo_slots[9].sat, mqcodec_satno(MQCODEC_SYS_GLO, 10));
  EXPECT_EQ(c->glo_slots[9].channel, 2);
  EXPECT_EQ(c->glo_capacity, 28);
  // The caller's epoch is unchanged.
  EXPECT_EQ(e.sat[0].prn, 5);
  EXPECT_EQ(memcmp(e.sig, untouched.sig, sizeof e.sig), 0);
  EXPECT_EQ(mqcodec_rtcm_clonestruct_free(c, 10003), 0);
}

mqcodec_eph eph(uint16_t prn, uint32_t toe) {
  mqcodec_eph x{};
  x.sys = 1;
  x.prn = prn;
  x.toe = toe;
  return x;
}

TEST(CodecClone, EphemerisRequestsKeepTheSystemWithinTheWindow) {
  const int64_t t = 1700000000;  // GPS seconds since 1970
  // The window is 7200 s around nav.time. PRN 1 lies exactly on the edge and stays, PRN 2 is one
  // second beyond it and goes, PRN 3 is at the centre, and PRN 4 is a day old and goes. The kept
  // records close up in their old order, so PRN 3 moves to index 1.
  mqcodec_eph gps[4] = {eph(1, t - 7200), eph(2, t + 7201), eph(3, t), eph(4, t - 86400)};
  mqcodec_geph glo[2] = {};
  glo[0].prn = 1;
  glo[1].prn = 2;
  glo[1].toe = 5;
  mqcodec_navlist list[4] = {};
  list[MQCODEC_NAVLIST_GPS] = {0, 4, 0, gps};
  list[MQCODEC_NAVLIST_GLO] = {0, 2, 0, glo};
  mqcodec_nav nav{};
  nav.time = {t, 0.0};
  nav.list = list;

  mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(nullptr, 1, 64, &nav, 10010);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->nav, nullptr);
  const mqcodec_navlist &kept = c->nav->list[MQCODEC_NAVLIST_GPS];
  ASSERT_EQ(kept.n, 2);
  EXPECT_EQ(static_cast<mqcodec_eph *>(kept.data)[0].prn, 1);
  EXPECT_EQ(static_cast<mqcodec_eph *>(kept.data)[1].prn, 3);
  EXPECT_EQ(c->nav->list[MQCODEC_NAVLIST_GLO].n, 0);
  mqcodec_rtcm_clonestruct_free(c, 10010);

  // The GLONASS toe values are 0 and 5, far outside the window around t, yet both records stay:
  // this request applies no time limit.
  c = mqcodec_rtcm_clone_make(nullptr, 1, 64, &nav, 10011);  // GLONASS: every record
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->nav->list[MQCODEC_NAVLIST_GLO].n, 2);
  EXPECT_EQ(static_cast<mqcodec_geph *>(c->nav->list[MQCODEC_NAVLIST_GLO].data)[1].toe, 5u);
  mqcodec_rtcm_clonestruct_free(c, 10011);

  c = mqcodec_rtcm_clone_make(nullptr, 1, 64, &nav, 10012);  // no Galileo records
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nav->list[MQCODEC_NAVLIST_GAL].n, 0);
  mqcodec_rtcm_clonestruct_free(c, 10012);
}

TEST(CodecClone, ResultAndOtherRequests) {
  uint8_t result[MQCODEC_RESULT_BYTES];
  for (size_t i = 0; i < sizeof result; ++i) result[i] = static_cast<uint8_t>(i);
  mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(nullptr, 37, 64, result, 3042);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->result, nullptr);
  EXPECT_EQ(memcmp(c->result, result, sizeof result), 0);
  mqcodec_rtcm_clonestruct_free(c, 3042);

  // This kind copies nothing; the clone only remembers the caller's pointer in src, so the
  // caller's record has to outlive any use of it.
  c = mqcodec_rtcm_clone_make(nullptr, 1, 64, result, 10001);  // empty clone, record seen
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->obs, nullptr);
  EXPECT_EQ(c->nav, nullptr);
  EXPECT_EQ(c->src, result);
  mqcodec_rtcm_clonestruct_free(c, 10001);
}

TEST(CodecClone, FailedClonesLeaveNothing) {
  Epoch e;
  for (long k = 1; k <= 12; ++k) {
    CodecAllocCounter counter;
    counter.fail_at(k);
    mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(nullptr, 1, 64, &e.obs, 10002);
    // Called without a null check, as is the RINEX free below, so both must accept the result of a
    // failed clone.
    mqcodec_rtcm_clonestruct_free(c, 10002);
    void *r = mqcodec_rinex_clone(&e.obs, 101);
    mqcodec_rinex_clonestruct_free(r, 101);
    EXPECT_EQ(counter.outstanding(), 0u) << k;
  }
}

TEST(CodecClone, RinexCloneIsADeepCopy) {
  Epoch e;
  auto *copy = static_cast<nvxlib_gnss_obs *>(mqcodec_rinex_clone(&e.obs, 101));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nsat, 2);
  EXPECT_NE(copy->sat, e.obs.sat);
  EXPECT_NE(copy->sat[0].sig, e.sig[0]);
  EXPECT_EQ(copy->sat[0].prn, 5);  // RINEX keeps the PRN
  // Signal 2 is the one with the untracked status word. The RINEX copy keeps it, whereas the MSM
  // clone of the same epoch drops it.
  EXPECT_EQ(copy->sat[0].sig[2].code, 3);
  mqcodec_rinex_clonestruct_free(copy, 101);
  EXPECT_EQ(mqcodec_rinex_clone(&e.obs, 999), nullptr);  // no record of that kind
}

}  // namespace
