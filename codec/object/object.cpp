/*
 * Drives the four codec families (raw receiver, RTCM, RINEX, NMEA) through objects that share one
 * layout and one set of operations. A factory fills in defaults and allocates a table of state
 * pointers; the first decode call creates the state in slot 0 and copies the object's options into
 * it. Decoders answer with a kind, which is turned into a record pointer and passed to the
 * callback; raw, RTCM and RINEX records are then cleared or released, so a callback has to copy
 * what it keeps. Encoding runs the other way, from the caller's record into an output block that
 * the callback receives. The return value alone does not tell the whole result, since message
 * errors in a stream reach the caller through the callback while the decode call itself goes on.
 */
#include "codec/object/object.h"

#include <string.h>

#include "codec/object/allocator.h"
#include "codec/binary/frame_input.hpp"
#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/kyvo/kyvo_result.hpp"
#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/binary/novatel/novatel.h"
#include "codec/binary/rtcm3/rtcm3_writer.hpp"
#include "codec/binary/ubx/ubx.h"
#include "codec/common/bits.h"
#include "codec/object/format_entries.h"
#include "codec/common/satellite.h"

using mqcodec::detail::alloc_zeroed;
using mqcodec::detail::release;
using mqcodec::detail::release_slot;

namespace {

constexpr int32_t kBadArgument = -1;
constexpr double kDecoderTimeReset = 86400.0;  // s: option 308 further away resets the decoder
// 186 x 64 = 11904 bytes. The encode path copies this many bytes from the object's kyvo memory
// into the clone's `sat_tab64` and back, so the constant has to match the size of that table.
constexpr size_t kKyvoMemoryBytes = size_t{MQCODEC_MAXSAT_ALL} * 64;  // the clone's 186 x 64-byte table

// Default GLONASS frequency channels of slots 1..28.
constexpr int8_t kDefaultGloChannel[MQCODEC_GLO_SLOTS] = {
    1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2, 0, 0, 0, -7};

// The last two arguments are easy to swap: the record comes before the object. Operations may be
// called without a callback, which is why the null test sits here and not at each call.
void report(mqcodec_callback cb, void *user, int32_t status, int32_t kind, void *record,
            void *object) {
  if (cb != nullptr) cb(user, status, kind, record, object);
}

// Allocates the object's output buffer when none is held; false when that fails.
bool ensure_out(mqcodec_outblock &out, size_t bytes) {
  // `bytes` counts only when no buffer is held; a held buffer is reused whatever size is asked
  // for. All operations that share one object's block therefore have to ask for the same size, as
  // raw encode and raw deframe do.
  if (out.buf == nullptr) out.buf = static_cast<uint8_t *>(alloc_zeroed(bytes));
  return out.buf != nullptr;
}

// ensure_out decides by a null `buf`, so the slot itself has to be emptied along with the memory.
// Callers that return the length must save it before this call, because it is zeroed here.
void drop_out(mqcodec_outblock &out) {
  release_slot(out.buf);
  out.len = 0;
}

// Both ends are included.
bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// ---------------------------------------------------------------------------------------------
// Options: one table per family of {id, field offset, field size, settable}.

struct OptionField {
  // One row ties an option id to a byte range of the family object, so that get and set need no
  // code per option. `size` comes from the member's own type, which means the caller's value or
  // output buffer has to hold at least that many bytes.
  int32_t id;
  size_t offset;
  size_t size;
  bool settable;
};

// Takes offset and size from the same member, so a row follows by itself when the member's type
// changes. The macro is undefined after the tables.
#define FIELD(T, id, member, settable) \
  OptionField { id, offsetof(T, member), sizeof(T::member), settable }

// Two ids lead to the same `leapsec` field, so setting either one changes what both read back.
// raw_state copies leapsec, format and measadj into the state once, at creation; a value that
// decoding has to use must be set before the first decode call.
constexpr OptionField kRawOptions[] = {
    FIELD(mqcodec_raw_object, MQCODEC_OPT_LEAPSEC, leapsec, true),
    FIELD(mqcodec_raw_object, MQCODEC_OPT_RAW_FORMAT, format, true),
    FIELD(mqcodec_raw_object, MQCODEC_OPT_LEAPSEC2, leapsec, true),
    FIELD(mqcodec_raw_object, MQCODEC_OPT_STREAM_INDEX, stream_index, true),
    FIELD(mqcodec_raw_object, MQCODEC_OPT_MEASADJ, measadj, true),
};
// The time and the GLONASS slot table are looked at again by rtcm_state on each decode call, so
// later changes to them can reach a running decoder. The format is copied at creation only, while
// encoding reads it from the object at each call.
constexpr OptionField kRtcmOptions[] = {
    FIELD(mqcodec_rtcm_object, MQCODEC_OPT_LEAPSEC, rcvopt, true),
    FIELD(mqcodec_rtcm_object, MQCODEC_OPT_RTCM_FORMAT, format, true),
    FIELD(mqcodec_rtcm_object, MQCODEC_OPT_TIME, time, true),
    FIELD(mqcodec_rtcm_object, MQCODEC_OPT_GLO_SLOTS, glo_slots, true),
    FIELD(mqcodec_rtcm_object, MQCODEC_OPT_STREAM_INDEX, stream_index, true),
};
// The setter handles the first three ids itself because their values are checked first. Their rows
// here serve the getter; for setting, only the stream index goes through the table.
constexpr OptionField kRinexOptions[] = {
    FIELD(mqcodec_rinex_object, MQCODEC_OPT_NAVOPT, navopt, true),
    FIELD(mqcodec_rinex_object, MQCODEC_OPT_OBSOPT, obsopt, true),
    FIELD(mqcodec_rinex_object, MQCODEC_OPT_MET_VERSION, met_version, true),
    FIELD(mqcodec_rinex_object, MQCODEC_OPT_STREAM_INDEX, stream_index, true),
};
// The option-308 value is handed to the NMEA state when that state is created, so a change after
// the first decode or deframe call stays in the object.
constexpr OptionField kNmeaOptions[] = {
    FIELD(mqcodec_nmea_object, MQCODEC_OPT_TIME, nmea_opt308, true),
    FIELD(mqcodec_nmea_object, MQCODEC_OPT_TALKER, talker, true),
    FIELD(mqcodec_nmea_object, MQCODEC_OPT_STREAM_INDEX, stream_index, true),
};
#undef FIELD

template <size_t N>
const OptionField *find_option(const OptionField (&table)[N], int32_t id) {
  // The first matching row wins, so an id must appear once per table.
  for (const OptionField &f : table)
    if (f.id == id) return &f;
  return nullptr;
}

// Copies between the value and the object's field; -1 for an unknown id or a null value.
template <size_t N>
int32_t copy_option(const OptionField (&table)[N], void *obj, int32_t id, void *value, bool set) {
  const OptionField *f = find_option(table, id);
  // Setters pass a const value with the const cast away. That is sound because with `set` true the
  // value is only read, and the write goes to the object's field.
  if (f == nullptr || value == nullptr || (set && !f->settable)) return kBadArgument;
  uint8_t *field = static_cast<uint8_t *>(obj) + f->offset;
  if (set) memcpy(field, value, f->size);
  else memcpy(value, field, f->size);
  return 0;
}

// Option results go to the callback as (user, result, 0, object, nothing).
int32_t option_result(int32_t rc, mqcodec_object *obj, void *user, mqcodec_callback cb) {
  // Here the object travels in the record position and the object position is null, unlike the
  // decode and encode callbacks. A callback shared by all operations can tell an option result by
  // its kind 0.
  report(cb, user, rc, 0, obj, nullptr);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Factories.

template <typename Obj>
Obj *new_object() {
  // The rest of the code counts on the zeroed memory: null pointers mean no output buffer, no
  // writer memory and no state yet.
  return static_cast<Obj *>(alloc_zeroed(sizeof(Obj)));
}

// Allocates the table of `nstate` state pointers, all null.
template <typename State>
bool new_state_table(State **&table, int32_t nstate) {
  // `nstate` has to be at least 1. The factories start from 1 and take a parameter value only when
  // it is 1 or more, so the conversion to size_t never sees a negative number.
  table = static_cast<State **>(alloc_zeroed(sizeof(State *) * static_cast<size_t>(nstate)));
  return table != nullptr;
}

// Overrides the defaults the factory has just set, field by field, so it must run after them. An
// nstate below 1, a maxsat of 0 and a negative subtype each keep the default. A zero-filled
// parameter block still chooses a format, since subtype 0 is translated; pass a negative subtype
// to keep the family's own.
void take_object_param(const void *param, uint8_t &maxsat, int32_t &format, int32_t &nstate) {
  if (param == nullptr) return;
  const auto *p = static_cast<const mqcodec_object_param *>(param);
  if (p->nstate >= 1) nstate = p->nstate;
  if (p->maxsat != 0) maxsat = p->maxsat;
  if (p->subtype >= 0) format = mqcodec_get_oem_type(p->subtype);
}

// Releases every state (its contents and record), the output buffer, the table and the object.
template <typename Obj, typename ReleaseState>
int32_t free_object(Obj *o, ReleaseState release_state) {
  // States go first because the table is needed to find them, and the object goes last because it
  // holds the table. `release_state` has to release the state record as well as its contents. The
  // table may have null entries, as slots fill on demand.
  if (o == nullptr) return 0;
  for (int32_t i = 0; o->states != nullptr && i < o->nstate; ++i)
    if (o->states[i] != nullptr) release_state(o->states[i]);
  release(o->out.buf);
  release(o->states);
  release(o);
  return 0;
}

// The deframe slot of the families that frame nothing (RTCM, RINEX): does nothing, returns 0.
int32_t deframe_nothing(mqcodec_object *, const uint8_t *, int32_t, void *, mqcodec_callback) {
  return 0;
}

// ---------------------------------------------------------------------------------------------
// MSM group routines selectable for slot 7 (options 10002-10005).

int32_t msmgroup_none(mqcodec_object *, int32_t, mqcodec_outblock *, mqcodec_group_mask *) {
  // Leaves frame and mask untouched, so a frame keeps the multiple-message bit its writer gave it.
  return 0;
}

// Links the number a caller uses for a routine with the routine itself. The setter searches by
// selector and the getter by routine, so both columns have to be free of duplicates.
struct MsmGroupRoutine {
  int32_t selector;
  mqcodec_msmgroup_fn routine;
};
constexpr MsmGroupRoutine kMsmGroupRoutines[] = {
    {MQCODEC_MSMGROUP_NONE, msmgroup_none},
    {MQCODEC_MSMGROUP_COMPLETE, mqcodec_rtcm_object_msmgroup},
};

// The bits do not follow the order of the kinds: 10004 has 0x8 and 10005 has 0x4. A caller's
// `expected` mask must be built from these values and not from a shift by kind - 10002. For
// example, 10002 with 10005 gives 0x5. Kinds without a bit give 0, which the group routine takes
// as nothing to do.
uint16_t msm_group_bit(int32_t kind) {
  switch (kind) {
    case 10002: return 0x1;
    case 10003: return 0x2;
    case 10004: return 0x8;
    case 10005: return 0x4;
    default: return 0;
  }
}

constexpr int kFrameHeaderBytes = 3;   // preamble, reserved bits and 10-bit length
constexpr int kFrameCrcBytes = 3;
// The preamble takes 8 bits and the reserved field 6, so the length starts at bit 14 and ends with
// bit 23, the last bit of the 3-byte header.
constexpr int kLengthBit = 14;         // 10-bit message length
// 24 header bits, then 12 of message number, 12 of station id and 30 of epoch time: 24 + 12 + 12 +
// 30 = 78.
constexpr int kMultipleMessageBit = 78;  // MSM multiple-message bit, counted from the preamble

// Sets the multiple-message bit of the frame starting at byte `at` and recomputes its CRC.
// Nothing is written unless the whole frame lies inside the buffer.
void mark_frame(uint8_t *buf, size_t nbytes, size_t at) {
  // This test has to come before the subtraction below: with `at` beyond the end, `nbytes - at`
  // would wrap to a huge unsigned value. It also makes a call for a second frame that is not there
  // a no-op.
  if (at + kFrameHeaderBytes > nbytes) return;
  uint8_t *frame = buf + at;
  const size_t avail = nbytes - at;
  const size_t len = mqcodec::getbitu(frame, avail, kLengthBit, 10);
  const size_t body = kFrameHeaderBytes + len;
  // The second condition refuses bodies too short to contain bit 78. A body of 9 bytes ends at bit
  // 71 and is refused; one of 10 bytes reaches bit 79 and passes, so the shortest message accepted
  // has 7 bytes.
  if (body + kFrameCrcBytes > avail || body * 8 <= static_cast<size_t>(kMultipleMessageBit)) return;
  mqcodec::setbitu(frame, avail, kMultipleMessageBit, 1, 1);
  // The CRC covers header and message and is taken after the bit has been set. With a length of
  // 100 the body is 103 bytes, and the 24 CRC bits start at bit 824, in bytes 103 to 105.
  mqcodec::setbitu(frame, avail, static_cast<int>(body * 8), 24,
                   mqcodec_crc24q(frame, static_cast<int>(body)));
}

// ---------------------------------------------------------------------------------------------
// State creation shared by the decode operations.

// Slot 0 of the raw family: allocated and initialised for the object's options.
mqcodec_rawstruct *raw_state(mqcodec_raw_object *o, void *user, mqcodec_callback cb) {
  // An existing state is returned as it is, with its partly read frame and its original options.
  // Bytes of one message may therefore be spread over several decode calls.
  if (o->states[0] != nullptr) return o->states[0];
  auto *s = static_cast<mqcodec_rawstruct *>(alloc_zeroed(sizeof(mqcodec_rawstruct)));
  // The format goes into the initialiser because some parts of the state are allocated for certain
  // formats only. Format 20, for instance, has a page block.
  if (s == nullptr || mqcodec_rawstruct_initial(s, o->format) != 0) {
    release(s);
    report(cb, user, -1, MQCODEC_ERR_ALLOC, nullptr, o);
    return nullptr;
  }
  // Written after the initialiser so that the object's values are the ones that stay.
  s->maxsat = o->maxsat;
  s->format = o->format;
  s->leapsec = o->leapsec;
  s->measadj = o->measadj;
  o->states[0] = s;
  ++o->ncreated;
  return s;
}

// Differs from the raw version in that an existing state is brought up to date at each decode
// call, with the decoder time and the GLONASS table.
mqcodec_rtcmstruct *rtcm_state(mqcodec_rtcm_object *o, void *user, mqcodec_callback cb) {
  mqcodec_rtcmstruct *s = o->states[0];
  // The difference is tested in both directions, as either time may be the later one. An option
  // time 3600 s from the decoder time changes nothing; one 100000 s away exceeds 86400 s and
  // replaces it, so the clock the decoder has advanced by itself survives small differences.
  if (s != nullptr) {
    // An unset option-308 time (0) leaves the decoder time alone.
    if (o->time.time != 0 && (mqcodec_timediff(s->dec_time, o->time) > kDecoderTimeReset ||
                              mqcodec_timediff(o->time, s->dec_time) > kDecoderTimeReset))
      s->dec_time = o->time;
    // The object's table is the master copy. Whatever has changed in the state's table since the
    // last call is overwritten here.
    memcpy(s->glo_slots, o->glo_slots, sizeof s->glo_slots);
    return s;
  }
  s = static_cast<mqcodec_rtcmstruct *>(alloc_zeroed(sizeof(mqcodec_rtcmstruct)));
  if (s == nullptr || mqcodec_rtcmstruct_initial(s, o->format) != 0) {
    release(s);
    report(cb, user, -1, MQCODEC_ERR_ALLOC, nullptr, o);
    return nullptr;
  }
  s->maxsat = o->maxsat;
  // The state keeps the format in one byte, so RTCM-family format numbers must stay within 0 to
  // 255.
  s->format = static_cast<uint8_t>(o->format);
  // On creation the option time is taken without the test for zero, so an unset option starts the
  // decoder at time 0.
  s->dec_time = o->time;
  memcpy(s->glo_slots, o->glo_slots, sizeof s->glo_slots);
  o->states[0] = s;
  ++o->ncreated;
  return s;
}

mqcodec_rinexstruct *rinex_state(mqcodec_rinex_object *o, void *user, mqcodec_callback cb) {
  if (o->states[0] != nullptr) return o->states[0];
  auto *s = static_cast<mqcodec_rinexstruct *>(alloc_zeroed(sizeof(mqcodec_rinexstruct)));
  if (s == nullptr) {
    report(cb, user, -1, MQCODEC_ERR_ALLOC, nullptr, o);
    return nullptr;
  }
  mqcodec_rinexstruct_initial(s);
  s->maxsat = o->maxsat;
  o->states[0] = s;
  ++o->ncreated;
  return s;
}

// Used by both decode and deframe, so either one may create the state and the other then continues
// with it.
mqcodec_nmeastruct *nmea_state(mqcodec_nmea_object *o, void *user, mqcodec_callback cb) {
  if (o->states[0] != nullptr) return o->states[0];
  mqcodec_nmeastruct *s = mqcodec_nmea_state_create(o->nmea_opt308);
  if (s == nullptr) {
    report(cb, user, -1, MQCODEC_ERR_ALLOC, nullptr, o);
    return nullptr;
  }
  o->states[0] = s;
  ++o->ncreated;
  return s;
}

// One decoder result of the raw and RTCM families: false when decoding must stop (-8002).
template <typename State>
bool handle_result(int32_t r, State *s, void *(*find)(State *, int32_t),
                   int32_t (*reset)(State *, int32_t), mqcodec_object *obj, void *user,
                   mqcodec_callback cb) {
  // Status -1 marks an error that ends the call. Errors of a single message are passed on below
  // with status 0 and the negative code in place of the kind, and decoding continues.
  if (r == MQCODEC_ERR_FORMAT) {
    report(cb, user, -1, MQCODEC_ERR_FORMAT, nullptr, obj);
    return false;
  }
  // Without a callback there is no delivery, so the record is neither looked up nor reset.
  if (cb == nullptr || r == 0) return true;
  if (r < 0) {
    cb(user, 0, r, nullptr, obj);
  } else {
    // A kind for which the state holds no record is not reported at all. Kinds that are meant to
    // arrive without a record need their own path, as rtcm_result gives to MQCODEC_KIND_OWN999.
    if (void *rec = find(s, r)) cb(user, 0, r, rec, obj);
    // Runs after the callback has returned, because it clears the record the callback was given.
    // It also runs when no record was found.
    reset(s, r);
  }
  return true;
}

// RINEX header kinds do not count as data records of a decode call.
bool rinex_header_kind(int32_t r) { return r == 151 || r == 152 || r == 153 || in(r, 155, 157); }

// Leading fields of the RINEX output option records (version, system mask, satellite
// selection and, for observations, the code mask), at their fixed offsets.
constexpr size_t kObsVersionAt = 32, kObsSysmaskAt = 36, kObsSatselAt = 64, kObsCodemaskAt = 1786;
constexpr size_t kNavVersionAt = 0, kNavSysmaskAt = 4, kNavSatselAt = 20;
// These sizes set how much of an option block the checks read: observation options up to byte 1786
// + 384 = 2170, navigation options up to byte 20 + 186 = 206.
constexpr size_t kSatselBytes = MQCODEC_MAXSAT_ALL, kCodemaskBytes = 6 * 64;

template <typename T>
T read_at(const void *rec, size_t at) {
  // The copy avoids reading an integer through a pointer that may not be aligned for it, since
  // option blocks are handled as plain bytes.
  T v;
  memcpy(&v, static_cast<const uint8_t *>(rec) + at, sizeof v);
  return v;
}

// Versions are held as the number times 100, so 211 stands for RINEX 2.11.
bool rinex_version_ok(int32_t v) { return v == 211 || v == 302 || v == 303 || v == 304; }
// Accepts one single system bit or 255. A combination of a few systems, such as 3, is refused.
bool rinex_sysmask_ok(uint32_t m) {
  return m == 1 || m == 2 || m == 4 || m == 8 || m == 16 || m == 32 || m == 255;
}
// Tells whether a selection has at least one entry that differs from `value`. The satellite
// selection uses the byte 0 as unselected, while the code mask uses the character '0', so the
// value has to be given by the caller.
bool any_byte_not(const void *rec, size_t at, size_t n, uint8_t value) {
  const uint8_t *p = static_cast<const uint8_t *>(rec) + at;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return true;
  return false;
}

// Appends a version digit to the kind: with base 101 and scale 10, version 211 gives 1010, 302
// gives 1011 and 304 gives 1012. The result 0 means there is no id, which is also what an unset
// version of 0 leads to.
int32_t rinex_version_id(int32_t version, int32_t base, int32_t scale) {
  switch (version) {
    case 211: return base * scale;
    case 302: return base * scale + 1;
    case 304: return base * scale + 2;
    default: return 0;
  }
}

}  // namespace

// =============================================================================================
// Common slot and factory pairs.

int32_t mqcodec__common_donothing_func(void) { return 0; }

namespace {
constexpr mqcodec_object_allocator kRawPair = {mqcodec_raw_object_new, mqcodec_raw_object_free};
constexpr mqcodec_object_allocator kRtcmPair = {mqcodec_rtcm_object_new, mqcodec_rtcm_object_free};
constexpr mqcodec_object_allocator kRinexPair = {mqcodec_rinex_object_new, mqcodec_rinex_object_free};
constexpr mqcodec_object_allocator kNmeaPair = {mqcodec_nmea_object_new, mqcodec_nmea_object_free};
// The initialisers are positional, so their order has to follow the members of mqcodec_object_ops:
// the do-nothing slot, set, get, query, decode, encode, deframe. The RTCM group routine is a
// separate member of its object and is not in this table.
constexpr mqcodec_object_ops kRawOps = {
    mqcodec__common_donothing_func, mqcodec_raw_object_setopt, mqcodec_raw_object_getopt,
    mqcodec_raw_object_query,       mqcodec_raw_object_decode, mqcodec_raw_object_encode,
    mqcodec_raw_object_deframe};
constexpr mqcodec_object_ops kRtcmOps = {
    mqcodec__common_donothing_func, mqcodec_rtcm_object_setopt, mqcodec_rtcm_object_getopt,
    mqcodec_rtcm_object_query,      mqcodec_rtcm_object_decode, mqcodec_rtcm_object_encode,
    deframe_nothing};
constexpr mqcodec_object_ops kRinexOps = {
    mqcodec__common_donothing_func, mqcodec_rinex_object_setopt, mqcodec_rinex_object_getopt,
    mqcodec_rinex_object_query,     mqcodec_rinex_object_decode, mqcodec_rinex_object_encode,
    deframe_nothing};
constexpr mqcodec_object_ops kNmeaOps = {
    mqcodec__common_donothing_func, mqcodec_nmea_object_setopt, mqcodec_nmea_object_getopt,
    mqcodec_nmea_object_query,      mqcodec_nmea_object_decode, mqcodec_nmea_object_encode,
    mqcodec_nmea_object_deframe};

// Last step of every `new`: the state table and the operation slots; null (object released)
// when the table cannot be allocated.
template <typename Obj>
mqcodec_object *finish_new(Obj *o, const mqcodec_object_ops &ops) {
  // At this point the object owns nothing else, so releasing the object alone is enough. Memory
  // allocated in a factory before this call would have to be released here too.
  if (!new_state_table(o->states, o->nstate)) {
    release(o);
    return nullptr;
  }
  o->ops = ops;
  // The caller sees only the common type, and each operation casts back to its family's struct.
  // That works only while the family structs begin with the same members as the common one.
  return reinterpret_cast<mqcodec_object *>(o);
}

}  // namespace

// The pairs have static storage, so callers must not release them. An object has to go back to the
// free function of the pair that made it, because that function casts it to its own family.
const mqcodec_object_allocator *mqcodec_get_raw_allocator(void) { return &kRawPair; }
const mqcodec_object_allocator *mqcodec_get_rtcm_allocator(void) { return &kRtcmPair; }
const mqcodec_object_allocator *mqcodec_get_rinex_allocator(void) { return &kRinexPair; }
const mqcodec_object_allocator *mqcodec_get_nmea_allocator(void) { return &kNmeaPair; }

mqcodec_object *mqcodec_raw_object_new(const void *param) {
  auto *o = new_object<mqcodec_raw_object>();
  if (o == nullptr) return nullptr;
  o->maxsat = MQCODEC_MAXSAT_DEFAULT;
  o->nstate = 1;
  o->format = MQCODEC_FMT_RAW_DEFAULT;
  take_object_param(param, o->maxsat, o->format, o->nstate);
  return finish_new(o, kRawOps);
}

mqcodec_object *mqcodec_rtcm_object_new(const void *param) {
  auto *o = new_object<mqcodec_rtcm_object>();
  if (o == nullptr) return nullptr;
  o->maxsat = MQCODEC_MAXSAT_DEFAULT;
  o->nstate = 1;
  o->format = MQCODEC_FMT_RTCM_DEFAULT;
  take_object_param(param, o->maxsat, o->format, o->nstate);
  // Index k holds slot k + 1. Slot 1 gets channel 1, slot 2 gets -4, slots 25 to 27 get 0 and slot
  // 28 gets -7. A caller can replace the whole table with MQCODEC_OPT_GLO_SLOTS.
  for (int k = 0; k < MQCODEC_GLO_SLOTS; ++k)
    o->glo_slots[k] = {mqcodec_satno(MQCODEC_SYS_GLO, k + 1), kDefaultGloChannel[k]};
  o->msmgroup = mqcodec_rtcm_object_msmgroup;
  return finish_new(o, kRtcmOps);
}

mqcodec_object *mqcodec_rinex_object_new(const void *param) {
  auto *o = new_object<mqcodec_rinex_object>();
  if (o == nullptr) return nullptr;
  o->maxsat = MQCODEC_MAXSAT_DEFAULT;
  o->nstate = 1;
  if (param != nullptr) {
    // The RINEX factory expects its own parameter type, without a subtype; the raw and RTCM
    // parameter block must not be passed here. NMEA likewise has a type of its own.
    const auto *p = static_cast<const mqcodec_rinex_param *>(param);
    if (p->nstate >= 1) o->nstate = p->nstate;
    if (p->maxsat != 0) o->maxsat = p->maxsat;
  }
  return finish_new(o, kRinexOps);
}

mqcodec_object *mqcodec_nmea_object_new(const void *param) {
  auto *o = new_object<mqcodec_nmea_object>();
  if (o == nullptr) return nullptr;
  o->nstate = 1;
  o->nmea_arg = MQCODEC_NMEA_ARG;
  if (param != nullptr) {
    const auto *p = static_cast<const mqcodec_nmea_param *>(param);
    if (p->nstate >= 1) o->nstate = p->nstate;
  }
  return finish_new(o, kNmeaOps);
}

int32_t mqcodec_raw_object_free(mqcodec_object *obj) {
  return free_object(reinterpret_cast<mqcodec_raw_object *>(obj), [](mqcodec_rawstruct *s) {
    mqcodec_rawstruct_free(s);
    release(s);
  });
}

int32_t mqcodec_rtcm_object_free(mqcodec_object *obj) {
  // The two writer memories exist only in RTCM objects and free_object does not know them. They
  // have to be released first, while the object that points to them still exists.
  if (obj != nullptr) {
    auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
    mqcodec::rtcm3::lock_memory_free(static_cast<mqcodec::rtcm3::LockMemory *>(o->writer_memory));
    o->writer_memory = nullptr;
    release(o->kyvo_memory);
    o->kyvo_memory = nullptr;
  }
  return free_object(reinterpret_cast<mqcodec_rtcm_object *>(obj), [](mqcodec_rtcmstruct *s) {
    mqcodec_rtcmstruct_free(s);
    release(s);
  });
}

int32_t mqcodec_rinex_object_free(mqcodec_object *obj) {
  return free_object(reinterpret_cast<mqcodec_rinex_object *>(obj), [](mqcodec_rinexstruct *s) {
    mqcodec_rinexstruct_free(s);
    release(s);
  });
}

int32_t mqcodec_nmea_object_free(mqcodec_object *obj) {
  // The release function is passed directly because it is the counterpart of
  // mqcodec_nmea_state_create and handles the state as a whole; the other families release
  // contents and record in two steps.
  return free_object(reinterpret_cast<mqcodec_nmea_object *>(obj), mqcodec_nmea_state_release);
}

// =============================================================================================
// Options and queries.

int32_t mqcodec_raw_object_setopt(mqcodec_object *obj, int32_t id, const void *value, void *user,
                                  mqcodec_callback cb) {
  // A null object is refused before the callback is involved, so this error shows only in the
  // return value. Failures for a real object go to the callback as well.
  if (obj == nullptr) return kBadArgument;
  return option_result(copy_option(kRawOptions, obj, id, const_cast<void *>(value), true), obj,
                       user, cb);
}

int32_t mqcodec_raw_object_getopt(mqcodec_object *obj, int32_t id, void *out, void *user,
                                  mqcodec_callback cb) {
  if (obj == nullptr) return kBadArgument;
  return option_result(copy_option(kRawOptions, obj, id, out, false), obj, user, cb);
}

int32_t mqcodec_rtcm_object_setopt(mqcodec_object *obj, int32_t id, const void *value, void *user,
                                   mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
  if (o == nullptr) return kBadArgument;
  int32_t rc = kBadArgument;
  // Every id in this range acts on the one routine the object holds, so setting a second id
  // replaces the choice made with the first.
  if (in(id, MQCODEC_OPT_MSMGROUP_FIRST, MQCODEC_OPT_MSMGROUP_LAST)) {
    // The value selects one of the built-in group routines; it is never a routine itself.
    if (value != nullptr) {
      int32_t selector;
      memcpy(&selector, value, sizeof selector);
      // A selector that is not in the table leaves `rc` at -1 and the current routine in place.
      for (const MsmGroupRoutine &r : kMsmGroupRoutines)
        if (r.selector == selector) {
          o->msmgroup = r.routine;
          rc = 0;
        }
    }
  } else {
    rc = copy_option(kRtcmOptions, obj, id, const_cast<void *>(value), true);
  }
  return option_result(rc, obj, user, cb);
}

int32_t mqcodec_rtcm_object_getopt(mqcodec_object *obj, int32_t id, void *out, void *user,
                                   mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
  if (o == nullptr) return kBadArgument;
  int32_t rc = kBadArgument;
  // A null `out` skips both special cases and ends in copy_option, which refuses it with -1.
  if (out != nullptr && in(id, MQCODEC_OPT_MSMGROUP_FIRST, MQCODEC_OPT_MSMGROUP_LAST)) {
    for (const MsmGroupRoutine &r : kMsmGroupRoutines)
      if (r.routine == o->msmgroup) {
        memcpy(out, &r.selector, sizeof r.selector);
        rc = 0;
      }
  } else if (out != nullptr && id == MQCODEC_OPT_KYVO_VERSION) {
    // The version byte lives in the decoder state. Before the first decode call has created one,
    // the answer is 1.
    const uint8_t version = o->states[0] != nullptr ? o->states[0]->kyvo_version : 1;
    memcpy(out, &version, 1);
    rc = 0;
  } else {
    rc = copy_option(kRtcmOptions, obj, id, out, false);
  }
  return option_result(rc, obj, user, cb);
}

int32_t mqcodec_rinex_object_setopt(mqcodec_object *obj, int32_t id, const void *value,
                                    void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rinex_object *>(obj);
  if (o == nullptr) return kBadArgument;
  int32_t rc = kBadArgument;
  if (value == nullptr) {
    rc = kBadArgument;
  } else if (id == MQCODEC_OPT_NAVOPT) {
    // A refused block clears the stored options and does not leave the earlier ones in force. The
    // next encode then sees version 0 and mqcodec_get_rinex_id answers 0, so a failed set cannot
    // go unnoticed behind old settings.
    rc = mqcodec_check_eph_opt(value);
    if (rc == 0) memcpy(o->navopt, value, sizeof o->navopt);
    else memset(o->navopt, 0, sizeof o->navopt);
  } else if (id == MQCODEC_OPT_OBSOPT) {
    rc = mqcodec_check_obs_opt(value);
    if (rc == 0) memcpy(o->obsopt, value, sizeof o->obsopt);
    else memset(o->obsopt, 0, sizeof o->obsopt);
  } else if (id == MQCODEC_OPT_MET_VERSION) {
    int32_t version;
    memcpy(&version, value, sizeof version);
    rc = mqcodec_check_mete_ver(version);
    // Follows the same rule as the two option blocks: a refused version resets the stored one to
    // 0.
    o->met_version = rc == 0 ? version : 0;
  } else {
    rc = copy_option(kRinexOptions, obj, id, const_cast<void *>(value), true);
  }
  return option_result(rc, obj, user, cb);
}

int32_t mqcodec_rinex_object_getopt(mqcodec_object *obj, int32_t id, void *out, void *user,
                                    mqcodec_callback cb) {
  if (obj == nullptr) return kBadArgument;
  return option_result(copy_option(kRinexOptions, obj, id, out, false), obj, user, cb);
}

int32_t mqcodec_nmea_object_setopt(mqcodec_object *obj, int32_t id, const void *value, void *user,
                                   mqcodec_callback cb) {
  if (obj == nullptr) return kBadArgument;
  return option_result(copy_option(kNmeaOptions, obj, id, const_cast<void *>(value), true), obj,
                       user, cb);
}

int32_t mqcodec_nmea_object_getopt(mqcodec_object *obj, int32_t id, void *out, void *user,
                                   mqcodec_callback cb) {
  if (obj == nullptr) return kBadArgument;
  return option_result(copy_option(kNmeaOptions, obj, id, out, false), obj, user, cb);
}

int32_t mqcodec_raw_object_query(mqcodec_object *obj, int32_t kind, int32_t id) {
  const auto *o = reinterpret_cast<mqcodec_raw_object *>(obj);
  if (kind == MQCODEC_QUERY_DROPPED)
    return o != nullptr && o->states != nullptr ? mqcodec::detail::dropped(o->states[0], id) : 0;
  // The failure counts are kept by the individual readers, so each format asks its own. For a
  // format without such a count the query falls through to the granularity test below and ends
  // with -1.
  if (kind == MQCODEC_QUERY_CRC_FAILURES && o != nullptr && o->format == MQCODEC_FMT_UBX)
    return o->states != nullptr ? mqcodec_ubx_failures(o->states[0]) : 0;
  if (kind == MQCODEC_QUERY_CRC_FAILURES && o != nullptr &&
      (o->format == MQCODEC_FMT_OEM4 || o->format == MQCODEC_FMT_VKTOEM || o->format == MQCODEC_FMT_ZELT))
    return o->states != nullptr ? mqcodec_novatel_refused(o->states[0]) : 0;
  if (kind != MQCODEC_QUERY_GRANULARITY) return kBadArgument;
  // Tells the caller how to drive an encode request: 10604 to 10606 once per epoch, 10607 to 10610
  // per satellite. Other ids give 0, whereas the RTCM query answers -1 for an id it does not know.
  if (in(id, 10604, 10606)) return MQCODEC_ENCODE_PER_EPOCH;
  if (in(id, 10607, 10610)) return MQCODEC_ENCODE_PER_SAT;
  return 0;
}

int32_t mqcodec_rtcm_object_query(mqcodec_object *obj, int32_t kind, int32_t id) {
  if (kind == MQCODEC_QUERY_DROPPED) {
    const auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
    return o != nullptr && o->states != nullptr ? mqcodec::detail::dropped(o->states[0], id) : 0;
  }
  if (kind == MQCODEC_QUERY_CRC_FAILURES || kind == MQCODEC_QUERY_SKIPPED_MESSAGES) {
    const auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
    const mqcodec_rtcmstruct *s = o != nullptr && o->states != nullptr ? o->states[0] : nullptr;
    // Before the first decode call there is no state and nothing has been counted, so 0 is a true
    // answer and not an error.
    if (s == nullptr) return 0;
    const mqcodec::frames::ReaderCommon &c = mqcodec::frames::common(s);
    return static_cast<int32_t>(kind == MQCODEC_QUERY_CRC_FAILURES ? c.crc_failures : c.skipped_messages);
  }
  if (kind != MQCODEC_QUERY_GRANULARITY) return kBadArgument;
  if (id == MQCODEC_REQ_RTCM_STATION) return MQCODEC_ENCODE_ONCE;
  if (in(id, MQCODEC_REQ_MSM_FIRST, MQCODEC_REQ_MSM_LAST)) return MQCODEC_ENCODE_PER_EPOCH;
  if (in(id, MQCODEC_REQ_EPH_GPS, MQCODEC_REQ_EPH_BDS)) return MQCODEC_ENCODE_PER_SAT;
  return kBadArgument;
}

int32_t mqcodec_rinex_object_query(mqcodec_object *obj, int32_t kind, int32_t) {
  // This family answers the stream index through the query as well as through the getter. Other
  // queries, granularity among them, give 0.
  if (kind == MQCODEC_OPT_STREAM_INDEX && obj != nullptr)
    return reinterpret_cast<mqcodec_rinex_object *>(obj)->stream_index;
  return 0;
}

int32_t mqcodec_nmea_object_query(mqcodec_object *, int32_t kind, int32_t id) {
  if (kind != MQCODEC_QUERY_GRANULARITY) return kBadArgument;
  return in(id, MQCODEC_KIND_NMEA_FIRST, MQCODEC_KIND_NMEA_LAST) ? MQCODEC_ENCODE_ONCE : 0;
}

// =============================================================================================
// Decode.

int32_t mqcodec_raw_decode_char(mqcodec_rawstruct *s, uint8_t byte) {
  // The state's format decides here, not the object's, so a frame begun with one reader is not
  // continued by another when the option changes.
  switch (s->format) {
    case MQCODEC_FMT_OEM4: return mqcodec_input_oem4(s, byte);
    case MQCODEC_FMT_UBX: return mqcodec_input_ubx(s, byte);
    case MQCODEC_FMT_UB370_NOVATEL:
    case MQCODEC_FMT_UB370_NATIVE: return mqcodec_input_ub370(s, byte);
    case MQCODEC_FMT_RT17: return mqcodec_input_rt17(s, byte);
    case MQCODEC_FMT_VKTOEM: return mqcodec_input_vktoem(s, byte);
    case MQCODEC_FMT_MTK: return mqcodec_input_mtk(s, byte);
    case MQCODEC_FMT_ZELT: return mqcodec_input_zelt(s, byte);
    default: return MQCODEC_ERR_FORMAT;
  }
}

int32_t mqcodec_rtcm_decode_char(mqcodec_rtcmstruct *s, uint8_t byte) {
  // Looks the reader up for each byte. The object's decode operation does so once per call and
  // then feeds whole chunks.
  const mqcodec::frames::StepFn reader = mqcodec::frames::reader_of(s);
  return reader != nullptr ? mqcodec::frames::feed_byte(s, reader, byte) : MQCODEC_ERR_FORMAT;
}

int32_t mqcodec_raw_object_decode(mqcodec_object *obj, const void *input, int32_t n, void *user,
                                  mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_raw_object *>(obj);
  // A null input is fine when n is 0 or less; such a call still creates the state.
  if (o == nullptr || (input == nullptr && n > 0)) return kBadArgument;
  mqcodec_rawstruct *s = raw_state(o, user, cb);
  if (s == nullptr) return MQCODEC_ERR_ALLOC;
  const auto *bytes = static_cast<const uint8_t *>(input);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = mqcodec_raw_decode_char(s, bytes[i]);
    // Only an unsupported format ends the loop, and it does so at the first byte, leaving the rest
    // unread. A damaged message is reported and the following bytes are still decoded.
    if (!handle_result(r, s, mqcodec_raw_record, mqcodec_raw_dynamic_zero, obj, user, cb))
      return MQCODEC_ERR_FORMAT;
  }
  return 0;
}

namespace {

// Where the results of one RTCM-family decode call go.
struct RtcmResults {
  // Lives on the stack of the decode call and is reached through the `ctx` pointer, so it must not
  // be kept after that call returns.
  mqcodec_rtcmstruct *state;
  mqcodec_object *obj;
  void *user;
  mqcodec_callback cb;
};

void rtcm_result(void *ctx, int32_t r) {
  const RtcmResults &d = *static_cast<const RtcmResults *>(ctx);
  // This kind has no record, and handle_result would drop it without a word. It is reported here
  // with a null record, so callbacks must check the record pointer for this kind.
  if (r == MQCODEC_KIND_OWN999) {
    report(d.cb, d.user, 0, r, nullptr, d.obj);
    return;
  }
  // The result is not needed: the case that would stop decoding, a format without a reader, is
  // settled by the caller before any byte is fed.
  handle_result(r, d.state, mqcodec_rtcm_record, mqcodec_rtcm_dynamic_zero, d.obj, d.user, d.cb);
}

}  // namespace

int32_t mqcodec_rtcm_object_decode(mqcodec_object *obj, const void *input, int32_t n, void *user,
                                   mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
  if (o == nullptr || (input == nullptr && n > 0)) return kBadArgument;
  mqcodec_rtcmstruct *s = rtcm_state(o, user, cb);
  if (s == nullptr) return MQCODEC_ERR_ALLOC;
  const mqcodec::frames::StepFn reader = mqcodec::frames::reader_of(s);
  if (reader == nullptr) {
    // An empty call with no bytes waiting in the pushback buffer has nothing to decode, so a
    // missing reader is not yet an error.
    if (n <= 0 && s->npushback <= 0) return 0;
    report(cb, user, -1, MQCODEC_ERR_FORMAT, nullptr, obj);
    return MQCODEC_ERR_FORMAT;
  }
  // Bytes handed back by the reader come first, then the input, a chunk at a time.
  RtcmResults results = {s, obj, user, cb};
  mqcodec::frames::feed(s, reader, static_cast<const uint8_t *>(input), n, rtcm_result, &results);
  return 0;
}

int32_t mqcodec_rinex_decode_char(mqcodec_rinexstruct *, uint8_t) { return 0; }

int32_t mqcodec_rinex_decode_fp(mqcodec_rinexstruct *s, FILE *fp) {
  if (!s->header_read) {
    // The header is always at the start of the file, but the caller may have positioned the file
    // elsewhere. The position is kept so that it can be restored once the header is known.
    const long at = ftell(fp);
    rewind(fp);
    const int32_t r = mqcodec_open_rnxctr(s, fp);
    if (r > 0) {
      s->header_read = 1;
      // With the file at 5000, the next call goes on reading data from 5000. With the file at 0,
      // the next call finds itself at the header again, which the ftell test below deals with.
      fseek(fp, at, SEEK_SET);
      return r;
    }
    if (r == MQCODEC_ERR_FORMAT) return r;
  } else if (ftell(fp) == 0) {
    // The header is read a second time here just to move the file past it; its result is not
    // delivered again.
    mqcodec_open_rnxctr(s, fp);
  }
  return mqcodec_input_rnxctr(s, fp);
}

int32_t mqcodec_rinex_object_decode(mqcodec_object *obj, const void *input, int32_t count,
                                    void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rinex_object *>(obj);
  // For this family `input` is an open FILE, not a byte buffer, and `count` limits the data
  // records delivered per call. A count of 0 or less reads to the end of the file.
  auto *fp = static_cast<FILE *>(const_cast<void *>(input));
  if (o == nullptr || fp == nullptr) return kBadArgument;
  mqcodec_rinexstruct *s = rinex_state(o, user, cb);
  if (s == nullptr) return MQCODEC_ERR_ALLOC;
  int32_t handled = 0;
  while (!feof(fp)) {
    // Kept for the progress test at the end of the loop. Reading the header restores the file
    // position while it does deliver a result, which is why that test looks at r as well as at the
    // position.
    const long before = ftell(fp);
    const int32_t r = mqcodec_rinex_decode_fp(s, fp);
    if (r == MQCODEC_ERR_FORMAT) {
      report(cb, user, -1, MQCODEC_ERR_FORMAT, nullptr, obj);
      return MQCODEC_ERR_FORMAT;
    }
    if (cb != nullptr && r < 0) cb(user, 0, r, nullptr, obj);
    if (r > 0) {
      if (cb != nullptr) {
        if (void *rec = mqcodec_rinex_record(s, r)) cb(user, 0, r, rec, obj);
      }
      // RINEX records are released and not just reset, and this happens without a callback too, so
      // the record pointer is dead once the callback returns.
      mqcodec_rinex_memory_free(s, r);
      // Headers are tested first so that they do not raise the counter: with count 10, a call
      // delivers the header and still ten data records.
      if (!rinex_header_kind(r) && count > 0 && ++handled >= count) return 0;
    }
    // A reader that neither consumed input nor delivered anything would loop forever.
    if (r <= 0 && !feof(fp) && ftell(fp) == before) return 0;
  }
  return 0;
}

int32_t mqcodec_nmea_object_decode(mqcodec_object *obj, const void *input, int32_t n, void *user,
                                   mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_nmea_object *>(obj);
  if (o == nullptr || (input == nullptr && n > 0)) return kBadArgument;
  mqcodec_nmeastruct *s = nmea_state(o, user, cb);
  if (s == nullptr) return MQCODEC_ERR_ALLOC;
  const auto *bytes = static_cast<const uint8_t *>(input);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = mqcodec_decode_nmea(s, bytes[i], o->nmea_arg);
    // Without a callback the bytes are still fed to the parser, which keeps its place in the
    // sentence, and all results are ignored.
    if (cb == nullptr) continue;
    if (r == MQCODEC_ERR_FORMAT) {
      cb(user, -1, MQCODEC_ERR_FORMAT, nullptr, obj);
      return MQCODEC_ERR_FORMAT;
    }
    // Positive results outside the NMEA range are skipped. Unlike raw and RTCM, no reset follows
    // the delivery here.
    if (in(r, MQCODEC_KIND_NMEA_FIRST, MQCODEC_KIND_NMEA_LAST)) {
      if (void *rec = mqcodec_nmea_state_record(s, r)) cb(user, 0, r, rec, obj);
    } else if (r < 0) {
      cb(user, 0, r, nullptr, obj);
    }
  }
  return 0;
}

// =============================================================================================
// Encode.

int32_t mqcodec_raw_encode_bybuf(int32_t format, int32_t kind, const void *record, uint8_t *buffer,
                                 int32_t index) {
  if (format == MQCODEC_FMT_OEM4 || format == MQCODEC_FMT_VKTOEM)
    return mqcodec_novatel_pro(kind, record, buffer, index);
  return kBadArgument;
}

int32_t mqcodec_rtcm_encode_bybuf(int32_t format, mqcodec_rtcm_clone *clone, int32_t kind,
                                  uint8_t *buffer) {
  if (format == MQCODEC_FMT_RTCM3) return mqcodec_gen_rtcm3(clone, kind, buffer);
  if (format == MQCODEC_FMT_KYVO) return mqcodec_gen_kyvo(clone, kind, 0, buffer);
  return MQCODEC_ERR_FORMAT;
}

namespace {

// Encode into the object's own output block (MQCODEC_RTCM_OUT_BYTES): a kyvo observation epoch
// of more than 64 cells becomes several frames, which together may pass the 1032 bytes of one.
int32_t rtcm_encode_into_block(int32_t format, mqcodec_rtcm_clone *clone, int32_t kind, uint8_t *block) {
  if (format == MQCODEC_FMT_KYVO && mqcodec::detail::kyvo_obs_request(kind))
    return orbilink::kyvo::generate(clone, kind, 0, block, MQCODEC_RTCM_OUT_BYTES);
  return mqcodec_rtcm_encode_bybuf(format, clone, kind, block);
}

}  // namespace

int32_t mqcodec_raw_object_encode(mqcodec_object *obj, int32_t kind, const void *record,
                                  void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_raw_object *>(obj);
  if (o == nullptr || kind < 1) return kBadArgument;
  if (!ensure_out(o->out, MQCODEC_RAW_OUT_BYTES)) return MQCODEC_ERR_ALLOC;
  // Requests written once per index: satellites by system block, or channels.
  int32_t first = 0, last = 0;
  // The index ranges include both ends: 10607 runs over 32 values, 10608 over 64, 10609 over 28,
  // 10610 over 36 and 10611 over 6. The satellite blocks 0-31, 32-59, 60-123 and 124-159 join
  // without a gap. Other kinds are written once with index 0.
  switch (kind) {
    case 10607: last = 31; break;
    case 10608: first = 60; last = 123; break;
    case 10609: first = 32; last = 59; break;
    case 10610: first = 124; last = 159; break;
    case 10611: last = 5; break;
    default: break;
  }
  for (int32_t index = first; index <= last; ++index) {
    o->out.len = mqcodec_raw_encode_bybuf(o->format, kind, record, o->out.buf, index);
    // Each index overwrites the same buffer, so the callback has to use or copy a frame before it
    // returns. Indexes that yield no frame are passed over.
    if (o->out.len > 0) report(cb, user, 0, kind, &o->out, obj);
  }
  // Saved before drop_out zeroes it. For requests with several indexes this is the result of the
  // last index only; the frames themselves are known through the callback.
  const int64_t len = o->out.len;
  drop_out(o->out);
  return static_cast<int32_t>(len);
}

int32_t mqcodec_rtcm_object_encode(mqcodec_object *obj, int32_t kind, const void *record,
                                   void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rtcm_object *>(obj);
  if (o == nullptr || kind < 0) return kBadArgument;
  if (o->format == MQCODEC_FMT_KYVO && kind == MQCODEC_KIND_RESULT_MSG && record != nullptr) {
    // A result record (one per rover epoch on a server) is written straight from the record
    // into a frame on the stack: no clone and no output block from the heap.
    uint8_t frame[orbilink::kyvo::kMaxFrameBytes];
    ResultRecord rec;
    // Copies a full ResultRecord out of the caller's memory, which therefore has to be at least
    // that large; it need not be aligned.
    memcpy(&rec, record, sizeof rec);
    const int n = orbilink::kyvo::result_frame(frame, rec);
    // A frame length outside 1 to kGenOutputBytes becomes 0, and the callback is still called with
    // the empty block. The buffer is on this function's stack and ends with the call.
    mqcodec_outblock block{n > 0 && n <= orbilink::kyvo::kGenOutputBytes ? n : 0, frame};
    report(cb, user, 0, kind, &block, obj);
    return static_cast<int32_t>(block.len);
  }
  mqcodec_rtcm_clone *clone = mqcodec_rtcm_clone_make(o->glo_slots, o->format, o->maxsat, record, kind);
  if (clone == nullptr) return MQCODEC_ERR_ALLOC;
  if (!ensure_out(o->out, MQCODEC_RTCM_OUT_BYTES)) {
    // The clone is owned by this call and must be released on every way out, with the same kind it
    // was made for.
    mqcodec_rtcm_clonestruct_free(clone, kind);
    return MQCODEC_ERR_ALLOC;
  }
  if (o->format == MQCODEC_FMT_RTCM3 && in(kind, MQCODEC_REQ_MSM_FIRST, MQCODEC_REQ_MSM_LAST)) {
    // Lock times of the MSM writer run across the object's encode calls.
    if (o->writer_memory == nullptr) o->writer_memory = mqcodec::rtcm3::lock_memory_new();
    // Has to happen between making the clone and writing with it. The lock memory belongs to the
    // object, so it outlives the clone and is released only with the object.
    mqcodec::rtcm3::writer_attach(clone, static_cast<mqcodec::rtcm3::LockMemory *>(o->writer_memory));
  }
  // The kyvo writer's whole-cycle phase offsets also run across the object's encode calls, so
  // that the phase rebuilt by a reader stays continuous from epoch to epoch.
  const bool kyvo_obs = o->format == MQCODEC_FMT_KYVO && mqcodec::detail::kyvo_obs_request(kind) && clone->sat_tab64 != nullptr;
  if (kyvo_obs) {
    // The memory starts zeroed, and copying it in before the writer and out after it carries the
    // offsets from one clone to the next. If it cannot be allocated, the epoch is still encoded,
    // with the table the clone came with.
    if (o->kyvo_memory == nullptr) o->kyvo_memory = mqcodec::detail::alloc_zeroed(kKyvoMemoryBytes);
    if (o->kyvo_memory != nullptr) memcpy(clone->sat_tab64, o->kyvo_memory, kKyvoMemoryBytes);
  }
  o->out.len = rtcm_encode_into_block(o->format, clone, kind, o->out.buf);
  if (kyvo_obs && o->kyvo_memory != nullptr) memcpy(o->kyvo_memory, clone->sat_tab64, kKyvoMemoryBytes);
  // A length of 0 is reported as well, while the raw and RINEX encoders call back only for a
  // positive length.
  if (o->out.len >= 0) report(cb, user, 0, kind, &o->out, obj);
  const int64_t len = o->out.len;
  mqcodec_rtcm_clonestruct_free(clone, kind);
  drop_out(o->out);
  return static_cast<int32_t>(len);
}

int32_t mqcodec_get_rinex_id(int32_t kind, const mqcodec_object *obj) {
  const auto *o = reinterpret_cast<const mqcodec_rinex_object *>(obj);
  if (o == nullptr) return 0;
  switch (kind) {
    case 101: return rinex_version_id(read_at<int32_t>(o->obsopt, kObsVersionAt), 101, 10);
    case 150: return rinex_version_id(read_at<int32_t>(o->obsopt, kObsVersionAt), 150, 10);
    case 109: return rinex_version_id(o->met_version, 109, 10);
    case 154: return rinex_version_id(o->met_version, 154, 10);
    case 102: case 103: case 127: case 128: case 152: case 153: case 155: case 156: case 157:
      // The kind itself is the base: kind 102 with navigation version 302 gives 1021, and kind 155
      // with 304 gives 1552. Data records and headers of navigation files share the version in
      // `navopt`.
      return rinex_version_id(read_at<int32_t>(o->navopt, kNavVersionAt), kind, 10);
    default: return 0;
  }
}

int32_t mqcodec_rinex_object_encode(mqcodec_object *obj, int32_t kind, const void *record,
                                    void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_rinex_object *>(obj);
  if (o == nullptr || kind < 1) return kBadArgument;
  o->out.len = 0;
  if (!ensure_out(o->out, MQCODEC_RINEX_OUT_BYTES)) return MQCODEC_ERR_ALLOC;
  o->out.len = mqcodec_rinex_encode_char(kind, record, o->obsopt, o->navopt, o->met_version,
                                         o->out.buf);
  // The callback receives this version-dependent id in place of the requested kind, so a receiver
  // has to match on values such as 1011 and not 101.
  const int32_t id = mqcodec_get_rinex_id(kind, obj);
  if (o->out.len >= 1) report(cb, user, 0, id, &o->out, obj);
  // The output buffer stays with the object for the next call and is released with it, unlike the
  // raw and RTCM encoders, which drop theirs after each call.
  return static_cast<int32_t>(o->out.len);
}

int32_t mqcodec_nmea_object_encode(mqcodec_object *obj, int32_t kind, const void *record,
                                   void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_nmea_object *>(obj);
  if (o == nullptr || kind < 1) return kBadArgument;
  // The writer works on a copy, so the caller's record stays as it was. Both exits below this
  // point have to release the copy.
  void *clone = mqcodec_nmea_clone(record, kind);
  if (clone == nullptr) return MQCODEC_ERR_ALLOC;
  if (!ensure_out(o->out, MQCODEC_NMEA_OUT_BYTES)) {
    mqcodec_nmea_clonestruct_free(clone);
    return MQCODEC_ERR_ALLOC;
  }
  o->out.len = mqcodec_nmea_encode_bybuf(obj, kind, clone, o->out.buf);
  if (o->out.len >= 0) report(cb, user, 0, kind, &o->out, obj);
  mqcodec_nmea_clonestruct_free(clone);
  return static_cast<int32_t>(o->out.len);
}

// =============================================================================================
// Deframe.

int32_t mqcodec_raw_deframe_char(int32_t, mqcodec_outblock *, uint8_t) {
  return MQCODEC_ERR_FORMAT;  // the receiver formats have no framing of their own
}

namespace {

// Shared byte loop of the deframe operations: -8002 stops, every frame goes to the callback.
template <typename Step>
int32_t deframe_bytes(mqcodec_outblock &out, const uint8_t *bytes, int32_t n, Step step,
                      mqcodec_object *obj, void *user, mqcodec_callback cb) {
  // An empty call only clears the output length.
  if (n <= 0) {
    out.len = 0;
    return 0;
  }
  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i) {
    r = step(bytes[i]);
    if (r == MQCODEC_ERR_FORMAT) {
      report(cb, user, -1, MQCODEC_ERR_FORMAT, nullptr, obj);
      return MQCODEC_ERR_FORMAT;
    }
    // The block is reused for the next frame, so its contents count only during the callback.
    // Negative codes other than the format error are not reported, and the loop goes on.
    if (r >= 1) report(cb, user, 0, r, &out, obj);
  }
  out.len = 0;
  // This is the result of the last byte alone: it is positive when that byte completed a frame and
  // says nothing about frames completed earlier in the same call.
  return r;
}

}  // namespace

int32_t mqcodec_raw_object_deframe(mqcodec_object *obj, const uint8_t *bytes, int32_t n,
                                   void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_raw_object *>(obj);
  if (o == nullptr || (bytes == nullptr && n > 0)) return kBadArgument;
  if (!ensure_out(o->out, MQCODEC_RAW_OUT_BYTES)) return MQCODEC_ERR_ALLOC;
  const int32_t format = o->format;
  // As mqcodec_raw_deframe_char refuses every byte, a call with n above 0 reports the format error
  // at its first byte and ends.
  return deframe_bytes(
      o->out, bytes, n, [&](uint8_t b) { return mqcodec_raw_deframe_char(format, &o->out, b); },
      obj, user, cb);
}

int32_t mqcodec_nmea_object_deframe(mqcodec_object *obj, const uint8_t *bytes, int32_t n,
                                    void *user, mqcodec_callback cb) {
  auto *o = reinterpret_cast<mqcodec_nmea_object *>(obj);
  if (o == nullptr || (bytes == nullptr && n > 0)) return kBadArgument;
  // The same state serves mqcodec_nmea_object_decode on this object.
  mqcodec_nmeastruct *s = nmea_state(o, user, cb);
  if (s == nullptr) return MQCODEC_ERR_ALLOC;
  if (!ensure_out(o->out, MQCODEC_NMEA_OUT_BYTES)) return MQCODEC_ERR_ALLOC;
  return deframe_bytes(
      o->out, bytes, n, [&](uint8_t b) { return mqcodec_deframe_nmea(s, &o->out, b); }, obj,
      user, cb);
}

// =============================================================================================
// MSM group completion.

int32_t mqcodec_rtcm_object_msmgroup(mqcodec_object *, int32_t kind, mqcodec_outblock *out,
                                     mqcodec_group_mask *mask) {
  const uint16_t bit = msm_group_bit(kind);
  if (bit == 0 || mask == nullptr) return 0;
  // Recorded before the buffer is looked at, so a kind counts as seen even if there is no frame to
  // mark. With expected 0x7, kinds 10002 and 10003 bring seen to 0x1 and 0x3 and their frames are
  // marked; 10005 makes it 0x7, which ends the group.
  mask->seen = static_cast<uint16_t>(mask->seen | bit);
  // The test is for equality, so `expected` must contain every kind that is sent. A bit outside it
  // keeps the two from matching, and seen is cleared nowhere else here.
  if (mask->seen == mask->expected) {
    mask->seen = 0;  // group complete: its last frame keeps the bit clear
    return 0;
  }
  if (out == nullptr || out->buf == nullptr || out->len < kFrameHeaderBytes) return 0;
  uint8_t *buf = out->buf;
  const size_t nbytes = static_cast<size_t>(out->len);
  // Needed to find a second frame: with a first message of 200 bytes, it starts at 3 + 200 + 3 =
  // 206. If the buffer ends there, mark_frame writes nothing.
  const size_t len = mqcodec::getbitu(buf, nbytes, kLengthBit, 10);
  if (mqcodec::getbitu(buf, nbytes, kMultipleMessageBit, 1) == 0) {
    mark_frame(buf, nbytes, 0);
  } else {
    // The first frame is already marked: the buffer holds a second frame after it.
    mark_frame(buf, nbytes, kFrameHeaderBytes + len + kFrameCrcBytes);
  }
  return 0;
}

// =============================================================================================
// RINEX option checks.

int32_t mqcodec_check_obs_opt(const void *opt) {
  if (opt == nullptr) return -1;
  // All four conditions must hold: a known version, an accepted system mask, at least one
  // satellite and at least one code. `opt` has to point to a full option block, as the offsets are
  // read without a length check.
  const bool ok = rinex_version_ok(read_at<int32_t>(opt, kObsVersionAt)) &&
                  rinex_sysmask_ok(read_at<uint32_t>(opt, kObsSysmaskAt)) &&
                  any_byte_not(opt, kObsSatselAt, kSatselBytes, 0) &&
                  any_byte_not(opt, kObsCodemaskAt, kCodemaskBytes, '0');
  return ok ? 0 : -1;
}

int32_t mqcodec_check_eph_opt(const void *opt) {
  if (opt == nullptr) return -1;
  const bool ok = rinex_version_ok(read_at<int32_t>(opt, kNavVersionAt)) &&
                  rinex_sysmask_ok(read_at<uint32_t>(opt, kNavSysmaskAt)) &&
                  any_byte_not(opt, kNavSatselAt, kSatselBytes, 0);
  return ok ? 0 : -1;
}

int32_t mqcodec_check_mete_ver(int32_t version) { return rinex_version_ok(version) ? 0 : -1; }
