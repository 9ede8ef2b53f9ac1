/*
 * Allocates, clears, hands out and releases the record buffers owned by the raw, RTCM and RINEX
 * decoder states, choosing the buffer by a numeric message kind, and builds the private copies
 * that encode requests work on. A state is initialised first; then, for each kind, its record is
 * allocated, filled by a reader, fetched for delivery and cleared for reuse, until the state is
 * freed. Many kinds share a slot, such as the single epoch or navigation record of a state, so
 * clearing or releasing one kind does the same to the others stored there. Slots freed in a state
 * become null, which is what lets a later allocation create them again and lets failed set-ups use
 * the ordinary release path.
 */
#include "codec/object/message_records.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

#include "codec/object/allocator.h"
#include "codec/common/satellite.h"
#include "codec/rinex/rinex_clone.hpp"

using mqcodec::detail::alloc_zeroed;
using mqcodec::detail::release;
using mqcodec::detail::release_slot;
using mqcodec::detail::reset_obs_entry;

// These kinds make mqcodec_rtcm_clone_make copy an epoch, just as the MSM request range does.
bool mqcodec::detail::kyvo_obs_request(int32_t kind) {
  return kind == 32074 || kind == 32084 || kind == 32094 || kind == 32124;
}

// Answers -1 for other kinds because the caller treats 0 as a valid list index. Kinds 32045 and
// 32046 both read the Galileo list.
int mqcodec::detail::kyvo_eph_list(int32_t kind) {
  switch (kind) {
    case 32019: return MQCODEC_NAVLIST_GPS;
    case 32020: return MQCODEC_NAVLIST_GLO;
    case 32042: return MQCODEC_NAVLIST_BDS;
    case 32045: case 32046: return MQCODEC_NAVLIST_GAL;
    default: return -1;
  }
}

// The signal array belongs to the entry for as long as the epoch record lives, so its pointer is
// carried across the clear. A non-null array must have room for MQCODEC_OBS_NSIG signals, since
// all of them are wiped whatever nsig said before.
void mqcodec::detail::reset_obs_entry(gnss_obs_per_sat &e) {
  gnss_obs_per_sig *sig = e.sig;
  memset(&e, 0, sizeof e);
  e.sig = sig;
  // clone_glo_slots skips entries with this marker, so an entry without a frequency must hold it
  // and not a leftover channel.
  e.glo_frq = MQCODEC_OBS_GLO_NONE;
  e.nsig = MQCODEC_OBS_NSIG;
  if (sig != nullptr) memset(sig, 0, sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
}

// A reason outside the table counts as 0. MQCODEC_DROP_ALL adds up the single reasons and does not
// read its own element: if two reasons hold 2 and 5 and the others 0, the answer is 7.
int32_t mqcodec::detail::dropped(const mqcodec_drop_counts &c, int reason) {
  if (reason < MQCODEC_DROP_ALL || reason >= MQCODEC_DROP_REASONS) return 0;
  if (reason != MQCODEC_DROP_ALL) return static_cast<int32_t>(c.n[reason]);
  uint32_t sum = 0;
  for (int r = MQCODEC_DROP_ALL + 1; r < MQCODEC_DROP_REASONS; ++r) sum += c.n[r];
  return static_cast<int32_t>(sum);
}

namespace {

// Record sizes of the kinds whose fields belong to the format readers.
constexpr size_t kRaw104 = 112, kRaw108 = 48, kRawPos = 88, kRawVel = 56, kRawEcef = 136;
constexpr size_t kRaw137 = 48, kRaw139 = 44, kRaw140 = 12, kRaw141 = 48, kRaw145 = 216;
constexpr size_t kRaw125Block = 8400, kRawIns = 160, kRawImu = 48, kRawImuCorr = 64;
constexpr size_t kRaw136Item = 4, kRaw138Item = 40, kRaw144Item = 112, kRaw146Item = 16;
constexpr size_t kRtcm8928 = 8928, kRtcm48 = 48, kRtcm109 = 40, kRtcmNavPar = 104;
constexpr size_t kRtcm133 = 192, kRtcm135 = 480, kRtcm143 = 176, kRtcm160 = 288;
constexpr size_t kSsrBytes = MQCODEC_MAXSAT_ALL * MQCODEC_SSR_ENTRY_BYTES;  // 239568
constexpr size_t kBias = 3360, kIono = 4080, kOwn = 23888;
constexpr size_t kRnxObsHeader = 6832, kRnxNavHeader = 616, kRnxGnavHeader = 40;
constexpr size_t kRnxComments = 100 * 61, kRnxMet = 40, kGeph = 160;
// Bytes allocated for the head of a cloned navigation slot. It must not be less than
// sizeof(mqcodec_nav), because clone_nav writes that type's members into the block.
constexpr size_t kClonedNavSlot = 64;
constexpr int32_t kFormatWith160 = 34;  // the one format whose states keep a kind-160 record
constexpr double kEphWindow = 7200.0;  // s, ephemerides an encode request keeps

static_assert(sizeof(mqcodec_geph) == kGeph, "GLONASS ephemeris is 160 bytes");
static_assert(sizeof(mqcodec_sta) == 128, "station record head is 128 bytes");

// Both ends belong to the range: in(5023, 5021, 5023) is true.
bool in(int32_t kind, int32_t lo, int32_t hi) { return kind >= lo && kind <= hi; }

// ---------------------------------------------------------------------------------------------
// Epoch record: head, `nentry` satellite entries, 8 signals for the first `nsig` entries.

void free_obs(nvxlib_gnss_obs *&obs, size_t nentry) {
  // nentry has to be the number of entries allocated. A smaller value leaks the signal arrays of
  // the later entries, a larger one reads past the array. Entries without signals need no special
  // care, as release accepts null.
  if (obs == nullptr) return;
  if (obs->sat != nullptr) {
    for (size_t i = 0; i < nentry; ++i) release(obs->sat[i].sig);
    release(obs->sat);
  }
  release_slot(obs);
}

// Fresh epoch record, or null (nothing left allocated).
nvxlib_gnss_obs *make_obs(size_t nentry, size_t nsig, uint16_t count) {
  // The three sizes are independent: make_obs(10, 4, 0) gives ten entries, signal arrays for
  // entries 0 to 3 only, and nsat 0. `count` is merely stored, it allocates nothing.
  auto *obs = static_cast<nvxlib_gnss_obs *>(alloc_zeroed(sizeof(nvxlib_gnss_obs)));
  if (obs == nullptr) return nullptr;
  obs->sat = static_cast<gnss_obs_per_sat *>(alloc_zeroed(sizeof(gnss_obs_per_sat) * nentry));
  if (obs->sat == nullptr) {
    free_obs(obs, 0);
    return nullptr;
  }
  for (size_t i = 0; i < nentry; ++i) {
    if (i < nsig) {
      obs->sat[i].sig = static_cast<gnss_obs_per_sig *>(
          alloc_zeroed(sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG));
      if (obs->sat[i].sig == nullptr) {
        // Entries the loop has not reached still have a null sig from the zeroed allocation, so
        // the full count can be passed at any stage of the failure.
        free_obs(obs, nentry);
        return nullptr;
      }
    }
    // This runs for entries without signals as well, so nsig reads MQCODEC_OBS_NSIG there although
    // sig is null. Code that walks signals must test the pointer, not the count.
    reset_obs_entry(obs->sat[i]);
  }
  obs->nsat = count;
  obs->nentry = static_cast<uint32_t>(nentry);
  return obs;
}

// The state's epoch record, allocated when missing.
int32_t ensure_obs(nvxlib_gnss_obs *&obs, size_t nentry, size_t nsig, uint16_t count) {
  // An existing record is kept even when other sizes are asked for, so maxsat has to stay the same
  // while an epoch record exists.
  if (obs == nullptr) obs = make_obs(nentry, nsig, count);
  return obs != nullptr ? 0 : -1;
}

// `count` becomes the new nsat: raw states pass their full capacity, RINEX states pass 0. Entries
// that have no signal array are skipped, and nentry is left alone because it records the allocated
// size.
void reset_obs(nvxlib_gnss_obs *obs, size_t nentry, uint16_t count) {
  if (obs == nullptr) return;
  obs->time = mqcodec_time{};
  obs->flag = 0;
  obs->nsat = count;
  for (size_t i = 0; i < nentry; ++i)
    if (obs->sat[i].sig != nullptr) reset_obs_entry(obs->sat[i]);
}

// RTCM-family epochs: the readers give every signal they fill its code, so only the signals
// holding a code need clearing, in the entries the epoch used.
void reset_rtcm_obs(nvxlib_gnss_obs *obs, size_t used) {
  if (obs == nullptr) return;
  obs->time = mqcodec_time{};
  obs->flag = 0;
  obs->nsat = 0;
  // `used` must not exceed the allocated entries. Entries beyond it are not looked at, so a reader
  // has to fill entries from index 0 without going past nsat.
  for (size_t i = 0; i < used; ++i) {
    gnss_obs_per_sat &e = obs->sat[i];
    gnss_obs_per_sig *sig = e.sig;
    if (sig == nullptr) continue;
    for (int k = 0; k < MQCODEC_OBS_NSIG; ++k)
      if (sig[k].code != 0) memset(&sig[k], 0, sizeof sig[k]);
    // From here the entry ends with the same values as after reset_obs_entry. A new default added
    // there is needed here too.
    memset(&e, 0, sizeof e);
    e.sig = sig;
    e.glo_frq = MQCODEC_OBS_GLO_NONE;
    e.nsig = MQCODEC_OBS_NSIG;
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation slot holding one record of `bytes`.

void free_nav(mqcodec_nav *&nav) {
  // Releases the data of the first list only, which fits the slots built by make_nav. Clones own
  // several lists and go through free_cloned_nav.
  if (nav == nullptr) return;
  if (nav->list != nullptr) {
    release(nav->list->data);
    release(nav->list);
  }
  release_slot(nav);
}

// Builds a chain of three blocks: the slot, one list head and the record itself. `bytes` matters
// only when the chain is created; an existing slot is reported as success and kept.
int32_t make_nav(mqcodec_nav *&nav, size_t bytes) {
  if (nav != nullptr) return 0;
  nav = static_cast<mqcodec_nav *>(alloc_zeroed(sizeof(mqcodec_nav)));
  if (nav == nullptr) return -1;
  nav->list = static_cast<mqcodec_navlist *>(alloc_zeroed(sizeof(mqcodec_navlist)));
  if (nav->list != nullptr) nav->list->data = alloc_zeroed(bytes);
  // Either inner allocation may have failed. The blocks come zeroed, so free_nav finds null for
  // the missing part and removes the rest.
  if (nav->list == nullptr || nav->list->data == nullptr) {
    free_nav(nav);
    return -1;
  }
  // zero_nav clears the record and leaves this count as it is.
  nav->list->n = 1;
  return 0;
}

// Gives null when any link of the chain is missing, so clearing or fetching a record before it was
// allocated is harmless.
void *nav_record(const mqcodec_nav *nav) {
  return (nav != nullptr && nav->list != nullptr) ? nav->list->data : nullptr;
}

void zero_nav(mqcodec_nav *nav, size_t bytes) {
  if (void *rec = nav_record(nav)) memset(rec, 0, bytes);
}

// A plain record of `bytes`, allocated when missing.
template <typename T>
int32_t make_plain(T *&slot, size_t bytes) {
  // The size comes from `bytes` and not from T, which lets one template serve typed blocks and
  // byte tables. A block that exists is never resized.
  if (slot == nullptr) slot = static_cast<T *>(alloc_zeroed(bytes));
  return slot != nullptr ? 0 : -1;
}

// A record whose last member points to an array of `items` bytes.
template <typename T>
int32_t make_with_array(T *&slot, size_t items) {
  // T needs a member called `sats`. The slot ends up either complete or null, so the other helpers
  // can rely on the array whenever the record exists.
  if (slot != nullptr) return 0;
  slot = static_cast<T *>(alloc_zeroed(sizeof(T)));
  if (slot == nullptr) return -1;
  // `items` is a byte count: kind 136 with maxsat 100 asks for 100 * 4 = 400 bytes.
  slot->sats = static_cast<uint8_t *>(alloc_zeroed(items));
  if (slot->sats == nullptr) {
    release_slot(slot);
    return -1;
  }
  return 0;
}

template <typename T>
void free_with_array(T *&slot) {
  if (slot == nullptr) return;
  release(slot->sats);
  release_slot(slot);
}

template <typename T>
void zero_with_array(T *slot, size_t items) {
  if (slot == nullptr) return;
  // Clearing the whole record would lose the array's address, so it is saved and put back. `items`
  // must be the byte count used at allocation.
  uint8_t *sats = slot->sats;
  memset(slot, 0, sizeof(T));
  slot->sats = sats;
  memset(sats, 0, items);
}

void zero_bytes(void *p, size_t n) {
  if (p != nullptr) memset(p, 0, n);
}

// ---------------------------------------------------------------------------------------------
// Station record and VRS integrity record.

constexpr int kStaParts = 7;

// Treats the station's text pointers as an array that starts at text1. They must stay kStaParts
// adjacent members of mqcodec_sta; a member inserted between them would break allocation, clearing
// and release alike.
char **sta_parts(mqcodec_sta *s) { return &s->text1; }

void free_sta(mqcodec_sta *&sta) {
  if (sta == nullptr) return;
  for (int i = 0; i < kStaParts; ++i) release(sta_parts(sta)[i]);
  release_slot(sta);
}

int32_t make_sta(mqcodec_sta *&sta) {
  if (sta != nullptr) return 0;
  sta = static_cast<mqcodec_sta *>(alloc_zeroed(sizeof(mqcodec_sta)));
  if (sta == nullptr) return -1;
  for (int i = 0; i < kStaParts; ++i) {
    sta_parts(sta)[i] = static_cast<char *>(alloc_zeroed(MQCODEC_STA_TEXT));
    if (sta_parts(sta)[i] == nullptr) {
      // Texts not allocated yet are null from the zeroed block, so the same release works after a
      // failure at any of them.
      free_sta(sta);
      return -1;
    }
  }
  return 0;
}

void zero_sta(mqcodec_sta *sta) {
  if (sta == nullptr) return;
  char *parts[kStaParts];
  // The text buffers outlive the clear: their addresses are set aside, the record is wiped and the
  // addresses return. Each buffer is then cleared without a null test, which relies on make_sta
  // never leaving a partly filled record.
  memcpy(parts, sta_parts(sta), sizeof parts);
  memset(sta, 0, sizeof *sta);
  memcpy(sta_parts(sta), parts, sizeof parts);
  for (char *p : parts) memset(p, 0, MQCODEC_STA_TEXT);
}

void free_vrs(mqcodec_vrs_integrity *&vrs) {
  if (vrs == nullptr) return;
  release(vrs->items);
  release_slot(vrs);
}

int32_t make_vrs(mqcodec_vrs_integrity *&vrs) {
  if (vrs != nullptr) return 0;
  vrs = static_cast<mqcodec_vrs_integrity *>(alloc_zeroed(sizeof(mqcodec_vrs_integrity)));
  if (vrs == nullptr) return -1;
  vrs->items = static_cast<mqcodec_vrs_item *>(
      alloc_zeroed(sizeof(mqcodec_vrs_item) * MQCODEC_VRS_ITEMS));
  // The record is kept only together with its item array, because zero_vrs clears the items
  // without testing the pointer.
  if (vrs->items == nullptr) {
    free_vrs(vrs);
    return -1;
  }
  return 0;
}

void zero_vrs(mqcodec_vrs_integrity *vrs) {
  if (vrs == nullptr) return;
  // Saved for the same reason as in zero_with_array: the items are allocated once and reused for
  // each message.
  mqcodec_vrs_item *items = vrs->items;
  memset(vrs, 0, sizeof *vrs);
  vrs->items = items;
  memset(items, 0, sizeof(mqcodec_vrs_item) * MQCODEC_VRS_ITEMS);
}

void free_blk160(mqcodec_block160 *&blk) {
  if (blk == nullptr) return;
  release(blk->record);
  release_slot(blk);
}

// ---------------------------------------------------------------------------------------------
// Raw family helpers.

bool raw_pos_kind(int32_t k) { return k == 130 || k == 1301; }
// Kinds 131 and 1311 use one slot, as do the groups in the neighbouring helpers, so releasing or
// clearing one kind of a group affects the others.
bool raw_vel_kind(int32_t k) { return k == 131 || k == 1311; }
bool raw_ins_kind(int32_t k) { return k == 501 || k == 5011 || k == 5012; }
bool raw_imu_kind(int32_t k) { return k == 502 || in(k, 5021, 5023); }
bool raw_imucorr_kind(int32_t k) { return k == 503 || k == 5031; }
// All of these kinds share the state's single navigation record, so a new message of one kind
// overwrites the last one of another. Kind 125 is handled separately because it needs blk125 as
// well.
bool raw_nav_kind(int32_t k) {
  return k == 102 || k == 103 || k == 127 || k == 128 || in(k, 110, 122) || k == MQCODEC_KIND_NAVSLOT_UB370;
}
bool obs_kind(int32_t k) { return k == MQCODEC_KIND_OBS || k == MQCODEC_KIND_OBS2; }

void free_raw_satlist(mqcodec_raw_satlist *&list) {
  if (list == nullptr) return;
  release(list->sats);
  release_slot(list);
}

// Releases the position block once it holds no record.
void drop_empty_posblock(mqcodec_raw_posblock *&blk) {
  // All four pointers have to be null first, since dropping the block any sooner would lose the
  // addresses of the records still in it.
  if (blk != nullptr && !blk->pos && !blk->vel && !blk->ecef && !blk->sats) release_slot(blk);
}

void drop_empty_insblock(mqcodec_raw_insblock *&blk) {
  if (blk != nullptr && !blk->imu_corr && !blk->imu_raw && !blk->ins) release_slot(blk);
}

// The byte slot of a raw position or INS record kind, or null.
uint8_t **raw_block_slot(mqcodec_rawstruct *s, int32_t kind) {
  // A null answer can mean an unknown kind or a block that is not allocated yet. Callers that
  // dereference the result must therefore create or test the block beforehand.
  if (raw_pos_kind(kind)) return s->posblk ? &s->posblk->pos : nullptr;
  if (raw_vel_kind(kind)) return s->posblk ? &s->posblk->vel : nullptr;
  if (kind == 132) return s->posblk ? &s->posblk->ecef : nullptr;
  if (raw_ins_kind(kind)) return s->insblk ? &s->insblk->ins : nullptr;
  if (raw_imu_kind(kind)) return s->insblk ? &s->insblk->imu_raw : nullptr;
  if (raw_imucorr_kind(kind)) return s->insblk ? &s->insblk->imu_corr : nullptr;
  return nullptr;
}

// Has to cover the same kinds as raw_block_slot. A kind known there but not here would get size 0,
// for which alloc_zeroed supplies a single byte.
size_t raw_block_bytes(int32_t kind) {
  if (raw_pos_kind(kind)) return kRawPos;
  if (raw_vel_kind(kind)) return kRawVel;
  if (kind == 132) return kRawEcef;
  if (raw_ins_kind(kind)) return kRawIns;
  if (raw_imu_kind(kind)) return kRawImu;
  if (raw_imucorr_kind(kind)) return kRawImuCorr;
  return 0;
}

// Kind 146 sits in the position block too but is left out here, because its record carries an
// array and needs make_with_array.
bool raw_posblock_kind(int32_t k) { return raw_pos_kind(k) || raw_vel_kind(k) || k == 132; }
bool raw_insblock_kind(int32_t k) { return raw_ins_kind(k) || raw_imu_kind(k) || raw_imucorr_kind(k); }

// The plain raw record slot of a kind, with its size, or null.
uint8_t **raw_plain_slot(mqcodec_rawstruct *s, int32_t kind, size_t *bytes) {
  // *bytes is written only when a slot is returned, so callers must look at the pointer before
  // using the size.
  switch (kind) {
    case 104: *bytes = kRaw104; return &s->rec104;
    case 108: *bytes = kRaw108; return &s->rec108;
    case 137: *bytes = kRaw137; return &s->rec137;
    case 139: *bytes = kRaw139; return &s->rec139;
    case 140: *bytes = kRaw140; return &s->rec140;
    case 141: *bytes = kRaw141; return &s->rec141;
    case 145: *bytes = kRaw145; return &s->rec145;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// RTCM family helpers.

bool rtcm_ssr_kind(int32_t k) { return k == 106 || in(k, 161, 166) || in(k, 1060, 1065); }
// The RINEX functions for clearing, releasing and fetching use this test as well, so a kind added
// here changes both families.
bool rtcm_eph_kind(int32_t k) { return k == 102 || k == 103 || k == 125 || k == 127 || k == 128; }
// RTCM states pair MQCODEC_KIND_OBS with MQCODEC_KIND_OBS_ALT, where raw and RINEX states accept
// MQCODEC_KIND_OBS2 through obs_kind.
bool rtcm_obs_kind(int32_t k) { return k == MQCODEC_KIND_OBS || k == MQCODEC_KIND_OBS_ALT; }

// Kinds that return the same slot must also return the same size, because whichever is allocated
// first decides how large the block is. Kinds 105 and 148 have equal sizes but separate slots.
uint8_t **rtcm_plain_slot(mqcodec_rtcmstruct *s, int32_t kind, size_t *bytes) {
  switch (kind) {
    case 105: *bytes = kRtcm8928; return &s->rec105;
    case 148: *bytes = kRtcm8928; return &s->rec148;
    case 107: *bytes = kRtcm48; return &s->rec107;
    case 108: *bytes = kRtcm48; return &s->rec108;
    case 109: *bytes = kRtcm109; return &s->rec109;
    // mqcodec_rtcmstruct_initial has already made this buffer, so allocating kind 130 finds it
    // present unless the kind was released in between.
    case 130: *bytes = MQCODEC_RESULT_BYTES; return &s->result;
    case 133: case 134: *bytes = kRtcm133; return &s->rec133;
    case 135: *bytes = kRtcm135; return &s->rec135;
    case 143: *bytes = kRtcm143; return &s->rec143;
    case 1066: case 1070: *bytes = kIono; return &s->iono;
    case 1067: *bytes = kBias; return &s->bias;
    case 1068: case 1069: *bytes = kOwn; return &s->own;
    default:
      // Thirteen kinds (106, 161 to 166 and 1060 to 1065) share the one SSR record, so clearing
      // any of them clears the corrections stored by the rest.
      if (rtcm_ssr_kind(kind)) {
        *bytes = kSsrBytes;
        return &s->ssr;
      }
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// RINEX family helpers.

struct RinexHeaderSlot {
  // These are addresses of the state's own slots, not copies of the pointers, so that allocation
  // and release through them change the state.
  uint8_t **record;
  uint8_t **comments;
  size_t bytes;
};

bool rinex_navh_kind(int32_t k) { return k == 152 || in(k, 155, 157); }

// *out is left untouched when the answer is false. Kinds 152 and 155 to 157 all lead to the same
// navigation header and comment block.
bool rinex_header_slot(mqcodec_rinexstruct *s, int32_t kind, RinexHeaderSlot *out) {
  if (kind == 151) *out = {&s->obsh, &s->obsh_comments, kRnxObsHeader};
  else if (rinex_navh_kind(kind)) *out = {&s->navh, &s->navh_comments, kRnxNavHeader};
  else if (kind == 153) *out = {&s->gnavh, &s->gnavh_comments, kRnxGnavHeader};
  else return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Encode clone helpers.

int sys_code_of_index(int sys_index) { return (sys_index >= 1 && sys_index <= 6) ? 1 << (sys_index - 1) : 0; }

// As a system index, 3 becomes the system code 1 << 2 = 4 in sys_code_of_index.
constexpr int kSysIndexGlonass = 3;

// Copies the epoch for an MSM request: codec satellite numbers, tracked signals only.
nvxlib_gnss_obs *clone_obs(const nvxlib_gnss_obs *src) {
  // A source without a satellite array counts as an empty epoch, whatever its nsat says. The clone
  // is then still valid, with nsat 0.
  const uint16_t n = (src->sat != nullptr) ? src->nsat : 0;
  nvxlib_gnss_obs *obs = make_obs(n, n, 0);
  if (obs == nullptr) return nullptr;
  obs->time = src->time;
  obs->flag = src->flag;
  obs->reject = src->reject;
  obs->nsat = n;
  for (uint16_t i = 0; i < n; ++i) {
    const gnss_obs_per_sat &from = src->sat[i];
    gnss_obs_per_sat &to = obs->sat[i];
    to.sys = from.sys;
    // In the clone prn holds the codec satellite number and no longer the number within the
    // system, so code that reads the clone must not convert it again.
    to.prn = static_cast<uint8_t>(mqcodec_satno(sys_code_of_index(from.sys), from.prn));
    to.glo_frq = from.glo_frq;
    to.nsig = from.nsig;
    if (from.sig == nullptr) continue;
    // Limits the copy to the room in the clone's array, even when the source entry gives a larger
    // count.
    const int nsig = from.nsig < int{MQCODEC_OBS_NSIG} ? int{from.nsig} : int{MQCODEC_OBS_NSIG};
    // Signals keep their index. One that is not locked leaves a zeroed element behind and does not
    // move the later ones up, so a reader of the clone has to expect gaps.
    for (int k = 0; k < nsig; ++k)
      if ((from.sig[k].track_status & MQCODEC_TRACK_MASK) == MQCODEC_TRACK_LOCKED)
        to.sig[k] = from.sig[k];
  }
  return obs;
}

// GLONASS slot table of the clone: the object's table, then the epoch's own satellites.
void clone_glo_slots(mqcodec_rtcm_clone *c, const mqcodec_glo_slot *object_slots,
                     const nvxlib_gnss_obs *src) {
  if (object_slots != nullptr) memcpy(c->glo_slots, object_slots, sizeof c->glo_slots);
  if (src->sat == nullptr) return;
  // Reads the source epoch and not the clone, because clone_obs has replaced prn by codec
  // satellite numbers there and the table is indexed by the number within GLONASS.
  for (uint16_t i = 0; i < src->nsat; ++i) {
    const gnss_obs_per_sat &e = src->sat[i];
    if (e.sys != kSysIndexGlonass || e.prn < 1 || e.prn > MQCODEC_GLO_SLOTS) continue;
    if (e.glo_frq == MQCODEC_OBS_GLO_NONE) continue;
    // Satellite 5 uses element 4. What the epoch itself reports replaces the entry taken from the
    // object's table.
    mqcodec_glo_slot &slot = c->glo_slots[e.prn - 1];
    slot.sat = mqcodec_satno(sys_code_of_index(kSysIndexGlonass), e.prn);
    // The epoch stores the frequency channel plus 8: a stored 1 is channel -7 and a stored 14 is
    // channel 6.
    slot.channel = static_cast<int32_t>(e.glo_frq) - 8;
  }
}

// Seconds from the request's epoch to an ephemeris reference time, both GPS time since 1970.
double seconds_to_toe(const mqcodec_time &epoch, uint32_t toe) {
  // The value is epoch minus toe, so it is positive once the reference time has passed: 10000 s
  // plus 0.5 against a toe of 9000 gives 1000.5. Whole seconds are subtracted as integers before
  // the fraction is added, which keeps the fraction's precision.
  return static_cast<double>(epoch.time - static_cast<int64_t>(toe)) + epoch.sec;
}

// Walks MQCODEC_NAVLIST_COUNT list heads, as allocated by clone_nav. A slot from make_nav has one
// head only and must go to free_nav.
void free_cloned_nav(mqcodec_nav *&nav) {
  if (nav == nullptr) return;
  if (nav->list != nullptr) {
    for (int i = 0; i < MQCODEC_NAVLIST_COUNT; ++i) release(nav->list[i].data);
    release(nav->list);
  }
  release_slot(nav);
}

// Navigation list of an RTCM 3 ephemeris request 10010-10013.
int rtcm_eph_list(int32_t kind) {
  // Any kind that is not GPS, GLONASS or BDS falls through to Galileo, so the caller has to check
  // the request range first.
  return kind == MQCODEC_REQ_EPH_GPS   ? MQCODEC_NAVLIST_GPS
         : kind == MQCODEC_REQ_EPH_GLO ? MQCODEC_NAVLIST_GLO
         : kind == MQCODEC_REQ_EPH_BDS ? MQCODEC_NAVLIST_BDS
                                       : MQCODEC_NAVLIST_GAL;
}

// Copies the ephemerides of one system (navigation list `which`) for requests 10010-10013 and
// the kyvo ephemeris requests. Kepler ephemerides are kept
// within 7200 s of the request's epoch (all of them when the epoch is unset); GLONASS keeps all.
mqcodec_nav *clone_nav(const mqcodec_nav *src, int which, bool *ok) {
  *ok = false;
  auto *nav = static_cast<mqcodec_nav *>(alloc_zeroed(kClonedNavSlot));
  if (nav == nullptr) return nullptr;
  nav->time = src->time;
  nav->id = src->id;
  nav->list = static_cast<mqcodec_navlist *>(alloc_zeroed(sizeof(mqcodec_navlist) * MQCODEC_NAVLIST_COUNT));
  if (nav->list == nullptr) {
    free_cloned_nav(nav);
    return nullptr;
  }
  *ok = true;
  // A source without lists, or with an empty one for this system, is no failure. The request gets
  // a clone whose lists have n = 0, and *ok stays true.
  if (src->list == nullptr) return nav;
  for (int i = 0; i < MQCODEC_NAVLIST_COUNT; ++i) nav->list[i].id = src->list[i].id;
  const mqcodec_navlist &from = src->list[which];
  mqcodec_navlist &to = nav->list[which];
  if (from.n == 0 || from.data == nullptr) return nav;
  const bool glonass = which == MQCODEC_NAVLIST_GLO;
  // The step between records in the source array, which must therefore hold this type for the
  // chosen system.
  const size_t each = glonass ? sizeof(mqcodec_geph) : sizeof(mqcodec_eph);
  // Room for the whole source list, since the number of records that pass the time test is not
  // known yet.
  to.data = alloc_zeroed(each * from.n);
  if (to.data == nullptr) {
    *ok = false;
    free_cloned_nav(nav);
    return nullptr;
  }
  uint16_t kept = 0;
  for (uint16_t i = 0; i < from.n; ++i) {
    const uint8_t *rec = static_cast<const uint8_t *>(from.data) + each * i;
    if (!glonass && src->time.time != 0) {
      const auto *eph = reinterpret_cast<const mqcodec_eph *>(rec);
      // The window reaches both ways and includes its edge: a toe 7200 s before or after the epoch
      // is kept, one 7200.5 s away is skipped.
      if (fabs(seconds_to_toe(src->time, eph->toe)) > kEphWindow) continue;
    }
    // Kept records are packed without gaps. If records 0 and 2 of three pass, they land at 0 and 1
    // and n becomes 2.
    memcpy(static_cast<uint8_t *>(to.data) + each * kept, rec, each);
    ++kept;
  }
  to.n = kept;
  return nav;
}

}  // namespace

// =============================================================================================
// State initialisation and release.

int32_t mqcodec_rawstruct_initial(mqcodec_rawstruct *s, int32_t format) {
  if (s == nullptr) return -1;
  // Pointers already in the state are overwritten, not released, so a used state must be freed
  // first. maxsat is left at 0 and has to be set before any record sized by it is allocated.
  memset(s, 0, sizeof *s);
  s->format = format;
  s->glo_capacity = MQCODEC_GLO_SLOTS;
  // The chain stops at the first failure and leaves the remaining slots null, a condition
  // mqcodec_rawstruct_free can clean up.
  bool ok = make_plain(s->sat_tab32, MQCODEC_MAXSAT_ALL * 32) == 0 &&
            make_plain(s->sat_tab8, MQCODEC_MAXSAT_ALL * 8) == 0 &&
            make_plain(s->glo_slots, sizeof(mqcodec_glo_slot) * MQCODEC_GLO_SLOTS) == 0 &&
            make_plain(s->buff, MQCODEC_FRAME_BYTES) == 0;
  if (ok && format == 30) {
    ok = make_plain(s->fmt30, 2 * sizeof(double)) == 0;
    if (ok) s->fmt30[0] = s->fmt30[1] = -1.0;
  }
  if (ok && format == 20) {
    // The block must come first because `page` is a member of it; the && keeps the second call
    // from running on a null block.
    ok = make_plain(s->rt17, sizeof(mqcodec_rt17_block)) == 0 &&
         make_plain(s->rt17->page, 261) == 0;
  }
  if (!ok) {
    mqcodec_rawstruct_free(s);
    return -1;
  }
  return 0;
}

int32_t mqcodec_rtcmstruct_initial(mqcodec_rtcmstruct *s, int32_t format) {
  if (s == nullptr) return -1;
  memset(s, 0, sizeof *s);
  s->leapsec = 18;
  s->obsflag = 1;
  s->glo_capacity = MQCODEC_GLO_SLOTS;
  s->format = static_cast<uint8_t>(format);
  bool ok = make_plain(s->sat_tab64, MQCODEC_MAXSAT_ALL * 64) == 0 &&
            make_plain(s->sat_tab32, MQCODEC_MAXSAT_ALL * 32) == 0 &&
            make_plain(s->sat_tab8, MQCODEC_MAXSAT_ALL * 8) == 0 &&
            make_plain(s->buff, MQCODEC_FRAME_BYTES) == 0 &&
            make_plain(s->wbuff, MQCODEC_FRAME_BYTES) == 0 &&
            make_plain(s->pushback, MQCODEC_FRAME_BYTES) == 0 &&
            make_plain(s->result, MQCODEC_RESULT_BYTES) == 0;
  // mqcodec_rtcm_dynamic_malloc has no branch for this record. It is made here or not at all, and
  // it stays until the state is freed; for other formats mqcodec_rtcm_record answers null.
  if (ok && format == kFormatWith160) {
    ok = make_plain(s->blk160, sizeof(mqcodec_block160)) == 0 &&
         make_plain(s->blk160->record, kRtcm160) == 0;
  }
  if (!ok) {
    mqcodec_rtcmstruct_free(s);
    return -1;
  }
  return 0;
}

int32_t mqcodec_rinexstruct_initial(mqcodec_rinexstruct *s) {
  // Nothing is allocated, so there is no failure to report and a null state also gives 0. maxsat
  // remains 0 until it is set.
  if (s != nullptr) memset(s, 0, sizeof *s);
  return 0;
}

int32_t mqcodec_rawstruct_free(mqcodec_rawstruct *s) {
  // Frees what the state owns but not the state itself. A second call finds only null slots and
  // does nothing, provided the state was initialised once.
  if (s == nullptr) return 0;
  // Raw epochs are allocated with MQCODEC_MAXSAT_ALL entries whatever maxsat is, so the release
  // uses that count too. Entries past maxsat simply have no signals.
  free_obs(s->obs, MQCODEC_MAXSAT_ALL);
  free_nav(s->nav);
  if (s->posblk != nullptr) {
    release(s->posblk->pos);
    release(s->posblk->vel);
    release(s->posblk->ecef);
    free_raw_satlist(s->posblk->sats);
    release_slot(s->posblk);
  }
  if (s->insblk != nullptr) {
    release(s->insblk->imu_corr);
    release(s->insblk->imu_raw);
    release(s->insblk->ins);
    release_slot(s->insblk);
  }
  for (uint8_t **slot : {&s->rec104, &s->rec108, &s->rec137, &s->rec139, &s->rec140, &s->rec141,
                         &s->rec142, &s->rec145, &s->blk125, &s->sat_tab8, &s->sat_tab32, &s->buff})
    release_slot(*slot);
  free_with_array(s->rec136);
  free_with_array(s->rec138);
  free_with_array(s->rec144);
  release_slot(s->glo_slots);
  // The page's address is stored inside the block, so it has to be released before the block.
  if (s->rt17 != nullptr) release(s->rt17->page);
  release_slot(s->rt17);
  release_slot(s->fmt30);
  return 0;
}

int32_t mqcodec_rtcmstruct_free(mqcodec_rtcmstruct *s) {
  if (s == nullptr) return 0;
  // maxsat must still have the value it had when the epoch was allocated, since free_obs trusts it
  // as the number of entries.
  free_obs(s->obs, s->maxsat);
  free_nav(s->nav);
  free_sta(s->sta);
  free_vrs(s->vrs);
  free_blk160(s->blk160);
  for (uint8_t **slot : {&s->rec107, &s->rec108, &s->rec143, &s->rec109, &s->rec105, &s->rec148,
                         &s->ssr, &s->rec133, &s->rec135, &s->sat_tab32, &s->sat_tab64,
                         &s->sat_tab8, &s->buff, &s->wbuff, &s->pushback, &s->bias, &s->iono,
                         &s->own, &s->result})
    release_slot(*slot);
  return 0;
}

int32_t mqcodec_rinexstruct_free(mqcodec_rinexstruct *s) {
  if (s == nullptr) return 0;
  free_obs(s->obs, s->maxsat);
  free_nav(s->nav);
  for (uint8_t **slot : {&s->obsh, &s->obsh_comments, &s->navh, &s->navh_comments, &s->gnavh,
                         &s->gnavh_comments, &s->met})
    release_slot(*slot);
  return 0;
}

// =============================================================================================
// Allocate by kind. A record that already exists is kept.

int32_t mqcodec_raw_dynamic_malloc(mqcodec_rawstruct *s, int32_t kind) {
  if (s == nullptr) return -1;
  int32_t rc = -1;
  size_t bytes = 0;
  if (obs_kind(kind)) {
    // Each satellite number has an entry, but only the first maxsat entries receive signal arrays,
    // which keeps the record small. nsat is set to the full capacity from the start.
    rc = ensure_obs(s->obs, MQCODEC_MAXSAT_ALL, s->maxsat, MQCODEC_MAXSAT_ALL);
  } else if (raw_nav_kind(kind)) {
    rc = make_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (kind == 125) {
    // Both parts are needed. If either allocation fails, the release at the end removes both.
    rc = make_nav(s->nav, MQCODEC_NAVREC_BYTES) == 0 && make_plain(s->blk125, kRaw125Block) == 0 ? 0 : -1;
  } else if (uint8_t **slot = raw_plain_slot(s, kind, &bytes)) {
    rc = make_plain(*slot, bytes);
  } else if (raw_posblock_kind(kind) || kind == 146) {
    // The block has to exist before raw_block_slot can return a slot inside it.
    if (make_plain(s->posblk, sizeof(mqcodec_raw_posblock)) == 0) {
      if (kind == 146) {
        rc = make_with_array(s->posblk->sats, MQCODEC_MAXSAT_ALL * kRaw146Item);
        // Runs even when the list already existed, so each allocation request starts an empty
        // list.
        if (rc == 0) s->posblk->sats->count = 0;
      } else {
        rc = make_plain(*raw_block_slot(s, kind), raw_block_bytes(kind));
      }
    }
  } else if (raw_insblock_kind(kind)) {
    if (make_plain(s->insblk, sizeof(mqcodec_raw_insblock)) == 0)
      rc = make_plain(*raw_block_slot(s, kind), raw_block_bytes(kind));
  } else if (kind == 136) {
    // mqcodec_raw_dynamic_zero works out this product again, so maxsat must not grow between
    // allocation and clearing.
    rc = make_with_array(s->rec136, s->maxsat * kRaw136Item);
  } else if (kind == 138) {
    rc = make_with_array(s->rec138, s->maxsat * kRaw138Item);
  } else if (kind == 144) {
    rc = make_with_array(s->rec144, s->maxsat * kRaw144Item);
  } else {
    // Returns at once because nothing was attempted. Going through the release below would also
    // wipe the frame buffer.
    return -1;
  }
  if (rc != 0) mqcodec_raw_memory_free(s, kind);
  return rc;
}

int32_t mqcodec_rtcm_dynamic_malloc(mqcodec_rtcmstruct *s, int32_t kind) {
  if (s == nullptr) return -1;
  int32_t rc = -1;
  size_t bytes = 0;
  if (rtcm_obs_kind(kind)) {
    // Here every entry gets signals and nsat starts at 0, unlike the raw epoch.
    rc = ensure_obs(s->obs, s->maxsat, s->maxsat, 0);
  } else if (rtcm_eph_kind(kind)) {
    rc = make_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (in(kind, MQCODEC_KIND_NAVPAR_FIRST, MQCODEC_KIND_NAVPAR_LAST)) {
    rc = make_nav(s->nav, kRtcmNavPar);
  } else if (kind == MQCODEC_KIND_STATION) {
    rc = make_sta(s->sta);
  } else if (kind == MQCODEC_KIND_VRS_INTEGRITY) {
    rc = make_vrs(s->vrs);
  } else if (uint8_t **slot = rtcm_plain_slot(s, kind, &bytes)) {
    rc = make_plain(*slot, bytes);
  } else {
    return -1;
  }
  if (rc != 0) mqcodec_rtcm_memory_free(s, kind);
  return rc;
}

int32_t mqcodec_rinex_dynamic_malloc(mqcodec_rinexstruct *s, int32_t kind) {
  if (s == nullptr) return -1;
  int32_t rc = -1;
  RinexHeaderSlot h{};
  if (obs_kind(kind)) {
    rc = ensure_obs(s->obs, s->maxsat, s->maxsat, 0);
  } else if (kind == 102 || kind == 103) {
    rc = make_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (kind == MQCODEC_KIND_MET) {
    rc = make_plain(s->met, kRnxMet);
  } else if (rinex_header_slot(s, kind, &h)) {
    // A header record and its comment block are made as a pair; when the second fails, the release
    // below also removes the first.
    rc = make_plain(*h.record, h.bytes) == 0 && make_plain(*h.comments, kRnxComments) == 0 ? 0 : -1;
  } else if (kind == MQCODEC_KIND_RNX_METH) {
    // This kind needs no storage, so it succeeds with nothing allocated, and
    // mqcodec_rinex_dynamic_zero accepts it as well.
    return 0;
  } else {
    return -1;
  }
  if (rc != 0) mqcodec_rinex_memory_free(s, kind);
  return rc;
}

// =============================================================================================
// Reset by kind (after delivery).

int32_t mqcodec_raw_dynamic_zero(mqcodec_rawstruct *s, int32_t kind) {
  // Clears in place and keeps the memory. A record that was never allocated is no error; only a
  // null state or an unknown kind gives -1.
  if (s == nullptr) return -1;
  size_t bytes = 0;
  if (obs_kind(kind)) {
    reset_obs(s->obs, MQCODEC_MAXSAT_ALL, MQCODEC_MAXSAT_ALL);
  } else if (raw_nav_kind(kind)) {
    zero_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (kind == 125) {
    zero_nav(s->nav, MQCODEC_NAVREC_BYTES);
    zero_bytes(s->blk125, kRaw125Block);
  } else if (kind == 108) {
    // left as it is
  } else if (uint8_t **slot = raw_plain_slot(s, kind, &bytes)) {
    // Kind 108 has a slot here too, so its empty branch must stay ahead of this one or its content
    // would be lost.
    zero_bytes(*slot, bytes);
  } else if (raw_posblock_kind(kind) || raw_insblock_kind(kind)) {
    if (uint8_t **slot = raw_block_slot(s, kind)) zero_bytes(*slot, raw_block_bytes(kind));
  } else if (kind == 146) {
    if (s->posblk != nullptr) zero_with_array(s->posblk->sats, MQCODEC_MAXSAT_ALL * kRaw146Item);
  } else if (kind == 136) {
    zero_with_array(s->rec136, s->maxsat * kRaw136Item);
  } else if (kind == 138) {
    zero_with_array(s->rec138, s->maxsat * kRaw138Item);
  } else if (kind == 144) {
    zero_with_array(s->rec144, s->maxsat * kRaw144Item);
  } else {
    return -1;
  }
  return 0;
}

int32_t mqcodec_rtcm_dynamic_zero(mqcodec_rtcmstruct *s, int32_t kind) {
  if (s == nullptr) return -1;
  size_t bytes = 0;
  if (rtcm_obs_kind(kind)) {
    // Only the entries the epoch used, not the record's whole capacity.
    const size_t used = s->obs != nullptr && s->obs->nsat < s->maxsat ? s->obs->nsat : s->maxsat;
    // With nsat 12 and maxsat 100, entries 0 to 11 are cleared. An nsat at or above maxsat clears
    // maxsat entries and no more.
    reset_rtcm_obs(s->obs, used);
  } else if (rtcm_eph_kind(kind) || kind == 10 || kind == 11) {
    zero_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (in(kind, MQCODEC_KIND_NAVPAR_FIRST, MQCODEC_KIND_NAVPAR_LAST)) {
    zero_nav(s->nav, kRtcmNavPar);
  } else if (kind == MQCODEC_KIND_STATION) {
    zero_sta(s->sta);
  } else if (kind == MQCODEC_KIND_VRS_INTEGRITY) {
    zero_vrs(s->vrs);
  } else if (kind == MQCODEC_KIND_REC160) {
    if (s->blk160 != nullptr) zero_bytes(s->blk160->record, kRtcm160);
  } else if (kind == 107 || kind == 108) {
    // left as they are
  } else if (uint8_t **slot = rtcm_plain_slot(s, kind, &bytes)) {
    // The empty branch for 107 and 108 has to be tested first, since both have slots in
    // rtcm_plain_slot.
    zero_bytes(*slot, bytes);
  } else {
    return -1;
  }
  return 0;
}

int32_t mqcodec_rinex_dynamic_zero(mqcodec_rinexstruct *s, int32_t kind) {
  if (s == nullptr) return -1;
  RinexHeaderSlot h{};
  if (obs_kind(kind)) {
    reset_obs(s->obs, s->maxsat, 0);
  } else if (rtcm_eph_kind(kind)) {
    zero_nav(s->nav, MQCODEC_NAVREC_BYTES);
  } else if (kind == MQCODEC_KIND_MET) {
    zero_bytes(s->met, kRnxMet);
  } else if (rinex_header_slot(s, kind, &h)) {
    zero_bytes(*h.record, h.bytes);
    zero_bytes(*h.comments, kRnxComments);
  } else if (kind != MQCODEC_KIND_RNX_METH) {
    return -1;
  }
  return 0;
}

// =============================================================================================
// Release by kind.

int32_t mqcodec_raw_memory_free(mqcodec_rawstruct *s, int32_t kind) {
  // A null state means there is nothing to release and gives 0, where allocating and clearing
  // answer -1. An unknown kind also gives 0, after the frame buffer is cleared.
  if (s == nullptr) return 0;
  size_t bytes = 0;
  if (obs_kind(kind)) {
    free_obs(s->obs, MQCODEC_MAXSAT_ALL);
  } else if (raw_nav_kind(kind)) {
    free_nav(s->nav);
  } else if (kind == 125) {
    free_nav(s->nav);
    release_slot(s->blk125);
  } else if (uint8_t **slot = raw_plain_slot(s, kind, &bytes)) {
    release_slot(*slot);
  } else if (raw_posblock_kind(kind) || kind == 146) {
    // The test is needed because raw_block_slot answers null without the block, and its result is
    // dereferenced.
    if (s->posblk != nullptr) {
      if (kind == 146) free_raw_satlist(s->posblk->sats);
      else release_slot(*raw_block_slot(s, kind));
      drop_empty_posblock(s->posblk);
    }
  } else if (raw_insblock_kind(kind)) {
    if (s->insblk != nullptr) {
      release_slot(*raw_block_slot(s, kind));
      drop_empty_insblock(s->insblk);
    }
  } else if (kind == 136) {
    free_with_array(s->rec136);
  } else if (kind == 138) {
    free_with_array(s->rec138);
  } else if (kind == 144) {
    free_with_array(s->rec144);
  }
  // A reader that failed an allocation restarts its framing.
  zero_bytes(s->buff, MQCODEC_FRAME_BYTES);
  return 0;
}

int32_t mqcodec_rtcm_memory_free(mqcodec_rtcmstruct *s, int32_t kind) {
  if (s == nullptr) return 0;
  size_t bytes = 0;
  if (rtcm_obs_kind(kind)) {
    free_obs(s->obs, s->maxsat);
  } else if (rtcm_eph_kind(kind) || in(kind, MQCODEC_KIND_NAVPAR_FIRST, MQCODEC_KIND_NAVPAR_LAST)) {
    free_nav(s->nav);
  } else if (kind == MQCODEC_KIND_STATION) {
    free_sta(s->sta);
  } else if (kind == MQCODEC_KIND_VRS_INTEGRITY) {
    free_vrs(s->vrs);
  } else if (uint8_t **slot = rtcm_plain_slot(s, kind, &bytes)) {
    release_slot(*slot);
  }
  // Done for every kind, known or not: the flag returns to the value set by
  // mqcodec_rtcmstruct_initial.
  s->obsflag = 1;
  return 0;
}

int32_t mqcodec_rinex_memory_free(mqcodec_rinexstruct *s, int32_t kind) {
  if (s == nullptr) return 0;
  RinexHeaderSlot h{};
  if (obs_kind(kind)) {
    free_obs(s->obs, s->maxsat);
  } else if (rtcm_eph_kind(kind)) {
    free_nav(s->nav);
  } else if (kind == MQCODEC_KIND_MET) {
    release_slot(s->met);
  } else if (rinex_header_slot(s, kind, &h)) {
    release_slot(*h.record);
    release_slot(*h.comments);
  }
  return 0;
}

// =============================================================================================
// Records as delivered to the decode callback.

void *mqcodec_raw_record(mqcodec_rawstruct *s, int32_t kind) {
  // The record stays the property of the state, so the pointer is good only until the kind is
  // released, and the content only until it is cleared. Null means not allocated or not delivered.
  if (s == nullptr) return nullptr;
  size_t bytes = 0;
  if (obs_kind(kind)) return s->obs;
  if (raw_nav_kind(kind)) return nav_record(s->nav);
  if (raw_posblock_kind(kind) || raw_insblock_kind(kind)) {
    uint8_t **slot = raw_block_slot(s, kind);
    return slot ? *slot : nullptr;
  }
  switch (kind) {
    case 136: return s->rec136;
    case 138: return s->rec138;
    case 137: case 139: case 140: case 141: return *raw_plain_slot(s, kind, &bytes);
    // Kinds 104, 108, 125, 144, 145 and 146 have storage but are not handed out, so they answer
    // null like an unknown kind.
    default: return nullptr;
  }
}

void *mqcodec_rtcm_record(mqcodec_rtcmstruct *s, int32_t kind) {
  if (s == nullptr) return nullptr;
  size_t bytes = 0;
  if (rtcm_obs_kind(kind)) return s->obs;
  if (rtcm_eph_kind(kind) || kind == 10 || kind == 11 ||
      in(kind, MQCODEC_KIND_NAVPAR_FIRST, MQCODEC_KIND_NAVPAR_LAST))
    return nav_record(s->nav);
  switch (kind) {
    case MQCODEC_KIND_STATION: return s->sta;
    case MQCODEC_KIND_VRS_INTEGRITY: return s->vrs;
    case MQCODEC_KIND_REC160: return s->blk160 ? s->blk160->record : nullptr;
    case 106: case 105: case 107: case 108: case 109: case 133: case 134: case 135: case 148:
      return nullptr;  // allocated, not delivered
    default: {
      // SSR kinds other than 106 come through here and return the same shared record.
      uint8_t **slot = rtcm_plain_slot(s, kind, &bytes);
      return slot ? *slot : nullptr;
    }
  }
}

void *mqcodec_rinex_record(mqcodec_rinexstruct *s, int32_t kind) {
  if (s == nullptr) return nullptr;
  RinexHeaderSlot h{};
  if (obs_kind(kind)) return s->obs;
  if (rtcm_eph_kind(kind)) return nav_record(s->nav);
  // Lets only header kinds pass. For any other kind h.record would stay null, and it is
  // dereferenced below.
  if (kind != 151 && kind != 153 && !rinex_navh_kind(kind)) return nullptr;
  rinex_header_slot(s, kind, &h);
  return *h.record;
}

// =============================================================================================
// Encode clones.

mqcodec_rtcm_clone *mqcodec_rtcm_clone_make(const mqcodec_glo_slot *glo_slots, int32_t format,
                                            uint8_t maxsat, const void *record, int32_t kind) {
  auto *c = static_cast<mqcodec_rtcm_clone *>(alloc_zeroed(sizeof(mqcodec_rtcm_clone)));
  if (c == nullptr) return nullptr;
  // Borrowed, not owned: releasing the clone leaves it alone. For a kind that no branch below
  // handles, this pointer is all the clone has of the record, so the record must then outlive it.
  c->src = record;
  c->format = format;
  c->maxsat = maxsat;
  c->glo_capacity = MQCODEC_GLO_SLOTS;
  if (glo_slots != nullptr) memcpy(c->glo_slots, glo_slots, sizeof c->glo_slots);
  bool ok = make_plain(c->wbuff, MQCODEC_FRAME_BYTES) == 0;
  if (ok && record != nullptr) {
    if (kind == MQCODEC_KIND_RESULT_MSG) {
      ok = make_plain(c->result, MQCODEC_RESULT_BYTES) == 0;
      // The length is fixed, so the caller's record must hold at least MQCODEC_RESULT_BYTES.
      if (ok) memcpy(c->result, record, MQCODEC_RESULT_BYTES);
    } else if (in(kind, MQCODEC_REQ_MSM_FIRST, MQCODEC_REQ_MSM_LAST) || mqcodec::detail::kyvo_obs_request(kind)) {
      const auto *src = static_cast<const nvxlib_gnss_obs *>(record);
      c->obs = clone_obs(src);
      ok = c->obs != nullptr && make_plain(c->sat_tab64, MQCODEC_MAXSAT_ALL * 64) == 0;
      if (ok) clone_glo_slots(c, glo_slots, src);
    } else if (in(kind, MQCODEC_REQ_EPH_GPS, MQCODEC_REQ_EPH_BDS)) {
      // *ok comes back false only together with a null slot. A system without ephemerides still
      // yields a usable, empty clone.
      c->nav = clone_nav(static_cast<const mqcodec_nav *>(record), rtcm_eph_list(kind), &ok);
    } else if (const int which = mqcodec::detail::kyvo_eph_list(kind); which >= 0) {
      // The kyvo writer takes its ephemerides from the first list, as in a decoder's state:
      // the message's system is moved there.
      c->nav = clone_nav(static_cast<const mqcodec_nav *>(record), which, &ok);
      if (c->nav != nullptr && which != 0) {
        // The lists are exchanged, not copied, so each data pointer remains in exactly one list
        // and free_cloned_nav releases it once. The list's id moves with it.
        const mqcodec_navlist first = c->nav->list[0];
        c->nav->list[0] = c->nav->list[which];
        c->nav->list[which] = first;
      }
    }
  }
  if (!ok) {
    // Parts not made yet are null in the zeroed clone, so the normal release serves every point of
    // failure.
    mqcodec_rtcm_clonestruct_free(c, kind);
    return nullptr;
  }
  return c;
}

// The kind is not needed, since parts that a request did not use are null.
int32_t mqcodec_rtcm_clonestruct_free(mqcodec_rtcm_clone *c, int32_t) {
  if (c == nullptr) return 0;
  // clone_obs sets nsat to the number of entries it allocated, which makes it the right count
  // here. Lowering nsat in a clone would leak signal arrays.
  free_obs(c->obs, c->obs ? c->obs->nsat : 0);
  free_cloned_nav(c->nav);
  release(c->result);
  release(c->sat_tab64);
  release(c->wbuff);
  release(c);
  return 0;
}

// The raw-family clone (mqcodec_raw_clone) copies the NovAtel-framed writer's request
// records; it lives with that writer (codec/binary/novatel/writer.cpp).

namespace {

// A RINEX clone of an epoch or a plain record; the kind tells the shape at release.
void *rinex_plain_copy(const void *record, size_t bytes) {
  // The copy is a single block, which is why mqcodec_rinex_clonestruct_free can release it with
  // one call.
  void *copy = alloc_zeroed(bytes);
  if (copy != nullptr) memcpy(copy, record, bytes);
  return copy;
}

}  // namespace

void *mqcodec_rinex_clone(const void *record, int32_t kind) {
  if (record == nullptr) return nullptr;
  switch (kind) {
    case MQCODEC_KIND_OBS: {
      const auto *src = static_cast<const nvxlib_gnss_obs *>(record);
      const uint16_t n = src->sat ? src->nsat : 0;
      // Makes entries, signal arrays and nsat all equal to n.
      nvxlib_gnss_obs *obs = make_obs(n, n, n);
      if (obs == nullptr) return nullptr;
      obs->time = src->time;
      obs->flag = src->flag;
      obs->reject = src->reject;
      for (uint16_t i = 0; i < n; ++i) {
        // The structure assignment below also copies the source's signal pointer. Restoring the
        // clone's own keeps the two epochs from sharing an array, which would otherwise be freed
        // twice.
        gnss_obs_per_sig *sig = obs->sat[i].sig;
        obs->sat[i] = src->sat[i];
        obs->sat[i].sig = sig;
        // Copies the full array regardless of nsig, so the source must have room for
        // MQCODEC_OBS_NSIG signals. Unlike clone_obs, this keeps signals that are not locked and
        // the original prn.
        if (src->sat[i].sig != nullptr)
          memcpy(sig, src->sat[i].sig, sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
      }
      return obs;
    }
    case 102: case 127: case 128: return rinex_plain_copy(record, sizeof(mqcodec_eph));
    case 103: return rinex_plain_copy(record, sizeof(mqcodec_geph));
    case MQCODEC_KIND_MET: return rinex_plain_copy(record, kRnxMet);
    // The result is released with one call like the plain copies, so clone_header has to return a
    // single block from the codec's allocator.
    default: return mqcodec::rinex::clone_header(record, kind);
  }
}

int32_t mqcodec_rinex_clonestruct_free(void *clone, int32_t kind) {
  if (clone == nullptr) return 0;
  if (kind == MQCODEC_KIND_OBS) {
    auto *obs = static_cast<nvxlib_gnss_obs *>(clone);
    // Both counts are equal when the clone is made. Taking the larger one still reaches every
    // signal array if nsat was lowered afterwards.
    free_obs(obs, obs->nentry > obs->nsat ? obs->nentry : obs->nsat);
  } else {
    release(clone);
  }
  return 0;
}
