// Codec objects: factories, slots, options, queries, callback tuples and the allocations an
// object makes and releases, including on every failure path.
#include "codec/object/object.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/satellite.h"
#include "tests/codec/codec_alloc_counter.h"

namespace {

// Members follow the callback's argument order, because Recorder::cb fills the struct by position;
// reordering one without the other would mix up status and kind.
struct Call {
  void *user;
  int32_t status;
  int32_t kind;
  void *record;
  void *object;
};

// Pass a Recorder's address as the user pointer together with Recorder::cb, which casts it back
// unchecked. Records are kept as bare pointers, so after the object is freed they serve for
// identity checks and must not be read.
struct Recorder {
  std::vector<Call> calls;
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *object) {
    static_cast<Recorder *>(user)->calls.push_back({user, status, kind, record, object});
  }
};

// The caller owns the result and must release it through the free function of the same family. A
// null block asks the factory for its defaults.
mqcodec_object *make(const mqcodec_object_allocator *pair, const void *param = nullptr) {
  return pair->new_(param);
}

// Value-initialises the block first, so a field that is not set here reaches the factory as zero.
mqcodec_object_param param(int32_t subtype, uint8_t maxsat = 0, int32_t nstate = 0) {
  mqcodec_object_param p{};
  p.maxsat = maxsat;
  p.subtype = subtype;
  p.nstate = nstate;
  return p;
}

TEST(CodecObjectFactory, NullParameterBlockGivesEveryDefault) {
  mqcodec_object *raw = make(mqcodec_get_raw_allocator());
  mqcodec_object *rtcm = make(mqcodec_get_rtcm_allocator());
  mqcodec_object *rnx = make(mqcodec_get_rinex_allocator());
  mqcodec_object *nmea = make(mqcodec_get_nmea_allocator());
  // Stops the test before the casts below would dereference a failed allocation.
  ASSERT_TRUE(raw && rtcm && rnx && nmea);
  auto *r = reinterpret_cast<mqcodec_raw_object *>(raw);
  EXPECT_EQ(r->maxsat, 64);
  EXPECT_EQ(r->nstate, 1);
  EXPECT_EQ(r->format, 20);
  auto *t = reinterpret_cast<mqcodec_rtcm_object *>(rtcm);
  EXPECT_EQ(t->maxsat, 64);
  EXPECT_EQ(t->format, 1);
  EXPECT_EQ(t->time.time, 0);
  EXPECT_EQ(reinterpret_cast<mqcodec_rinex_object *>(rnx)->maxsat, 64);
  EXPECT_EQ(reinterpret_cast<mqcodec_nmea_object *>(nmea)->nmea_arg, 36);
  // GLONASS slot table: codec satellite number of each slot, default channels.
  EXPECT_EQ(t->glo_slots[0].sat, mqcodec_satno(MQCODEC_SYS_GLO, 1));
  // The table is indexed by slot minus one: slot 1 has channel 1, slot 2 has channel -4 and slot
  // 28, at index 27, has channel -7.
  EXPECT_EQ(t->glo_slots[0].channel, 1);
  EXPECT_EQ(t->glo_slots[1].channel, -4);
  EXPECT_EQ(t->glo_slots[27].sat, mqcodec_satno(MQCODEC_SYS_GLO, 28));
  EXPECT_EQ(t->glo_slots[27].channel, -7);
  EXPECT_EQ(mqcodec_get_raw_allocator()->free(raw), 0);
  EXPECT_EQ(mqcodec_get_rtcm_allocator()->free(rtcm), 0);
  EXPECT_EQ(mqcodec_get_rinex_allocator()->free(rnx), 0);
  EXPECT_EQ(mqcodec_get_nmea_allocator()->free(nmea), 0);
  // Freeing null succeeds, so cleanup code may call it without a check of its own.
  EXPECT_EQ(mqcodec_get_rtcm_allocator()->free(nullptr), 0);
}

TEST(CodecObjectFactory, SlotsAreInOrder) {
  mqcodec_object *rtcm = make(mqcodec_get_rtcm_allocator());
  auto *t = reinterpret_cast<mqcodec_rtcm_object *>(rtcm);
  EXPECT_EQ(t->ops.nop, &mqcodec__common_donothing_func);
  EXPECT_EQ(t->ops.setopt, &mqcodec_rtcm_object_setopt);
  EXPECT_EQ(t->ops.getopt, &mqcodec_rtcm_object_getopt);
  EXPECT_EQ(t->ops.query, &mqcodec_rtcm_object_query);
  EXPECT_EQ(t->ops.decode, &mqcodec_rtcm_object_decode);
  EXPECT_EQ(t->ops.encode, &mqcodec_rtcm_object_encode);
  // This slot is checked by behaviour: one byte that completes nothing gives 0, even with no
  // callback to report to.
  EXPECT_EQ(t->ops.deframe(rtcm, reinterpret_cast<const uint8_t *>("x"), 1, nullptr, nullptr), 0);
  EXPECT_EQ(t->msmgroup, &mqcodec_rtcm_object_msmgroup);
  // Seven function pointers precede msmgroup, one for each operation checked above. With 8-byte
  // pointers the offset is 56, and an operation added or removed would move it.
  EXPECT_EQ(offsetof(mqcodec_rtcm_object, msmgroup), 7 * sizeof(void *));
  mqcodec_rtcm_object_free(rtcm);

  mqcodec_object *nmea = make(mqcodec_get_nmea_allocator());
  EXPECT_EQ(nmea->ops.deframe, &mqcodec_nmea_object_deframe);
  EXPECT_EQ(nmea->ops.nop(), 0);
  mqcodec_nmea_object_free(nmea);
}

// Both 'U' and the unlisted-looking -1 lead to format 1. The block also shows which values are
// adjusted: maxsat 128 is kept, while nstate 0 becomes 1.
TEST(CodecObjectFactory, SubtypeSelectsTheFormat) {
  struct Case {
    int32_t subtype;
    int32_t format;
  } cases[] = {{'j', 37}, {'U', 1}, {-1, 1}, {'X', 21}, {'i', 34}};
  for (const Case &c : cases) {
    mqcodec_object_param p = param(c.subtype, 128, 0);
    mqcodec_object *o = make(mqcodec_get_rtcm_allocator(), &p);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(reinterpret_cast<mqcodec_rtcm_object *>(o)->format, c.format) << c.subtype;
    EXPECT_EQ(reinterpret_cast<mqcodec_rtcm_object *>(o)->maxsat, 128);
    EXPECT_EQ(reinterpret_cast<mqcodec_rtcm_object *>(o)->nstate, 1);
    mqcodec_rtcm_object_free(o);
  }
}

// Creating an RTCM object for subtype 'X' works and stores format 21; the mismatch surfaces when
// bytes are decoded, not at creation.
TEST(CodecObjectDecode, FormatOfTheOtherFamilyReportsNoDecoderAtTheFirstByte) {
  mqcodec_object_param p = param('X');
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator(), &p);
  Recorder rec;
  const uint8_t bytes[3] = {0xD3, 0x00, 0x13};
  EXPECT_EQ(o->ops.decode(o, bytes, 3, &rec, Recorder::cb), -8002);
  ASSERT_EQ(rec.calls.size(), 1u);  // the remaining bytes are not read
  EXPECT_EQ(rec.calls[0].status, -1);
  // In an error report the kind argument carries the error code instead of a message kind, and
  // status is -1.
  EXPECT_EQ(rec.calls[0].kind, -8002);
  EXPECT_EQ(rec.calls[0].record, nullptr);
  EXPECT_EQ(rec.calls[0].object, o);
  // Without a callback the call still ends with -8002.
  EXPECT_EQ(o->ops.decode(o, bytes, 3, nullptr, nullptr), -8002);
  mqcodec_rtcm_object_free(o);
}

TEST(CodecObjectDecode, RawStateIsCreatedOnFirstDecodeForItsFormat) {
  mqcodec_object *o = make(mqcodec_get_raw_allocator());
  auto *r = reinterpret_cast<mqcodec_raw_object *>(o);
  // A null buffer with length 0 is a valid call. It consumes nothing but still creates the state,
  // which the tests below use to trigger state updates without input.
  EXPECT_EQ(o->ops.decode(o, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_NE(r->states[0], nullptr);
  EXPECT_EQ(r->ncreated, 1);
  EXPECT_EQ(r->states[0]->format, 20);
  // The rt17 block belongs to the state made for format 20, the default format of a raw object.
  EXPECT_NE(r->states[0]->rt17, nullptr);
  mqcodec_raw_object_free(o);

  mqcodec_object_param p = param('F');  // format 6: no decoder
  o = make(mqcodec_get_raw_allocator(), &p);
  Recorder rec;
  const uint8_t b = 0xAA;
  EXPECT_EQ(o->ops.decode(o, &b, 1, &rec, Recorder::cb), -8002);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].status, -1);
  EXPECT_EQ(rec.calls[0].kind, -8002);
  mqcodec_raw_object_free(o);
}

// The object's time is copied into the state during decode, and only if the two differ by more
// than 86400 seconds in either direction. A difference of exactly 86400 is ignored, one of 86401
// is taken.
TEST(CodecObjectDecode, RtcmStateTakesTheObjectTimeOnlyWhenADayAway) {
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator());
  auto *t = reinterpret_cast<mqcodec_rtcm_object *>(o);
  const mqcodec_time t0 = {1700000000, 0.25};
  ASSERT_EQ(o->ops.setopt(o, 308, &t0, nullptr, nullptr), 0);
  EXPECT_EQ(o->ops.decode(o, nullptr, 0, nullptr, nullptr), 0);
  // This pointer is read after several later decodes, which relies on the object keeping the same
  // state from call to call.
  mqcodec_rtcmstruct *s = t->states[0];
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dec_time.time, t0.time);
  EXPECT_EQ(s->format, 1);

  const mqcodec_time near = {t0.time + 86400, 0.0};  // not more than a day: ignored
  // Setting the option changes the object alone. The empty decode that follows is what offers the
  // new time to the state.
  o->ops.setopt(o, 308, &near, nullptr, nullptr);
  o->ops.decode(o, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(s->dec_time.time, t0.time);
  const mqcodec_time far = {t0.time - 86401, 0.0};
  o->ops.setopt(o, 308, &far, nullptr, nullptr);
  o->ops.decode(o, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(s->dec_time.time, far.time);
  // An unset time (0) never wipes the decoder's own time.
  const mqcodec_time unset = {0, 0.0};
  // Zero is far more than a day from the 1699913599 now in the state, so the distance rule by
  // itself would accept it. The unset value needs its own exception.
  o->ops.setopt(o, 308, &unset, nullptr, nullptr);
  o->ops.decode(o, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(s->dec_time.time, far.time);

  // The GLONASS slot table follows the object at every decode.
  mqcodec_glo_slot slots[MQCODEC_GLO_SLOTS] = {};
  // One slot differs from the zeroed rest, and channel 3 at index 4 must show up in a state that
  // already exists, not just in a newly created one.
  slots[4] = {37, 3};
  o->ops.setopt(o, 313, slots, nullptr, nullptr);
  o->ops.decode(o, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(s->glo_slots[4].channel, 3);
  mqcodec_rtcm_object_free(o);
}

TEST(CodecObjectOptions, RtcmOptionsRoundTripAndUnknownIdsAreRefused) {
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator());
  Recorder rec;
  mqcodec_glo_slot in[MQCODEC_GLO_SLOTS], out[MQCODEC_GLO_SLOTS];
  // Each slot gets its own pair of values, so the memcmp below also catches a copy that is shifted
  // or cut short.
  for (int i = 0; i < MQCODEC_GLO_SLOTS; ++i) in[i] = {100 + i, i - 7};
  EXPECT_EQ(o->ops.setopt(o, 313, in, &rec, Recorder::cb), 0);
  EXPECT_EQ(o->ops.getopt(o, 313, out, &rec, Recorder::cb), 0);
  EXPECT_EQ(memcmp(in, out, sizeof in), 0);
  // A successful set and a successful get each report once.
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].status, 0);
  EXPECT_EQ(rec.calls[0].kind, 0);
  // Option callbacks pass the object in the record argument and leave the last argument null, the
  // reverse of a decode error, where record is null and object is set.
  EXPECT_EQ(rec.calls[0].record, o);
  EXPECT_EQ(rec.calls[0].object, nullptr);

  uint8_t version = 0;
  EXPECT_EQ(o->ops.getopt(o, 317, &version, nullptr, nullptr), 0);
  EXPECT_EQ(version, 1);  // no state yet
  // Option 317 can be read but not written, so the same id succeeds with getopt and is refused by
  // setopt.
  EXPECT_EQ(o->ops.setopt(o, 317, &version, nullptr, nullptr), -1);

  const mqcodec_time t = {1234567890, 0.5};
  mqcodec_time got{};
  o->ops.setopt(o, 308, &t, nullptr, nullptr);
  EXPECT_EQ(o->ops.getopt(o, 308, &got, nullptr, nullptr), 0);
  EXPECT_EQ(memcmp(&t, &got, sizeof t), 0);

  uint8_t untouched[16];
  // The fill pattern shows that a refused getopt leaves the caller's buffer as it was.
  memset(untouched, 0x5A, sizeof untouched);
  rec.calls.clear();
  EXPECT_EQ(o->ops.getopt(o, 306, untouched, &rec, Recorder::cb), -1);
  for (uint8_t b : untouched) EXPECT_EQ(b, 0x5A);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].status, -1);
  // Id 315 is accepted further down with a real value, so the null pointer is what gets refused
  // here.
  EXPECT_EQ(o->ops.setopt(o, 315, nullptr, nullptr, nullptr), -1);

  // Three different values, so a value stored in the wrong field would be noticed.
  int32_t fmt = 37, rcv = 5, idx = 3;
  EXPECT_EQ(o->ops.setopt(o, 307, &fmt, nullptr, nullptr), 0);
  EXPECT_EQ(o->ops.setopt(o, 304, &rcv, nullptr, nullptr), 0);
  EXPECT_EQ(o->ops.setopt(o, 315, &idx, nullptr, nullptr), 0);
  auto *r = reinterpret_cast<mqcodec_rtcm_object *>(o);
  EXPECT_EQ(r->format, 37);
  EXPECT_EQ(r->rcvopt, 5);
  EXPECT_EQ(r->stream_index, 3);
  mqcodec_rtcm_object_free(o);
}

TEST(CodecObjectOptions, RawAndNmeaOptionTables) {
  mqcodec_object *raw = make(mqcodec_get_raw_allocator());
  auto *r = reinterpret_cast<mqcodec_raw_object *>(raw);
  int32_t v = 17;
  EXPECT_EQ(raw->ops.setopt(raw, 304, &v, nullptr, nullptr), 0);
  EXPECT_EQ(r->leapsec, 17);
  // Ids 304 and 312 write the same leapsec field; the value changes from 17 to 18 to prove that
  // the second call took effect.
  v = 18;
  EXPECT_EQ(raw->ops.setopt(raw, 312, &v, nullptr, nullptr), 0);
  EXPECT_EQ(r->leapsec, 18);
  v = 2;
  EXPECT_EQ(raw->ops.setopt(raw, 305, &v, nullptr, nullptr), 0);
  EXPECT_EQ(r->format, 2);
  EXPECT_EQ(raw->ops.setopt(raw, 316, &v, nullptr, nullptr), 0);
  EXPECT_EQ(r->measadj, 2);
  // Ids 307 and 308 are valid for an RTCM object but refused here. Each family has its own option
  // table, so an id has no meaning without the object it is sent to.
  EXPECT_EQ(raw->ops.setopt(raw, 307, &v, nullptr, nullptr), -1);
  EXPECT_EQ(raw->ops.setopt(raw, 308, &v, nullptr, nullptr), -1);
  mqcodec_raw_object_free(raw);

  mqcodec_object *nmea = make(mqcodec_get_nmea_allocator());
  auto *n = reinterpret_cast<mqcodec_nmea_object *>(nmea);
  v = 4;
  EXPECT_EQ(nmea->ops.setopt(nmea, 309, &v, nullptr, nullptr), 0);
  EXPECT_EQ(n->talker, 4);
  // For NMEA, id 308 takes a 32-bit integer, whereas for RTCM the same id takes a mqcodec_time.
  // Passing the wrong type would make the object read the wrong bytes.
  EXPECT_EQ(nmea->ops.setopt(nmea, 308, &v, nullptr, nullptr), 0);
  EXPECT_EQ(n->nmea_opt308, 4);
  EXPECT_EQ(nmea->ops.setopt(nmea, 313, &v, nullptr, nullptr), -1);
  mqcodec_nmea_object_free(nmea);
}

TEST(CodecObjectOptions, MsmGroupOptionsSelectABuiltInRoutine) {
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator());
  auto *t = reinterpret_cast<mqcodec_rtcm_object *>(o);
  // Starts from a value other than the expected one, so the check below proves that getopt wrote
  // its result.
  int32_t sel = -5;
  EXPECT_EQ(o->ops.getopt(o, 10004, &sel, nullptr, nullptr), 0);
  EXPECT_EQ(sel, MQCODEC_MSMGROUP_COMPLETE);

  sel = MQCODEC_MSMGROUP_NONE;
  // The routine is switched off through id 10003 and switched back on through 10002 at the end.
  // Both ids change the one msmgroup slot, so they are not independent settings.
  EXPECT_EQ(o->ops.setopt(o, 10003, &sel, nullptr, nullptr), 0);
  EXPECT_NE(t->msmgroup, &mqcodec_rtcm_object_msmgroup);
  mqcodec_group_mask mask = {0xF, 0};
  // The routine is called through the slot, as the selection is made by swapping the function
  // pointer. A return of 0 with seen still 0 confirms that the no-op is installed.
  EXPECT_EQ(t->msmgroup(o, 10002, nullptr, &mask), 0);
  EXPECT_EQ(mask.seen, 0);  // the no-op routine touches nothing

  // Anything that is not a selector, such as a pointer's bytes, is refused.
  void *pointer_bytes = reinterpret_cast<void *>(&mqcodec_rtcm_object_msmgroup);
  EXPECT_EQ(o->ops.setopt(o, 10002, &pointer_bytes, nullptr, nullptr), -1);
  sel = 2;
  EXPECT_EQ(o->ops.setopt(o, 10005, &sel, nullptr, nullptr), -1);
  sel = MQCODEC_MSMGROUP_COMPLETE;
  EXPECT_EQ(o->ops.setopt(o, 10002, &sel, nullptr, nullptr), 0);
  EXPECT_EQ(t->msmgroup, &mqcodec_rtcm_object_msmgroup);
  mqcodec_rtcm_object_free(o);
}

// Kind 5 looks up a message id in the family's table. An answer of -1 means refused and differs
// from 0, which is a valid answer: NMEA id 10515 gives 0, while RTCM id 10014 gives -1. Of the
// tables here, RINEX answers 0 even for kind 9 with id 1.
TEST(CodecObjectQuery, GranularityTables) {
  mqcodec_object *raw = make(mqcodec_get_raw_allocator());
  mqcodec_object *rtcm = make(mqcodec_get_rtcm_allocator());
  mqcodec_object *rnx = make(mqcodec_get_rinex_allocator());
  mqcodec_object *nmea = make(mqcodec_get_nmea_allocator());
  struct Case {
    mqcodec_object *o;
    int32_t kind, id, want;
  } cases[] = {
      {rtcm, 5, 10001, 1},  {rtcm, 5, 10006, 8},  {rtcm, 5, 10013, 9}, {rtcm, 5, 10014, -1},
      {rtcm, 4, 10001, -1}, {raw, 5, 10611, 0},   {raw, 5, 10605, 8},  {raw, 5, 10608, 9},
      {raw, 6, 10605, -1},  {nmea, 5, 10514, 1},  {nmea, 5, 10515, 0}, {nmea, 3, 10501, -1},
      {rnx, 5, 10001, 0},   {rnx, 9, 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.o->ops.query(c.o, c.kind, c.id), c.want) << c.id;
  int32_t idx = 7;
  rnx->ops.setopt(rnx, 315, &idx, nullptr, nullptr);
  // Kind 315 is no table lookup: it returns the stream index stored by the option with the same
  // number.
  EXPECT_EQ(rnx->ops.query(rnx, 315, 0), 7);
  mqcodec_raw_object_free(raw);
  mqcodec_rtcm_object_free(rtcm);
  mqcodec_rinex_object_free(rnx);
  mqcodec_nmea_object_free(nmea);
}

// A RINEX observation option record with the fields the check reads.
std::vector<uint8_t> obsopt(int32_t version, uint32_t sysmask, bool sat, bool code) {
  // The record is built by byte offset: version at 32, system mask at 36, satellite flags from 64
  // and code masks from 1786. These must move together with the layout that the option check
  // reads.
  std::vector<uint8_t> b(MQCODEC_RNXOPT_BYTES, 0);
  memcpy(&b[32], &version, 4);
  memcpy(&b[36], &sysmask, 4);
  if (sat) b[64 + 5] = 1;
  // The code masks are text, six rows of 64 characters, so "no code chosen" is the character '0'
  // and not a zero byte. The area covers offsets 1786 to 2169.
  memset(&b[1786], '0', 6 * 64);
  if (code) b[1786 + 3] = '1';
  return b;
}

// The first refused row has an unsupported version, and the next three each spoil one other field
// of a record that otherwise passes: the system mask, the satellites or the codes.
TEST(CodecObjectOptions, RinexOptionsAreChecked) {
  mqcodec_object *o = make(mqcodec_get_rinex_allocator());
  auto *r = reinterpret_cast<mqcodec_rinex_object *>(o);
  const std::vector<uint8_t> zeros(MQCODEC_RNXOPT_BYTES, 0);

  struct Case {
    std::vector<uint8_t> opt;
    int32_t want;
  } cases[] = {
      {obsopt(305, 255, true, true), -1}, {obsopt(211, 3, true, true), -1},
      {obsopt(211, 255, false, true), -1}, {obsopt(211, 255, true, false), -1},
      {obsopt(211, 255, true, true), 0},   {obsopt(304, 32, true, true), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(o->ops.setopt(o, 302, c.opt.data(), nullptr, nullptr), c.want);
    // The 0xEE fill makes sure that getopt overwrites the whole record; bytes left alone would
    // fail the comparison.
    std::vector<uint8_t> got(MQCODEC_RNXOPT_BYTES, 0xEE);
    EXPECT_EQ(o->ops.getopt(o, 302, got.data(), nullptr, nullptr), 0);
    // After a refusal the stored record reads as zeros. The refused rows run before the accepted
    // ones, so this loop does not show whether a refusal clears an earlier good record; the check
    // of option 303 below covers that for met_version.
    EXPECT_EQ(got, c.want == 0 ? c.opt : zeros);
  }

  int32_t v = 302, got = 0;
  EXPECT_EQ(o->ops.setopt(o, 303, &v, nullptr, nullptr), 0);
  EXPECT_EQ(o->ops.getopt(o, 303, &got, nullptr, nullptr), 0);
  EXPECT_EQ(got, 302);
  v = 305;
  EXPECT_EQ(o->ops.setopt(o, 303, &v, nullptr, nullptr), -1);
  // The refused 305 did not leave the earlier 302 in place: the field is back to 0. A caller
  // cannot count on the previous setting after a refusal.
  EXPECT_EQ(r->met_version, 0);

  // The navigation record has a different layout from the observation one: version at 0, system
  // mask at 4 and satellite flags from 20.
  std::vector<uint8_t> nav(MQCODEC_RNXNAVOPT_BYTES, 0);
  v = 302;
  memcpy(&nav[0], &v, 4);
  const uint32_t all = 255;
  memcpy(&nav[4], &all, 4);
  EXPECT_EQ(o->ops.setopt(o, 301, nav.data(), nullptr, nullptr), -1);  // no satellite
  // A single satellite flag, at offset 60, turns the record just refused into an accepted one,
  // which ties the refusal to the missing satellite.
  nav[20 + 40] = 1;
  EXPECT_EQ(o->ops.setopt(o, 301, nav.data(), nullptr, nullptr), 0);
  mqcodec_rinex_object_free(o);
}

// In the rows that give an id, it is the kind times ten plus a digit for the version: 211 gives 0,
// 302 gives 1 and 304 gives 2. So kind 101 becomes 1010, 1011 or 1012 pattern-wise, as 150 at 304
// becomes 1502. Version 303 and the unknown kind 999 give 0.
TEST(CodecObjectEncode, RinexIdsFollowTheVersionInUse) {
  mqcodec_object *o = make(mqcodec_get_rinex_allocator());
  auto *r = reinterpret_cast<mqcodec_rinex_object *>(o);
  struct Case {
    int32_t version, kind, want;
  } cases[] = {{211, 101, 1010}, {302, 101, 1011}, {304, 150, 1502}, {303, 101, 0},
               {211, 102, 1020}, {302, 153, 1531}, {304, 157, 1572}, {211, 999, 0}};
  for (const Case &c : cases) {
    // Writes the version straight into both option records, since setopt would refuse a record
    // without satellites and codes. Setting both lets one loop cover kinds that depend on either.
    memcpy(reinterpret_cast<uint8_t *>(r->obsopt) + 32, &c.version, 4);
    memcpy(r->navopt, &c.version, 4);
    EXPECT_EQ(mqcodec_get_rinex_id(c.kind, o), c.want) << c.version << " " << c.kind;
  }
  // The last row left the other two versions at 211, so the final digit 1 in the ids below can
  // only come from met_version.
  r->met_version = 302;
  EXPECT_EQ(mqcodec_get_rinex_id(109, o), 1091);
  EXPECT_EQ(mqcodec_get_rinex_id(154, o), 1541);

  Recorder rec;
  // A null record for a known kind counts as nothing to write: success without a callback. Kind 0
  // is refused with -1, also silently.
  EXPECT_EQ(o->ops.encode(o, 154, nullptr, &rec, Recorder::cb), 0);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(o->ops.encode(o, 0, nullptr, &rec, Recorder::cb), -1);
  mqcodec_rinex_object_free(o);
}

TEST(CodecObjectEncode, RtcmEncodeWithoutWriterReportsNoEncoder) {
  mqcodec_object_param p = param('i');  // format 34: no writer
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator(), &p);
  Recorder rec;
  // A negative kind is refused before the lack of a writer matters, hence -1 here and -8002 for
  // the valid kind that follows.
  EXPECT_EQ(o->ops.encode(o, -1, nullptr, &rec, Recorder::cb), -1);
  EXPECT_EQ(o->ops.encode(o, 10001, nullptr, &rec, Recorder::cb), -8002);
  // Unlike decode, encode reports these failures through its return value alone.
  EXPECT_TRUE(rec.calls.empty());
  // No output buffer is allocated when there is no writer to fill it.
  EXPECT_EQ(reinterpret_cast<mqcodec_rtcm_object *>(o)->out.buf, nullptr);
  mqcodec_rtcm_object_free(o);

  mqcodec_object *raw = make(mqcodec_get_raw_allocator());  // format 20: no writer
  // A raw object answers -1 when its format has no writer, where the RTCM object answers -8002, so
  // callers cannot test for one code across families.
  EXPECT_EQ(raw->ops.encode(raw, 10607, nullptr, &rec, Recorder::cb), -1);
  EXPECT_EQ(raw->ops.encode(raw, 0, nullptr, &rec, Recorder::cb), -1);
  EXPECT_TRUE(rec.calls.empty());
  mqcodec_raw_object_free(raw);
}

TEST(CodecObjectDeframe, RawFramesNothing) {
  mqcodec_object *o = make(mqcodec_get_raw_allocator());
  Recorder rec;
  EXPECT_EQ(o->ops.deframe(o, nullptr, 0, &rec, Recorder::cb), 0);
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(o->ops.deframe(o, b, 2, &rec, Recorder::cb), -8002);
  // One call in total also shows that the empty deframe before it reported nothing.
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].status, -1);
  EXPECT_EQ(rec.calls[0].kind, -8002);
  mqcodec_raw_object_free(o);
}

TEST(CodecObjectArguments, NullObjectsAndBuffersAreRefused) {
  EXPECT_EQ(mqcodec_rtcm_object_decode(nullptr, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_EQ(mqcodec_raw_object_setopt(nullptr, 304, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(mqcodec_rinex_object_decode(nullptr, nullptr, 0, nullptr, nullptr), -1);
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator());
  // A null buffer is refused only because the length is 5; with length 0 the same call is valid.
  EXPECT_EQ(o->ops.decode(o, nullptr, 5, nullptr, nullptr), -1);
  mqcodec_rtcm_object_free(o);
  mqcodec_object *rnx = make(mqcodec_get_rinex_allocator());
  // A RINEX object takes an open FILE through the data argument and not a byte buffer, so null is
  // refused even with length 0.
  EXPECT_EQ(rnx->ops.decode(rnx, nullptr, 0, nullptr, nullptr), -1);
  mqcodec_rinex_object_free(rnx);
}

TEST(CodecAllocator, ReplacingKeepsNullEntriesAndRefusesANullTable) {
  // Taken by value, because the replacement calls below change the global table in place.
  const mqcodec_allocator before = mqcodec__allocator;
  EXPECT_EQ(mqcodec_replace_allocator(nullptr), -1);
  EXPECT_EQ(mqcodec__allocator.malloc, before.malloc);
  {
    // The counter is active until the end of this block; its destructor puts the earlier entries
    // back, as the check after the block confirms.
    CodecAllocCounter counter;  // replaces malloc and free only
    EXPECT_NE(mqcodec__allocator.malloc, before.malloc);
    EXPECT_NE(mqcodec__allocator.free, before.free);
    EXPECT_EQ(mqcodec__allocator.realloc, before.realloc);
    EXPECT_EQ(mqcodec__allocator.calloc, before.calloc);
  }
  EXPECT_EQ(mqcodec__allocator.malloc, before.malloc);

  EXPECT_EQ(mqcodec_replace_getCPU(nullptr), -1);
  EXPECT_EQ(mqcodec__getCPU(), 0);
  mqcodec_getcpu_func none = nullptr;
  // A null argument is refused, but a pointer to a null function is accepted and leaves
  // Load_getCPULoad in place.
  EXPECT_EQ(mqcodec_replace_getCPU(&none), 0);
  EXPECT_EQ(mqcodec__getCPU, &Load_getCPULoad);
}

// Every object, whatever it did, leaves no allocation behind once freed.
void exercise(const mqcodec_object_allocator *pair, const void *param, FILE *rinex_file) {
  mqcodec_object *o = pair->new_(param);
  // Creation may fail when an allocation is made to fail. The caller still checks that nothing is
  // outstanding, so a half-built object must have been cleaned up.
  if (o == nullptr) return;
  Recorder rec;
  const uint8_t bytes[4] = {0xD3, 0x00, 0x01, 0x02};
  if (rinex_file != nullptr) {
    // One file serves all rounds, so each must start from the beginning again.
    rewind(rinex_file);
    o->ops.decode(o, rinex_file, 0, &rec, Recorder::cb);
  } else {
    o->ops.decode(o, bytes, 4, &rec, Recorder::cb);
    // The second decode covers both paths: reuse of the state made by the first, or another
    // attempt after its creation failed.
    o->ops.decode(o, bytes, 4, &rec, Recorder::cb);
  }
  nvxlib_gnss_obs epoch{};
  // The two kinds come from different families, so some objects will refuse one or both. The
  // return values are ignored, as this helper is about cleanup and error codes.
  o->ops.encode(o, 10002, &epoch, &rec, Recorder::cb);
  o->ops.encode(o, 10501, &epoch, &rec, Recorder::cb);
  o->ops.deframe(o, bytes, 4, &rec, Recorder::cb);
  for (const Call &c : rec.calls) {
    if (c.status == -1) {
      // Failures reported through the callback must be either a missing codec (-8002) or a failed
      // allocation (-8003).
      EXPECT_TRUE(c.kind == -8002 || c.kind == -8003) << c.kind;
    }
  }
  EXPECT_EQ(pair->free(o), 0);
}

TEST(CodecAllocator, ObjectsFreeEveryAllocationIncludingAfterFailures) {
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  fputs("     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n", fp);
  mqcodec_object_param raw_param = param('<'), kyvo_param = param('j');
  struct Family {
    const mqcodec_object_allocator *pair;
    const void *param;
    FILE *file;
  } families[] = {{mqcodec_get_raw_allocator(), &raw_param, nullptr},
                  {mqcodec_get_rtcm_allocator(), nullptr, nullptr},
                  {mqcodec_get_rtcm_allocator(), &kyvo_param, nullptr},
                  {mqcodec_get_rinex_allocator(), nullptr, fp},
                  {mqcodec_get_nmea_allocator(), nullptr, nullptr}};
  for (const Family &f : families) {
    // Declared outside the counting block because it sets the range of the failure loop below.
    long total = 0;
    {
      // Installed before the object is created and removed after it is freed, so every block is
      // allocated and released under the same allocator.
      CodecAllocCounter counter;
      exercise(f.pair, f.param, f.file);
      EXPECT_EQ(counter.outstanding(), 0u);
      EXPECT_FALSE(counter.foreign_free());
      total = counter.allocations();
    }
    // With a total of 0 the loop below would not run and the test would pass without checking
    // anything.
    EXPECT_GT(total, 0);
    // Make each allocation in turn fail: the object copes and still frees everything.
    for (long k = 1; k <= total; ++k) {
      // A new counter per round restarts the numbering at 1, so k means the same allocation as in
      // the counting pass for as long as the rounds follow the same path.
      CodecAllocCounter counter;
      counter.fail_at(k);
      exercise(f.pair, f.param, f.file);
      EXPECT_EQ(counter.outstanding(), 0u) << "failing allocation " << k;
      EXPECT_FALSE(counter.foreign_free());
    }
  }
  fclose(fp);
}

TEST(CodecAllocator, StateFailureIsReportedAsAllocationFailure) {
  // Created before the counter is installed, so that the first allocation it sees belongs to
  // decode.
  mqcodec_object *o = make(mqcodec_get_rtcm_allocator());
  Recorder rec;
  const uint8_t b = 0xD3;
  {
    CodecAllocCounter counter;
    counter.fail_at(1);  // the state record itself
    EXPECT_EQ(o->ops.decode(o, &b, 1, &rec, Recorder::cb), -8003);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].status, -1);
    EXPECT_EQ(rec.calls[0].kind, -8003);
    rec.calls.clear();
    // Counting starts afresh at this call, so this is the third allocation of the next decode.
    // That decode has to build the state again, since the failed one kept nothing.
    counter.fail_at(3);  // one of the state's tables
    EXPECT_EQ(o->ops.decode(o, &b, 1, &rec, Recorder::cb), -8003);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].kind, -8003);
    EXPECT_EQ(counter.outstanding(), 0u);  // the partial state was released
  }
  // The slot stays null after a failure, which is what lets a later decode try again.
  EXPECT_EQ(reinterpret_cast<mqcodec_rtcm_object *>(o)->states[0], nullptr);
  // The object stays usable: the next call makes its state.
  EXPECT_EQ(o->ops.decode(o, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_NE(reinterpret_cast<mqcodec_rtcm_object *>(o)->states[0], nullptr);
  mqcodec_rtcm_object_free(o);
}

// ---------------------------------------------------------------------------------------------
// Delivery through a real stream: a u-blox base station's RTCM 3 capture (26 epochs of MSM7
// GPS, GLONASS, Galileo and BeiDou, one 1005 station message per epoch).

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
  // empty vector, so callers must check for that themselves.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::string kCapture = std::string(ORBILINK_TEST_DATA_DIR) + "/rtcm3/ublox-zed-f9t-rtcm3.log";

// From the independent decode beside the capture: the satellite count of every epoch (the sum
// of NSat over its MSM frames, closed by the frame whose multiple-message bit is 0) and the
// number of station frames.
void peer_counts(std::vector<uint16_t> *epoch_nsat, size_t *stations) {
  std::ifstream in(kCapture + ".peer.txt");
  std::string line;
  *stations = 0;
  unsigned nsat = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find(", NSat=");
    // The marker is 7 characters long, so the number starts at at + 7. Counts add up before the
    // closing test below, so the last frame of an epoch is included: 9 with the bit set, then 7
    // with it clear, gives 16.
    if (at != std::string::npos) nsat += static_cast<unsigned>(std::stoul(line.substr(at + 7)));
    // The trailing comma makes the match exact. Satellites counted after the last closing frame
    // are not pushed as an epoch.
    if (line.find(", DF393=0,") != std::string::npos) {
      epoch_nsat->push_back(static_cast<uint16_t>(nsat));
      nsat = 0;
    }
    if (line.find("<RTCM(1005,") != std::string::npos || line.find("<RTCM(1006,") != std::string::npos)
      ++*stations;
  }
}

// Copies the values to compare, because the record itself lives in the decoder state and is gone
// once the object is freed. Fields that do not apply to a kind stay zero.
struct Delivery {
  int32_t kind;
  uint16_t nsat;
  double arp_x;
};

struct StreamLog {
  // Must be set before the first decode, as the callback compares it with the object it receives.
  mqcodec_object *object = nullptr;
  std::vector<Delivery> got;
  bool record_outside_state = false;
  int signals_lost_by_clone = 0;
  // Signals of an epoch with a code; the MSM encode clone must keep every decoded one.
  static int filled(const nvxlib_gnss_obs *o) {
    int n = 0;
    // Counts signals with a non-zero code, looking at no more than 8 per satellite and skipping
    // satellites without a signal array. Codes 1, 0 and 12 count as two.
    for (uint16_t i = 0; i < o->nsat; ++i)
      for (int k = 0; o->sat[i].sig != nullptr && k < o->sat[i].nsig && k < 8; ++k)
        n += o->sat[i].sig[k].code != 0;
    return n;
  }
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *object) {
    auto *log = static_cast<StreamLog *>(user);
    EXPECT_EQ(object, log->object);
    // Error reports and kinds of 0 or below are not deliveries, so they are left out of the log.
    if (status != 0 || kind <= 0) return;
    // Index 0 is right because decode_capture creates the object with a single state.
    mqcodec_rtcmstruct *s = reinterpret_cast<mqcodec_rtcm_object *>(object)->states[0];
    Delivery d{kind, 0, 0.0};
    if (kind == MQCODEC_KIND_OBS) {
      // Compares addresses, not contents: the record must be the state's own, not a temporary
      // copy.
      if (record != s->obs) log->record_outside_state = true;
      const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
      d.nsat = obs->nsat;
      // Makes the copy that encoding would use, inside the callback while the decoded epoch is
      // still valid.
      mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(
          reinterpret_cast<mqcodec_rtcm_object *>(object)->glo_slots, 1, 128, obs, 10002);
      // The difference is positive when the clone dropped signals, and it adds up over all epochs
      // of the stream. A clone that could not be made is not counted.
      if (c != nullptr) log->signals_lost_by_clone += filled(obs) - filled(c->obs);
      mqcodec_rtcm_clonestruct_free(c, 10002);
    } else if (kind == MQCODEC_KIND_STATION) {
      if (record != s->sta) log->record_outside_state = true;
      d.arp_x = static_cast<const mqcodec_sta *>(record)->arp[0];
    }
    log->got.push_back(d);
  }
};

// Decodes the capture in chunks of `chunk` bytes through one new RTCM object.
std::vector<Delivery> decode_capture(const std::vector<uint8_t> &bytes, size_t chunk,
                                     bool *outside) {
  const mqcodec_object_allocator *pair = mqcodec_get_rtcm_allocator();
  mqcodec_object_param p = param('U', 128, 1);
  StreamLog log;
  log.object = pair->new_(&p);
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    // The last piece may be shorter: 2500 bytes in chunks of 1000 go in as 1000, 1000 and 500. The
    // chunk size must not be 0, or the loop would not advance.
    const size_t n = std::min(chunk, bytes.size() - at);
    EXPECT_EQ(log.object->ops.decode(log.object, bytes.data() + at, static_cast<int32_t>(n), &log,
                                     StreamLog::cb),
              0);
  }
  // The object can go before the log is read, because the log holds copied values.
  pair->free(log.object);
  EXPECT_EQ(log.signals_lost_by_clone, 0);  // a decoded epoch re-encodes with all its signals
  *outside = log.record_outside_state;
  return log.got;
}

TEST(CodecObjectDecode, EachCompletedMessageIsDeliveredOnceWithItsKind) {
  const std::vector<uint8_t> bytes = read_file(kCapture);
  ASSERT_FALSE(bytes.empty());
  std::vector<uint16_t> epoch_nsat;
  size_t stations = 0;
  peer_counts(&epoch_nsat, &stations);
  // Pins the reference itself, since an unreadable or changed sidecar would otherwise alter what
  // the decoder is compared with.
  ASSERT_EQ(epoch_nsat.size(), 26u);

  bool outside = false;
  const std::vector<Delivery> whole = decode_capture(bytes, bytes.size(), &outside);
  EXPECT_FALSE(outside);  // every record handed over lives in the object's state
  size_t n101 = 0, n123 = 0;
  for (const Delivery &d : whole) {
    if (d.kind == MQCODEC_KIND_OBS) {
      // Guards the index below: one epoch too many must stop the test and not read past the
      // reference.
      ASSERT_LT(n101, epoch_nsat.size());
      EXPECT_EQ(d.nsat, epoch_nsat[n101]) << "epoch " << n101;  // all four systems of the epoch
      ++n101;
    }
    if (d.kind == MQCODEC_KIND_STATION) {
      ++n123;
      EXPECT_NEAR(d.arp_x, -2386072.731, 1e-4);
    }
  }
  EXPECT_EQ(n101, epoch_nsat.size());
  EXPECT_EQ(n123, stations);

  // The same deliveries whatever the chunking of the input.
  for (size_t chunk : {1u, 7u, 1000u}) {
    // Chunks of 1 and 7 bytes split frames across calls, so a partly received frame has to survive
    // in the state between them.
    const std::vector<Delivery> again = decode_capture(bytes, chunk, &outside);
    // Stops before the loop indexes both lists by the length of the first.
    ASSERT_EQ(again.size(), whole.size()) << chunk;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(again[i].kind, whole[i].kind);
      EXPECT_EQ(again[i].nsat, whole[i].nsat);
    }
  }
}

TEST(CodecObjectDecode, ObjectsOnTwoThreadsShareNothing) {
  const std::vector<uint8_t> bytes = read_file(kCapture);
  bool outside = false;
  // A run with no other thread active gives the reference for the two concurrent ones.
  const std::vector<Delivery> alone = decode_capture(bytes, 64, &outside);
  std::vector<Delivery> a, b;
  bool oa = false, ob = false;
  // Each thread writes to its own result and flag and shares only the input bytes, which nobody
  // modifies. The different chunk sizes make the two runs proceed in different steps.
  std::thread ta([&] { a = decode_capture(bytes, 5, &oa); });
  std::thread tb([&] { b = decode_capture(bytes, 333, &ob); });
  // Both joins come before any ASSERT, because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  ta.join();
  tb.join();
  ASSERT_EQ(a.size(), alone.size());
  ASSERT_EQ(b.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(a[i].kind, alone[i].kind);
    EXPECT_EQ(b[i].kind, alone[i].kind);
    EXPECT_EQ(a[i].nsat, alone[i].nsat);
    EXPECT_EQ(b[i].nsat, alone[i].nsat);
  }
}

// Counts allocation failures alone; other reports, deliveries included, pass unnoticed.
struct ErrorLog {
  int alloc_failures = 0;
  static void cb(void *user, int32_t, int32_t kind, void *, void *) {
    if (kind == MQCODEC_ERR_ALLOC) ++static_cast<ErrorLog *>(user)->alloc_failures;
  }
};

TEST(CodecObjectDecode, StreamDecodingLeavesNoAllocationBehindEvenWhenAllocationsFail) {
  const std::vector<uint8_t> bytes = read_file(kCapture);
  const mqcodec_object_allocator *pair = mqcodec_get_rtcm_allocator();
  // Returns the allocations made by one object that decodes the capture; none may be left.
  auto run = [&](long fail_at, ErrorLog *log) {
    CodecAllocCounter counter;
    counter.fail_at(fail_at);
    mqcodec_object *o = pair->new_(nullptr);
    // EXPECT with an explicit return is used because ASSERT returns no value and would not compile
    // in a lambda that returns one. 0L matches the type of allocations(), as deduction needs.
    EXPECT_NE(o, nullptr);
    if (o == nullptr) return 0L;
    o->ops.decode(o, bytes.data(), static_cast<int32_t>(bytes.size()), log, ErrorLog::cb);
    pair->free(o);
    EXPECT_EQ(counter.outstanding(), 0u) << "failing allocation " << fail_at;
    EXPECT_FALSE(counter.foreign_free());
    return counter.allocations();
  };
  ErrorLog clean;
  // Passing 0 makes no allocation fail, so this run supplies the total for the loop below.
  const long total = run(0, &clean);
  EXPECT_EQ(clean.alloc_failures, 0);
  // Each allocation after the object and its state table fails in turn: the failure is
  // reported as -8003, decoding carries on, and freeing the object releases everything.
  for (long k = 3; k <= total; ++k) {
    ErrorLog log;
    run(k, &log);
    // At least one report is required, not exactly one, since a single failure may be reported
    // more than once as decoding carries on.
    EXPECT_GE(log.alloc_failures, 1) << "failing allocation " << k;
  }
}

}  // namespace
