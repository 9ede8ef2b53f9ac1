/*
 * Turns recorded receiver data, either a UBX rover capture with an RTCM 3 base stream or a set of
 * RINEX files, into one time-ordered schedule of messages for a rover pipe and a base pipe.
 * Readers deliver epochs and ephemerides through sink callbacks into vectors; each item then gets
 * a schedule time, a Writer encodes it where it is not already a recorded frame, and add() queues
 * the bytes and counts them. Records may be queued in any time order, because write_schedule sorts
 * them, but items of equal time keep the order in which they were added. The counts gathered on
 * the way become the text of summary_text. The C functions at the end check arguments, read or
 * open the inputs, run the conversion and turn a ConvertError into a message that names the file.
 */
#include "tools/replay/converter.hpp"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/binary/rtcm3/rtcm3_writer.hpp"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/object/object.h"
#include "tools/replay/ubx_sfrbx.hpp"

#if ORBILINK_HAVE_ZLIB
#include <zlib.h>
#endif

namespace orbilink::replay {
namespace {

constexpr double kGpsEpochUnix = 315964800.0;  // 1980-01-06 in seconds since 1970
constexpr double kRoverDelay = 0.05;           // s: a rover epoch follows its base epoch
constexpr double kEphLead = 0.01;              // s: an ephemeris ahead of the epoch it serves
constexpr double kStartLead = 1.0;             // s: earliest record before the first epoch
constexpr double kStationPeriod = 10.0;        // s between the base's station messages
constexpr double kKeplerWindow = 7200.0;       // s around toe an ephemeris serves
constexpr double kGlonassWindow = 1800.0;
constexpr uint8_t kServerMaxsat = 128;         // what the server's codec objects are given

// Index 2, SBAS, has no constant here; sys_index_of_gnss and sys_index_of_eph return it as a plain
// number. The indexes also select the entries of StreamSummary::sys and the names in summary_text,
// so these must stay in step.
constexpr int kSysIndexGps = 1, kSysIndexGlo = 3, kSysIndexGal = 4, kSysIndexQzs = 5, kSysIndexBds = 6;

constexpr int kGnssGps = 0, kGnssGlo = 6;  // UBX gnssId

// The system index of a UBX gnssId (0 for none the library knows).
int sys_index_of_gnss(int gnss) {
  switch (gnss) {
    case 0: return kSysIndexGps;
    case 1: return 2;
    case 2: return kSysIndexGal;
    case 3: return kSysIndexBds;
    case 5: return kSysIndexQzs;
    case 6: return kSysIndexGlo;
    default: return 0;
  }
}

// Returns false in every case, so that a converter can leave with "return fail(...)"; a caller
// that wants no reason passes a null err.
bool fail(ConvertError *err, int code, int input, const std::string &reason) {
  if (err != nullptr) *err = ConvertError{code, input, reason};
  return false;
}

// The bit form of a system index that the signal id functions take: index 1 gives 1, index 4 gives
// 8, and an index outside 1 to 6 gives 0.
int sys_code(int index) { return index >= 1 && index <= 6 ? 1 << (index - 1) : 0; }

// Shifts the 1970-based count to 1980-01-06 and applies no leap seconds, so the input must already
// be on the GPS scale. A count of 315964800 gives 0.
double gps_of(const mqcodec_time &t) { return gps_seconds(t.time, t.sec); }
double gps_of_u32(uint32_t t) { return static_cast<double>(t) - kGpsEpochUnix; }

// An observation epoch with its own satellite and signal storage.
struct Epoch {
  // Satellite i owns the signals from i * MQCODEC_OBS_NSIG on in sigs, so the two vectors must
  // grow together, one satellite and one full block of signals at a time.
  mqcodec_time time{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;  // MQCODEC_OBS_NSIG per satellite

  // Deep copy, so that the epoch outlives the reader's callback. A satellite without a signal
  // array is skipped whole, which keeps sats and sigs in step. The copied sig pointers still refer
  // to the reader's storage until view() replaces them.
  static Epoch copy(const nvxlib_gnss_obs &o) {
    Epoch e;
    e.time = o.time;
    for (int i = 0; i < o.nsat; ++i) {
      if (o.sat[i].sig == nullptr) continue;
      e.sats.push_back(o.sat[i]);
      e.sigs.insert(e.sigs.end(), o.sat[i].sig, o.sat[i].sig + MQCODEC_OBS_NSIG);
    }
    return e;
  }
  // Points each satellite at its block in sigs and hands out a non-owning view. Call it again
  // after the epoch was copied or its vectors changed; the result is usable only while this epoch
  // lives unchanged.
  nvxlib_gnss_obs view() {
    for (size_t i = 0; i < sats.size(); ++i) sats[i].sig = &sigs[i * MQCODEC_OBS_NSIG];
    nvxlib_gnss_obs o{};
    o.time = time;
    o.nsat = static_cast<uint16_t>(sats.size());
    o.sat = sats.data();
    return o;
  }
};

// One ephemeris of the sources with its kind (102, 103, 125, 127, 128).
struct Eph {
  // Decides which record is filled: geph for a GLONASS ephemeris, eph for the other kinds. The
  // unused one stays zero, so code must test the kind before it reads a PRN, issue or time.
  int kind = 0;
  mqcodec_eph eph{};
  mqcodec_geph geph{};
  double time = 0.0;  // schedule time once placed
};

// Encoder callback whose user pointer is the byte vector to fill. It appends, so the blocks of one
// encode call end up joined; failed or empty blocks add nothing, and callers take an empty vector
// to mean that nothing was encoded.
void append_out(void *user, int32_t status, int32_t, void *record, void *) {
  const auto *out = static_cast<const mqcodec_outblock *>(record);
  auto *bytes = static_cast<std::vector<uint8_t> *>(user);
  if (status == 0 && out != nullptr && out->buf != nullptr && out->len > 0)
    bytes->insert(bytes->end(), out->buf, out->buf + out->len);
}

// A navigation record of the ephemeris requests holding one ephemeris in its system's list.
struct OneEphemeris {
  // nav.list points at this member, so the object has to stay in place until the encode call is
  // over. The ephemeris itself remains the caller's.
  mqcodec_navlist lists[MQCODEC_NAVLIST_COUNT] = {};
  mqcodec_nav nav{};
  OneEphemeris(int list, void *record) {
    lists[list].n = 1;
    lists[list].data = record;
    nav.list = lists;
  }
};

// QZSS has no list here and gets -1, which makes Writer::ephemeris return no bytes;
// add_ephemerides then counts the ephemeris as left out.
int nav_list_of(int kind) {
  switch (kind) {
    case MQCODEC_KIND_EPH_GPS: return MQCODEC_NAVLIST_GPS;
    case MQCODEC_KIND_EPH_GLO: return MQCODEC_NAVLIST_GLO;
    case MQCODEC_KIND_EPH_BDS: return MQCODEC_NAVLIST_BDS;
    case MQCODEC_KIND_EPH_GAL: return MQCODEC_NAVLIST_GAL;
    default: return -1;
  }
}

int sys_index_of_eph(const Eph &e) {
  switch (e.kind) {
    case MQCODEC_KIND_EPH_GLO: return kSysIndexGlo;
    case MQCODEC_KIND_EPH_QZS: return kSysIndexQzs;
    case MQCODEC_KIND_EPH_GAL: return kSysIndexGal;
    case MQCODEC_KIND_EPH_BDS: return kSysIndexBds;
    // An ephemeris of the GPS kind with a PRN from 120 to 158 belongs to SBAS: PRN 131 gives 2,
    // PRN 13 gives 1.
    default: return e.eph.prn >= 120 && e.eph.prn <= 158 ? 2 : kSysIndexGps;
  }
}

// The writers of one stream: a codec object of kyvo (rover format 0) or RTCM 3.
class Writer {
 public:
  explicit Writer(bool kyvo) : kyvo_(kyvo) {
    const mqcodec_object_param param = {kServerMaxsat, kyvo ? 'j' : 'U', 1};
    // The object can be null, so callers test ok() before they use any of the encoding methods.
    obj_ = mqcodec_rtcm_object_new(&param);
  }
  ~Writer() { mqcodec_rtcm_object_free(obj_); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  bool ok() const { return obj_ != nullptr; }

  // The observation messages of every carried system of the epoch, one epoch for a reader: the
  // messages of all but the epoch's last system carry the multiple-message bit.
  std::vector<uint8_t> epoch(const nvxlib_gnss_obs &obs, StreamSummary *sum) {
    // This order is also the order of the messages within an epoch, and so decides which system is
    // the last one and stays unmarked.
    static const int kSystems[4] = {kSysIndexGps, kSysIndexGlo, kSysIndexGal, kSysIndexBds};
    // The counts are worked out from the observations and not read back from the encoded bytes, so
    // count_epoch has to apply the same selection as the encoder.
    count_epoch(obs, sum);
    std::vector<std::vector<uint8_t>> parts;
    std::vector<int> kinds;
    mqcodec_group_mask mask{0, 0};
    // The expected systems are collected before any part is marked, because the RTCM 3 group
    // completion is given this mask with each part.
    for (int sys : kSystems) mask.expected |= present(obs, sys) ? group_bit(sys) : 0;
    for (int sys : kSystems) {
      if (!present(obs, sys)) continue;
      std::vector<uint8_t> bytes;
      const int kind = request(sys);
      obj_->ops.encode(obj_, kind, &obs, &bytes, append_out);
      // A system that encoded to nothing must not become a part; otherwise the last part with
      // bytes would be marked as having more to follow, and a reader would wait for a message that
      // never comes.
      if (bytes.empty()) continue;
      parts.push_back(std::move(bytes));
      kinds.push_back(kind);
    }
    std::vector<uint8_t> out;
    // The parts are marked only now, since which one is last is known only after all systems were
    // encoded. With GPS, GLONASS and BeiDou parts, the first two are marked and BeiDou closes the
    // epoch.
    for (size_t k = 0; k < parts.size(); ++k) {
      const bool last = k + 1 == parts.size();
      if (!last) {
        if (kyvo_) mark_kyvo_more(&parts[k]);
        else mark_rtcm3_more(kinds[k], &parts[k], &mask);
      }
      out.insert(out.end(), parts[k].begin(), parts[k].end());
    }
    return out;
  }

  // One ephemeris as its message; empty when the stream's format does not carry it.
  std::vector<uint8_t> ephemeris(Eph &e) {
    std::vector<uint8_t> bytes;
    const int list = nav_list_of(e.kind);
    // Two cases end here without bytes: a kind without a list, and an SBAS ephemeris that comes
    // under the GPS kind and must not go out as a GPS message.
    if (list < 0 || (e.kind == MQCODEC_KIND_EPH_GPS && sys_index_of_eph(e) != kSysIndexGps)) return bytes;
    void *record = e.kind == MQCODEC_KIND_EPH_GLO ? static_cast<void *>(&e.geph) : static_cast<void *>(&e.eph);
    OneEphemeris one(list, record);
    int kind = 0;
    if (kyvo_) {
      switch (e.kind) {
        case MQCODEC_KIND_EPH_GPS: kind = 32019; break;
        case MQCODEC_KIND_EPH_GLO: kind = 32020; break;
        case MQCODEC_KIND_EPH_BDS: kind = 32042; break;
        // Only Galileo is left for the default, as the other kinds were handled above or returned
        // early. An l2_codes of 2 or 3 selects 32045, 0 or 1 selects 32046.
        default: kind = (e.eph.l2_codes & 2) != 0 ? 32045 : 32046; break;  // F/NAV or I/NAV
      }
    } else {
      // The RTCM 3 ephemeris requests are consecutive, in the order GPS, GLONASS, Galileo, BeiDou.
      kind = MQCODEC_REQ_EPH_GPS + (e.kind == MQCODEC_KIND_EPH_GLO   ? 1
                                    : e.kind == MQCODEC_KIND_EPH_GAL ? 2
                                    : e.kind == MQCODEC_KIND_EPH_BDS ? 3
                                                                     : 0);
    }
    obj_->ops.encode(obj_, kind, &one.nav, &bytes, append_out);
    return bytes;
  }

  // Message 1005 of the station coordinate (RTCM 3 writer only).
  std::vector<uint8_t> station(const double xyz[3]) {
    std::vector<uint8_t> bytes;
    mqcodec_sta sta{};
    memcpy(sta.arp, xyz, sizeof sta.arp);
    sta.arp_valid = 1;
    obj_->ops.encode(obj_, MQCODEC_REQ_RTCM_STATION, &sta, &bytes, append_out);
    return bytes;
  }

 private:
  static bool present(const nvxlib_gnss_obs &obs, int sys) {
    for (int i = 0; i < obs.nsat; ++i)
      if (obs.sat[i].sys == sys) return true;
    return false;
  }
  int request(int sys) const {
    if (kyvo_) return kyvo::msm_number(sys_code(sys));
    // The last branch stands for BeiDou; the only caller passes systems from its fixed list of
    // four, so no other index gets here.
    return sys == kSysIndexGps ? 10002 : sys == kSysIndexGlo ? 10003 : sys == kSysIndexGal ? 10004 : 10005;
  }
  // These bits follow the library's group mask and differ from sys_code: BeiDou is 0x4 here and
  // Galileo 0x8.
  static uint16_t group_bit(int sys) {
    return sys == kSysIndexGps ? 0x1 : sys == kSysIndexGlo ? 0x2 : sys == kSysIndexGal ? 0x8 : 0x4;
  }
  int sigid(int sys, int code) const {
    return kyvo_ ? kyvo::kyvo_msm_sigid(sys_code(sys), code, nullptr)
                 : mqcodec::rtcm3::rtcm3_msm_sigid(sys_code(sys), code, nullptr);
  }

  // Counts what the epoch's messages carry: one cell per MSM signal id of a satellite.
  void count_epoch(const nvxlib_gnss_obs &obs, StreamSummary *sum) const {
    bool any = false;
    for (int i = 0; i < obs.nsat; ++i) {
      const gnss_obs_per_sat &s = obs.sat[i];
      if (s.sys < 1 || s.sys > 6 || s.sig == nullptr) continue;
      const bool carried = s.sys == kSysIndexGps || s.sys == kSysIndexGlo || s.sys == kSysIndexGal || s.sys == kSysIndexBds;
      // Bit id - 1 is set once a signal id was counted for this satellite. A second signal that
      // maps to the same id has no cell of its own in an MSM, so it is counted as left out.
      uint32_t ids = 0;
      long cells = 0, left = 0;
      SystemCount &c = sum->sys[s.sys];
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
        if (s.sig[k].code == 0) continue;
        // The encode copy keeps tracked signals only.
        const bool tracked = (s.sig[k].track_status & MQCODEC_TRACK_MASK) == MQCODEC_TRACK_LOCKED;
        const int id = carried && tracked ? sigid(s.sys, s.sig[k].code) : 0;
        if (id == 0 || (ids >> (id - 1) & 1u)) {
          ++left;
          // A signal gets one reason only, tested in this order: system not carried, then not
          // tracked, then no id or a repeated one. The three reason counters therefore add up to
          // cells_left.
          ++(!carried ? c.cells_no_system : !tracked ? c.cells_untracked : c.cells_no_signal);
          continue;
        }
        ids |= 1u << (id - 1);
        ++cells;
      }
      c.cells += cells;
      c.cells_left += left;
      // A satellite counts as carried as soon as one of its signals is, even if others were left
      // out; it counts as left out only when none was.
      if (cells > 0) ++c.satellites;
      else if (left > 0) ++c.satellites_left;
      any = any || cells > 0;
    }
    if (any) ++sum->epochs;
    else ++sum->epochs_left;
  }

  // kyvo: the multiple-message bit (bit 110) of the last frame, with its CRC-24Q again.
  static void mark_kyvo_more(std::vector<uint8_t> *b) {
    size_t pos = 0, last = b->size();
    // A frame is 6 header bytes, the payload and 3 CRC bytes, len + 9 in all, with the length in
    // bytes 3 and 4. A payload of 100 bytes makes a frame of 109. The walk stops at a frame that
    // does not fit, and last keeps the start of the final whole one.
    while (pos + 9 <= b->size()) {
      const size_t len = (size_t{(*b)[pos + 3]} << 8) | (*b)[pos + 4];
      if (pos + len + 9 > b->size()) break;
      last = pos;
      pos += len + 9;
    }
    // No whole frame was found, so the bytes stay as they are.
    if (last == b->size()) return;
    uint8_t *f = b->data() + last;
    const int len = (f[3] << 8) | f[4];
    mqcodec_setbitu(f, 110, 1, 1);
    // The CRC covers the bit just set, so it has to be computed after it. For a payload of 100
    // bytes it runs over the first 106 bytes and is stored from bit 848 on.
    mqcodec_setbitu(f, (len + 6) * 8, 24, mqcodec_crc24q(f, len + 6));
  }

  // RTCM 3: the object's MSM group completion marks the frames of all but the last system.
  void mark_rtcm3_more(int kind, std::vector<uint8_t> *b, mqcodec_group_mask *mask) {
    // The block only refers to the vector's bytes, so the marking happens in place and its length
    // must not change.
    mqcodec_outblock block{static_cast<int64_t>(b->size()), b->data()};
    reinterpret_cast<mqcodec_rtcm_object *>(obj_)->msmgroup(obj_, kind, &block, mask);
  }

  bool kyvo_;
  mqcodec_object *obj_ = nullptr;
};

void add(Schedule *s, double time, int pipe, std::vector<uint8_t> bytes) {
  // Callers hand over encoder output unchecked; empty output is dropped here, so no record in the
  // schedule is empty and the record count covers real messages only.
  if (bytes.empty()) return;
  StreamSummary &sum = pipe == ORBILINK_PIPE_BASE ? s->base : s->rover;
  ++sum.records;
  sum.bytes += static_cast<long>(bytes.size());
  s->records.push_back(Record{time, pipe, std::move(bytes)});
}

// Writes ephemerides (times already placed) onto the rover pipe, skipping repeats of one
// satellite's same issue.
void add_ephemerides(std::vector<Eph> &ephs, Writer &rover, Schedule *out) {
  // Kind and the low two bits of l2_codes share the first part of the key, so F/NAV and I/NAV
  // ephemerides of one Galileo satellite and issue do not hide each other. Kind 102 takes the
  // values 408 to 411 and kind 103 starts at 412, so kinds cannot collide.
  std::map<std::tuple<int, int, int, uint32_t>, bool> seen;
  for (Eph &e : ephs) {
    const int sys = sys_index_of_eph(e);
    SystemCount &c = out->rover.sys[sys];
    const bool glo = e.kind == MQCODEC_KIND_EPH_GLO;
    const auto key = std::make_tuple(e.kind * 4 + (glo ? 0 : (e.eph.l2_codes & 3)), glo ? e.geph.prn : e.eph.prn,
                                     glo ? e.geph.iode : e.eph.iode, glo ? e.geph.toe : e.eph.toe);
    if (seen[key]) {
      ++c.ephemerides_unused;
      continue;
    }
    // Set before encoding, so if the format does not carry the ephemeris, only its first copy
    // counts as left out and the later ones count as repeats. The first copy in the list is the
    // one sent.
    seen[key] = true;
    std::vector<uint8_t> bytes = rover.ephemeris(e);
    if (bytes.empty()) {
      ++c.ephemerides_left;
      continue;
    }
    ++c.ephemerides;
    add(out, e.time, ORBILINK_PIPE_ROVER, std::move(bytes));
  }
}

// ---------------------------------------------------------------------------------------------
// Recorded RTCM 3 base stream: frames split, each timed by the epoch it belongs to.

// Counts the epochs and cells the library's RTCM 3 reader finds in the recorded stream.
struct BaseEpochSink {
  StreamSummary *sum = nullptr;
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
    auto *self = static_cast<BaseEpochSink *>(user);
    if (status != 0 || kind != MQCODEC_KIND_OBS || record == nullptr) return;
    const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
    ++self->sum->epochs;
    for (int i = 0; i < o->nsat; ++i) {
      const gnss_obs_per_sat &s = o->sat[i];
      if (s.sys < 1 || s.sys > 6 || s.sig == nullptr) continue;
      long cells = 0;
      // Here a signal counts by its code alone, without the tracking test of Writer::count_epoch,
      // since the recorded frames are passed on as they are and nothing is selected.
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) cells += s.sig[k].code != 0;
      self->sum->sys[s.sys].cells += cells;
      self->sum->sys[s.sys].satellites += cells > 0;
    }
  }
};

// Frames (offset, length) of the CRC-checked RTCM 3 frames of a stream, in order (other bytes
// are skipped).
std::vector<std::pair<size_t, size_t>> rtcm3_frames(const std::vector<uint8_t> &b) {
  std::vector<std::pair<size_t, size_t>> frames;
  // The smallest frame is 6 bytes: 3 of header and 3 of CRC. The length is a 10-bit field, so the
  // bytes D3 00 13 announce 19 payload bytes and a frame of 25.
  for (size_t i = 0; i + 6 <= b.size();) {
    if (b[i] != 0xD3) {
      ++i;
      continue;
    }
    const size_t len = ((size_t{b[i + 1]} & 3u) << 8) | b[i + 2];
    if (i + len + 6 > b.size() ||
        mqcodec_crc24q(&b[i], static_cast<int>(len + 3)) != mqcodec_getbitu(&b[i], static_cast<int>(len + 3) * 8, 24)) {
      // Only one byte is skipped after a failed check or a frame that runs past the end: the 0xD3
      // may have been ordinary data, and a real frame may start inside the length it seemed to
      // announce.
      ++i;
      continue;
    }
    frames.emplace_back(i, len + 6);
    i += len + 6;
  }
  return frames;
}

// GPS seconds since 1980-01-06 of an MSM frame's epoch (the one nearest ref), or -1 for a frame
// that is not MSM. GPS, Galileo, SBAS and QZSS give milliseconds of the GPS week, BeiDou of its
// own week (14 s behind), GLONASS the day of week and milliseconds of the day in Moscow time.
double msm_epoch_time(const uint8_t *f, size_t len, double ref, int leap) {
  if (len < 14) return -1.0;
  const int number = static_cast<int>(mqcodec_getbitu(f, 24, 12));
  // MSM numbers run from 1071 to 1127 and end in 1 to 7, so 1077 passes while 1080 and 1078 do
  // not.
  if (number < 1071 || number > 1127 || number % 10 == 0 || number % 10 > 7) return -1.0;
  // The 30-bit epoch field follows the 3 header bytes, the 12-bit message number and the 12-bit
  // station id.
  const uint32_t t = mqcodec_getbitu(f, 48, 30);
  const int group = number / 10;
  double period = 604800.0, within = t * 1e-3;
  if (group == 108) {
    period = 86400.0;
    // The mask drops the day of week, so GLONASS repeats daily and ref supplies the day. Moscow
    // time is three hours ahead of UTC and GPS time is ahead of UTC by the leap seconds: with leap
    // 18, 14400 s of the Moscow day become 3618 s of the GPS day. Early in the Moscow day the
    // result is negative, which the steps below put right.
    within = (t & 0x7FFFFFFu) * 1e-3 - 10800.0 + leap;
  } else if (group == 112) {
    within += 14.0;
  }
  // Starts in the period of ref and then moves by whole periods until it is within half a period
  // of it. With ref 10 s before the end of week 0 (604790) and an epoch 5 s into a week, the first
  // value 5 is too far back and becomes 604805.
  double c = floor(ref / period) * period + within;
  while (c < ref - period / 2) c += period;
  while (c > ref + period / 2) c -= period;
  return c;
}

// The recorded base stream frame by frame: each MSM frame at its epoch's time, the other frames
// (station, biases) at the time of the epoch before them, never earlier than the frame before.
// Returns the number of MSM frames timed within [span_from - 1 s, span_to + 1 s].
long add_recorded_base(const std::vector<uint8_t> &base, const std::vector<std::pair<size_t, size_t>> &frames,
                       const mqcodec_time &near, double span_from, double span_to, Schedule *out) {
  const int leap = mqcodec_time_leaps(near);
  // The search starts at the rover's first epoch and then follows the stream from MSM frame to MSM
  // frame, so a long recording stays correct across a week or day change.
  double ref = gps_of(near);
  std::vector<double> times(frames.size(), -1.0);
  double prev = -1.0;
  long inside = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    const double t = msm_epoch_time(&base[frames[k].first], frames[k].second, ref, leap);
    if (t >= 0.0) ref = t;
    // The test uses the frame's own time and not the raised one, so a frame that is late in the
    // stream cannot count as inside the span by its neighbour's time.
    if (t >= span_from - 1.0 && t <= span_to + 1.0) ++inside;
    // Times never decrease along the stream. The stable sort in write_schedule then keeps the
    // recorded order of the base frames, also where several share one time. A value of -1 marks
    // frames ahead of the first MSM frame, which are filled in below.
    times[k] = t >= 0.0 ? std::max(t, prev) : prev;
    prev = times[k];
  }
  // Frames before the first epoch go with it.
  double first = -1.0;
  for (double t : times)
    if (t >= 0.0) {
      first = t;
      break;
    }
  // The fallback applies when the stream holds no MSM frame at all; the function then returns 0,
  // and the caller reports that there is no base epoch.
  for (double &t : times)
    if (t < 0.0) t = first >= 0.0 ? first : gps_of(near);

  // What the stream holds, as the library's RTCM 3 reader finds it.
  const mqcodec_object_param param = {kServerMaxsat, 'U', 1};
  mqcodec_object *obj = mqcodec_rtcm_object_new(&param);
  // This pass only fills the summary. If no reader can be made, the frames are still queued and
  // just the epoch, satellite and cell counts stay at zero.
  if (obj != nullptr) {
    // RTCM 3 epochs carry no week number, so the reader is given an approximate time before it
    // decodes.
    obj->ops.setopt(obj, MQCODEC_OPT_TIME, &near, nullptr, nullptr);
    BaseEpochSink sink{&out->base};
    obj->ops.decode(obj, base.data(), static_cast<int32_t>(base.size()), &sink, BaseEpochSink::cb);
    mqcodec_rtcm_object_free(obj);
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto from = base.begin() + static_cast<std::ptrdiff_t>(frames[k].first);
    add(out, times[k], ORBILINK_PIPE_BASE, std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(frames[k].second)));
    ++out->base.frames;
  }
  return inside;
}

// When the rover's epochs first find ephemerides on the pipe before them: for one satellite,
// four GPS satellites, five GPS and GLONASS satellites, and all their GPS and GLONASS ones.
void trace_ephemerides(const std::vector<Epoch> &epochs, std::vector<Eph> ephs, StreamSummary *rover) {
  std::stable_sort(ephs.begin(), ephs.end(), [](const Eph &a, const Eph &b) { return a.time < b.time; });
  std::map<std::pair<int, int>, bool> have;
  size_t next = 0;
  const double t0 = gps_of(epochs.front().time);
  for (const Epoch &e : epochs) {
    const double t = gps_of(e.time) + kRoverDelay;
    // Both lists run forward in time, so one pass is enough. An ephemeris counts for an epoch only
    // if it is strictly earlier than the epoch's record on the pipe, which is kRoverDelay after
    // the epoch itself.
    for (; next < ephs.size() && ephs[next].time < t; ++next) {
      const bool g = ephs[next].kind == MQCODEC_KIND_EPH_GLO;
      have[{sys_index_of_eph(ephs[next]), g ? ephs[next].geph.prn : ephs[next].eph.prn}] = true;
    }
    int gps = 0, glo = 0, total = 0;
    for (const gnss_obs_per_sat &s : e.sats) {
      if (s.sys != kSysIndexGps && s.sys != kSysIndexGlo) continue;
      ++total;
      if (have.count({s.sys, s.prn}) == 0) continue;
      ++(s.sys == kSysIndexGps ? gps : glo);
    }
    const double dt = gps_of(e.time) - t0;
    if (rover->eph_first < 0.0 && gps + glo > 0) rover->eph_first = dt;
    if (rover->eph_gps4 < 0.0 && gps >= 4) rover->eph_gps4 = dt;
    if (rover->eph_two5 < 0.0 && gps + glo >= 5) rover->eph_two5 = dt;
    // The test on total keeps an epoch without GPS and GLONASS satellites from counting as one
    // where all of them are served.
    if (rover->eph_all < 0.0 && total > 0 && gps + glo == total) rover->eph_all = dt;
  }
}

// ---------------------------------------------------------------------------------------------
// UBX rover capture.

struct UbxSink {
  std::vector<Epoch> epochs;
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
    if (status != 0 || kind != MQCODEC_KIND_OBS || record == nullptr) return;
    // The epoch count grows while the capture is fed, and convert_ubx_with_rtcm3_base reads it
    // between two decode calls to learn what came before a navigation frame.
    static_cast<UbxSink *>(user)->epochs.push_back(Epoch::copy(*static_cast<const nvxlib_gnss_obs *>(record)));
  }
};

// ---------------------------------------------------------------------------------------------
// RINEX files.

struct RinexSink {
  // One sink serves all three RINEX inputs: observation files fill epochs and navigation files
  // fill ephs.
  std::vector<Epoch> epochs;
  std::vector<Eph> ephs;
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
    auto *self = static_cast<RinexSink *>(user);
    if (status != 0 || kind <= 0 || record == nullptr) return;
    if (kind == MQCODEC_KIND_OBS) {
      // A RINEX file has no tracking status: every signal it holds counts as tracked, as the
      // writers send tracked signals only.
      Epoch e = Epoch::copy(*static_cast<const nvxlib_gnss_obs *>(record));
      // Only the tracking field is replaced; the other bits of track_status are kept. Without
      // this, Writer::count_epoch would count the file's signals as untracked.
      for (gnss_obs_per_sig &g : e.sigs)
        if (g.code != 0) g.track_status = (g.track_status & ~uint32_t{MQCODEC_TRACK_MASK}) | MQCODEC_TRACK_LOCKED;
      self->epochs.push_back(std::move(e));
    } else if (kind == MQCODEC_KIND_EPH_GLO) {
      Eph e;
      e.kind = kind;
      e.geph = *static_cast<const mqcodec_geph *>(record);
      self->ephs.push_back(e);
    } else if (kind == MQCODEC_KIND_EPH_GPS || kind == MQCODEC_KIND_EPH_QZS || kind == MQCODEC_KIND_EPH_GAL ||
               kind == MQCODEC_KIND_EPH_BDS) {
      Eph e;
      e.kind = kind;
      e.eph = *static_cast<const mqcodec_eph *>(record);
      self->ephs.push_back(e);
    }
  }
};

// A null file or a reader that cannot be made gives an empty sink, which convert_rinex reports as
// no epoch or record found. The file stays open and belongs to the caller.
RinexSink read_rinex(FILE *fp) {
  RinexSink sink;
  if (fp == nullptr) return sink;
  const mqcodec_rinex_param param{kServerMaxsat, 1};
  mqcodec_object *obj = mqcodec_rinex_object_new(&param);
  if (obj == nullptr) return sink;
  obj->ops.decode(obj, fp, 0, &sink, RinexSink::cb);
  mqcodec_rinex_object_free(obj);
  return sink;
}

// Places each navigation-file ephemeris before the first epoch it serves (at its
// transmission time when that is earlier, but not before the data); those serving no epoch
// are dropped and counted.
std::vector<Eph> place_ephemerides(std::vector<Eph> ephs, const std::vector<double> &epoch_times, double first,
                                   StreamSummary *rover) {
  std::vector<Eph> placed;
  for (Eph &e : ephs) {
    const bool glo = e.kind == MQCODEC_KIND_EPH_GLO;
    const double toe = gps_of_u32(glo ? e.geph.toe : e.eph.toe);
    const double window = glo ? kGlonassWindow : kKeplerWindow;
    // Needs epoch_times in ascending order. For a GPS toe of 10000 s this finds the first epoch at
    // or after 2800 s, and the next test drops the ephemeris if that epoch is later than 17200 s.
    const auto it = std::lower_bound(epoch_times.begin(), epoch_times.end(), toe - window);
    if (it == epoch_times.end() || *it > toe + window) {
      ++rover->sys[sys_index_of_eph(e)].ephemerides_unused;
      continue;
    }
    const uint32_t sent = glo ? e.geph.t_frame : e.eph.t_trans;
    // Example with data starting at 5000 s and a first served epoch at 5000 s: the time is 4999.99
    // s; a transmission time of 3000 s would pull it to 3000 s, and the lower limit raises it to
    // 4999 s. A transmission time of 0 means none is known.
    double t = *it - kEphLead;
    if (sent != 0) t = std::min(t, gps_of_u32(sent));
    e.time = std::max(t, first - kStartLead);
    placed.push_back(e);
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Eph &a, const Eph &b) { return a.time < b.time; });
  return placed;
}

}  // namespace

double gps_seconds(int64_t time, double frac) { return static_cast<double>(time) - kGpsEpochUnix + frac; }

int write_schedule(Schedule &s, const std::string &path) {
  // Sorted before the header is made, as the header holds the first record's time. The sort must
  // be stable: the station message shares its time with a base epoch and has to stay ahead of it,
  // and repeated ephemeris times keep their order.
  std::stable_sort(s.records.begin(), s.records.end(), [](const Record &a, const Record &b) { return a.time < b.time; });
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return ORBILINK_SCHEDULE_ERR_IO;
  orbilink_schedule_header h{ORBILINK_SCHEDULE_VERSION, s.rover_format, s.records.empty() ? 0.0 : s.records.front().time,
                             s.records.size()};
  int r = orbilink_schedule_write_header(fp, &h);
  for (const Record &rec : s.records) {
    if (r != ORBILINK_SCHEDULE_OK) break;
    r = orbilink_schedule_write_record(fp, rec.time, rec.pipe, rec.bytes.data(), static_cast<uint32_t>(rec.bytes.size()));
  }
  // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a write
  // error; an earlier error is kept.
  if (fclose(fp) != 0 && r == ORBILINK_SCHEDULE_OK) r = ORBILINK_SCHEDULE_ERR_IO;
  return r;
}

bool convert_ubx_with_rtcm3_base(const std::vector<uint8_t> &rover_ubx, const std::vector<uint8_t> &base_rtcm3,
                                 int rover_format, Schedule *out, ConvertError *err) {
  *out = Schedule{};
  out->rover_format = rover_format == 1 ? 1 : 0;
  // Rover epochs through the UBX reader, ephemerides from the navigation frames in between:
  // each ephemeris knows how many epochs came before it.
  UbxSink sink;
  // The result in out is complete only when the function returns true; on failure it may be partly
  // filled.
  const mqcodec_object_param param = {kServerMaxsat, ']', 1};
  mqcodec_object *ubx = mqcodec_raw_object_new(&param);
  if (ubx == nullptr) return fail(err, ORBILINK_CONVERT_ERR_READ, ORBILINK_CONVERT_INPUT_ROVER, "cannot make a UBX reader");
  std::vector<Eph> ephs;
  // Runs parallel to ephs. GLONASS entries also get a place in glo_index and glo_strings, because
  // their times of day can be resolved only once the epochs around them are known.
  std::vector<size_t> after;  // epochs delivered before each ephemeris
  std::vector<GloStrings> glo_strings;  // by GLONASS entry of ephs
  std::vector<size_t> glo_index;
  SfrbxGps gps;
  SfrbxGlo glo;
  SystemCount *rc = out->rover.sys;
  size_t fed = 0;
  for (const SfrbxFrame &f : sfrbx_frames(rover_ubx)) {
    const size_t end = f.offset + f.length;
    // The capture is fed up to the end of this navigation frame before the frame is used, so
    // sink.epochs holds exactly the epochs that were delivered before it. Each byte is fed once:
    // fed marks where the next piece starts.
    ubx->ops.decode(ubx, rover_ubx.data() + fed, static_cast<int32_t>(end - fed), &sink, UbxSink::cb);
    fed = end;
    const int sys = sys_index_of_gnss(f.gnss);
    if (sys > 0) ++rc[sys].nav_frames;
    Eph e;
    if (f.gnss == kGnssGps) {
      // broken() is a running total, so the difference before and after add() is what this frame
      // contributed.
      const long broken = gps.broken();
      if (!gps.add(f, rover_ubx, &e.eph)) {
        rc[kSysIndexGps].ephemerides_broken += gps.broken() - broken;
        continue;
      }
      e.kind = MQCODEC_KIND_EPH_GPS;
    } else if (f.gnss == kGnssGlo) {
      GloStrings g;
      const SfrbxGlo::Result r = glo.add(f, rover_ubx, &g);
      if (r == SfrbxGlo::kBroken) ++rc[kSysIndexGlo].ephemerides_broken;
      if (r == SfrbxGlo::kInvalid) ++rc[kSysIndexGlo].ephemerides_invalid;
      // Most strings only extend a set that is still being collected; nothing is stored until the
      // set is complete.
      if (r != SfrbxGlo::kComplete) continue;
      e.kind = MQCODEC_KIND_EPH_GLO;
      glo_index.push_back(ephs.size());
      glo_strings.push_back(g);
    } else {
      if (sys > 0) ++rc[sys].nav_frames_unread;
      continue;
    }
    ephs.push_back(e);
    after.push_back(sink.epochs.size());
  }
  // The rest of the capture after the last navigation frame still holds epochs, and for a capture
  // without such frames this one call reads all of it.
  ubx->ops.decode(ubx, rover_ubx.data() + fed, static_cast<int32_t>(rover_ubx.size() - fed), &sink, UbxSink::cb);
  mqcodec_raw_object_free(ubx);
  if (sink.epochs.empty())
    return fail(err, ORBILINK_CONVERT_ERR_FORMAT, ORBILINK_CONVERT_INPUT_ROVER, "no u-blox UBX RXM-RAWX frame found");
  const auto frames = rtcm3_frames(base_rtcm3);
  if (frames.empty())
    return fail(err, ORBILINK_CONVERT_ERR_FORMAT, ORBILINK_CONVERT_INPUT_BASE, "no RTCM 3 frame found");
  if (ephs.empty())
    return fail(err, ORBILINK_CONVERT_ERR_NO_EPHEMERIS, ORBILINK_CONVERT_INPUT_ROVER,
                "no complete GPS or GLONASS ephemeris in its RXM-SFRBX frames");

  // Each ephemeris right after the rover epoch that came before its last frame (the receiver's
  // own timing), those complete before the first epoch just before it; GLONASS times of day on
  // the day of that epoch.
  const double first = gps_of(sink.epochs.front().time);
  // An ephemeris completed after the third epoch, at time t, goes at t + 0.07 s: 0.05 s for that
  // epoch's own record and 0.02 s behind it. It therefore serves the following epoch, not the
  // third one.
  for (size_t k = 0; k < ephs.size(); ++k)
    ephs[k].time = after[k] == 0 ? first - kStartLead : gps_of(sink.epochs[after[k] - 1].time) + kRoverDelay + 2 * kEphLead;
  // Has to come before add_ephemerides, which uses toe both to recognise repeats and to encode the
  // message.
  for (size_t k = 0; k < glo_index.size(); ++k) {
    const size_t i = glo_index[k];
    const double near = after[i] == 0 ? first : gps_of(sink.epochs[after[i] - 1].time);
    glonass_times(glo_strings[k], near, &ephs[i].geph);
  }

  Writer rover(out->rover_format == 0);
  if (!rover.ok()) return fail(err, ORBILINK_CONVERT_ERR_WRITE, ORBILINK_CONVERT_INPUT_OUTPUT, "cannot make a writer");
  add_ephemerides(ephs, rover, out);
  const double last = gps_of(sink.epochs.back().time);
  // The span is widened by 1 s at both ends inside the call, so a base that is slightly offset
  // from the rover's first or last epoch still counts.
  if (add_recorded_base(base_rtcm3, frames, sink.epochs.front().time, first, last, out) == 0) {
    char reason[160];
    snprintf(reason, sizeof reason, "no base epoch inside the rover's time span (GPS week %d, %.0f-%.0f s)",
             static_cast<int>(first / 604800.0), fmod(first, 604800.0), fmod(last, 604800.0));
    return fail(err, ORBILINK_CONVERT_ERR_NO_BASE_EPOCH, ORBILINK_CONVERT_INPUT_BASE, reason);
  }
  for (Epoch &e : sink.epochs) {
    const nvxlib_gnss_obs obs = e.view();
    add(out, gps_of(e.time) + kRoverDelay, ORBILINK_PIPE_ROVER, rover.epoch(obs, &out->rover));
  }
  out->rover.first = first;
  out->rover.last = last;
  trace_ephemerides(sink.epochs, ephs, &out->rover);
  return true;
}

namespace {

// The epoch a fraction f (0 < f < 1) of the way from a to b: per satellite and signal the
// ranges, carrier and Doppler linearly between the two; a signal missing from either, of another
// code, without a pseudorange, or whose carrier slipped at b, is left out (nothing is made
// across a slip).
Epoch between(const Epoch &a, const Epoch &b, double f) {
  Epoch e;
  e.time = a.time;
  e.time.sec += f * (gps_of(b.time) - gps_of(a.time));
  // Carries whole seconds over so that the fraction stays in 0 to 1: a start fraction of 0.9 plus
  // 0.2 gives 1.1, which becomes one more second and 0.1.
  const double whole = floor(e.time.sec);
  e.time.time += static_cast<int64_t>(whole);
  e.time.sec -= whole;
  for (size_t i = 0; i < a.sats.size(); ++i) {
    const gnss_obs_per_sat &sa = a.sats[i];
    size_t j = 0;
    while (j < b.sats.size() && (b.sats[j].sys != sa.sys || b.sats[j].prn != sa.prn)) ++j;
    if (j == b.sats.size()) continue;
    gnss_obs_per_sat s = sa;
    // Built anew from the signals that survive, since the mask copied from a may name signals that
    // are left out here.
    s.sig_mask = 0;
    std::vector<gnss_obs_per_sig> sigs(MQCODEC_OBS_NSIG);
    bool any = false;
    for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
      const gnss_obs_per_sig &x = a.sigs[i * MQCODEC_OBS_NSIG + k], &y = b.sigs[j * MQCODEC_OBS_NSIG + k];
      // Signals are paired by slot as well as by code, so the same code stored in different slots
      // of a and b is not matched. A slip at b means the carrier jumped somewhere in between, and
      // a line across the jump would be false.
      if (x.code == 0 || x.code != y.code || x.pr == 0.0 || y.pr == 0.0 || (y.lli & MQCODEC_LLI_SLIP) != 0) continue;
      gnss_obs_per_sig g = x;
      // A slip at a was already reported by a itself; repeating it in each made epoch would make a
      // reader restart its carrier tracking again and again.
      g.lli = static_cast<uint8_t>(x.lli & ~MQCODEC_LLI_SLIP);
      // The remaining fields keep the values of a. With pseudoranges 22000000 and 22000400 m and f
      // = 0.2 the result is 22000080 m.
      g.pr = x.pr + f * (y.pr - x.pr);
      // Zero stands for no carrier, so one missing end gives zero instead of a value halfway to
      // it.
      g.cp = x.cp != 0.0 && y.cp != 0.0 ? x.cp + f * (y.cp - x.cp) : 0.0;
      g.dop = x.dop + f * (y.dop - x.dop);
      sigs[k] = g;
      s.sig_mask = static_cast<uint16_t>(s.sig_mask | (1u << k));
      any = true;
    }
    if (!any) continue;
    e.sats.push_back(s);
    e.sigs.insert(e.sigs.end(), sigs.begin(), sigs.end());
  }
  return e;
}

// The rover epochs at `rate` per second: between two epochs one second apart, rate - 1 epochs
// made by `between`; nothing across a longer gap.
std::vector<Epoch> at_rate(const std::vector<Epoch> &in, int rate) {
  if (rate <= 1) return in;
  std::vector<Epoch> out;
  for (size_t n = 0; n < in.size(); ++n) {
    out.push_back(in[n]);
    if (n + 1 == in.size()) break;
    const double gap = gps_of(in[n + 1].time) - gps_of(in[n].time);
    // The gap may differ from one second by 1 ms. Longer or shorter gaps keep only the recorded
    // epochs, so the output is not evenly spaced there.
    if (fabs(gap - 1.0) > 1e-3) continue;
    // Rate 5 makes epochs at 0.2, 0.4, 0.6 and 0.8 s; three recorded epochs a second apart thus
    // become 3 + 2 * 4 = 11. An epoch in which no signal could be interpolated is left out.
    for (int k = 1; k < rate; ++k) {
      Epoch e = between(in[n], in[n + 1], static_cast<double>(k) / rate);
      if (!e.sats.empty()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace

bool convert_rinex(FILE *base_obs, FILE *rover_obs, FILE *nav, const double base_xyz[3], int rover_format,
                   Schedule *out, ConvertError *err, int rover_rate) {
  *out = Schedule{};
  out->rover_format = rover_format == 1 ? 1 : 0;
  RinexSink base = read_rinex(base_obs);
  RinexSink rover_in = read_rinex(rover_obs);
  RinexSink nav_in = read_rinex(nav);
  if (rover_in.epochs.empty())
    return fail(err, ORBILINK_CONVERT_ERR_FORMAT, ORBILINK_CONVERT_INPUT_ROVER, "no RINEX observation epoch found");
  if (base.epochs.empty())
    return fail(err, ORBILINK_CONVERT_ERR_FORMAT, ORBILINK_CONVERT_INPUT_BASE, "no RINEX observation epoch found");
  if (nav_in.ephs.empty())
    return fail(err, ORBILINK_CONVERT_ERR_NO_EPHEMERIS, ORBILINK_CONVERT_INPUT_NAV, "no RINEX navigation record found");
  const double rover_first = gps_of(rover_in.epochs.front().time), rover_last = gps_of(rover_in.epochs.back().time);
  // The same 1 s margin as for a recorded base stream. It is checked before anything is encoded,
  // and one base epoch inside the span is enough.
  const bool base_inside = std::any_of(base.epochs.begin(), base.epochs.end(), [&](const Epoch &e) {
    return gps_of(e.time) >= rover_first - 1.0 && gps_of(e.time) <= rover_last + 1.0;
  });
  if (!base_inside) {
    char reason[160];
    snprintf(reason, sizeof reason, "no base epoch inside the rover's time span (GPS week %d, %.0f-%.0f s)",
             static_cast<int>(rover_first / 604800.0), fmod(rover_first, 604800.0), fmod(rover_last, 604800.0));
    return fail(err, ORBILINK_CONVERT_ERR_NO_BASE_EPOCH, ORBILINK_CONVERT_INPUT_BASE, reason);
  }

  // Base and rover epochs together, sorted for the search in place_ephemerides, so an ephemeris is
  // placed ahead of the first epoch of either receiver that it can serve. Interpolated epochs are
  // not needed here, as they lie between recorded ones.
  std::vector<double> times;
  for (const Epoch &e : base.epochs) times.push_back(gps_of(e.time));
  for (const Epoch &e : rover_in.epochs) times.push_back(gps_of(e.time));
  std::sort(times.begin(), times.end());
  Writer rover(out->rover_format == 0);
  // The base is written as RTCM 3 whatever the rover format is, so it needs a writer of its own.
  Writer rtcm3(false);
  if (!rover.ok() || !rtcm3.ok())
    return fail(err, ORBILINK_CONVERT_ERR_WRITE, ORBILINK_CONVERT_INPUT_OUTPUT, "cannot make a writer");
  std::vector<Eph> ephs = place_ephemerides(nav_in.ephs, times, times.front(), &out->rover);
  add_ephemerides(ephs, rover, out);

  // Base: the station message first and every 10 s, before the epoch of its time.
  double next_station = -1e300;
  for (Epoch &e : base.epochs) {
    const double t = gps_of(e.time);
    if (t >= next_station) {
      add(out, t, ORBILINK_PIPE_BASE, rtcm3.station(base_xyz));
      // Keeps the grid of the first message even across gaps. With messages due at 100 and 110 s
      // and the next epoch only at 135 s, one message goes out at 135 s and the next is due at 140
      // s, with no burst for the missed ones.
      next_station = (next_station < 0.0 ? t : next_station) + kStationPeriod;
      while (next_station <= t) next_station += kStationPeriod;
    }
    const nvxlib_gnss_obs obs = e.view();
    add(out, t, ORBILINK_PIPE_BASE, rtcm3.epoch(obs, &out->base));
  }
  std::vector<Epoch> rover_epochs = at_rate(rover_in.epochs, rover_rate);
  for (Epoch &e : rover_epochs) {
    const nvxlib_gnss_obs obs = e.view();
    add(out, gps_of(e.time) + kRoverDelay, ORBILINK_PIPE_ROVER, rover.epoch(obs, &out->rover));
  }
  out->rover.first = rover_first;
  out->rover.last = rover_last;
  // Uses the epochs that were really sent, so with a higher rate the reported delays can fall on
  // an interpolated epoch.
  trace_ephemerides(rover_epochs, ephs, &out->rover);
  return true;
}

uint64_t input_cap() {
  // A whole number of MiB from the environment, else the default.
  const char *text = getenv("ORBILINK_CONVERT_MAX_INPUT_MIB");
  if (text == nullptr) return kDefaultInputCap;
  char *end = nullptr;
  const unsigned long long mib = strtoull(text, &end, 10);
  // Text that is empty, zero, followed by other characters such as "64M", or too large falls back
  // to the default without a message. The upper limit keeps the shift below from overflowing: 2^30
  // MiB is 2^50 bytes.
  if (end == text || *end != '\0' || mib == 0 || mib > (1ull << 30)) return kDefaultInputCap;
  return static_cast<uint64_t>(mib) << 20;
}

namespace {

std::string over_cap_reason(uint64_t cap) {
  return "cannot read: larger than the converter's input limit of " + std::to_string(cap >> 20) +
         " MiB (ORBILINK_CONVERT_MAX_INPUT_MIB)";
}

}  // namespace

bool input_within_cap(FILE *fp, std::string *why) {
  struct stat st;
  const uint64_t cap = input_cap();
  // Only a regular file has a size that can be judged in advance. Pipes and files whose state
  // cannot be read pass here; read_input counts its bytes again while reading.
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) <= cap) return true;
  if (why != nullptr) *why = over_cap_reason(cap);
  return false;
}

bool read_input(const std::string &path, std::vector<uint8_t> *bytes, std::string *why) {
  bytes->clear();
  // Stores the reason and returns false, so each failure below is a single return statement.
  const auto cannot = [why](const std::string &reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const uint64_t cap = input_cap();
  // Opened first to tell a missing or unreadable file from one that is not gzip data.
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return cannot(std::string("cannot open: ") + strerror(errno));
  const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  uint8_t buf[65536];
  if (gz) {
    // zlib opens the path itself, so the first handle has done its work once the open succeeded.
    fclose(fp);
#if ORBILINK_HAVE_ZLIB
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return cannot(std::string("cannot open: ") + strerror(errno));
    // Two passes: the decompressed size first, stopping past the cap, then the bytes into
    // storage of that size, so that no input takes more memory than the cap.
    uint64_t total = 0;
    int n = 0;
    while (total <= cap && (n = gzread(in, buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    if (total > cap) {
      gzclose(in);
      return cannot(over_cap_reason(cap));
    }
    // A stream cut short ends like a whole one but leaves its error set.
    int zerr = Z_OK;
    gzerror(in, &zerr);
    // The loop ends with 0 at the end of the data and with a negative value on an error, so a
    // nonzero n here means damage. The rewind prepares the second pass.
    if (n != 0 || (zerr != Z_OK && zerr != Z_STREAM_END) || gzrewind(in) != 0) {
      gzclose(in);
      return cannot("cannot read: damaged gzip data");
    }
    bytes->resize(total);
    uint64_t got = 0;
    while (got < total) {
      // gzread takes an unsigned length but returns an int, so a request is held to 1 GiB to keep
      // the returned count in range.
      const unsigned want = static_cast<unsigned>(std::min<uint64_t>(total - got, uint64_t{1} << 30));
      n = gzread(in, bytes->data() + got, want);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    gzclose(in);
    // The second pass must give as many bytes as the first; a shorter one would leave zeros at the
    // end of the buffer, so the data is dropped.
    if (got != total) {
      bytes->clear();
      return cannot("cannot read: damaged gzip data");
    }
    return true;
#else
    return cannot("cannot read: built without zlib, cannot decompress .gz");
#endif
  }
  if (!input_within_cap(fp, why)) {
    fclose(fp);
    return false;
  }
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
    if (bytes->size() + n > cap) {  // grew past the cap while being read
      fclose(fp);
      bytes->clear();
      return cannot(over_cap_reason(cap));
    }
    bytes->insert(bytes->end(), buf, buf + n);
  }
  const bool ok = ferror(fp) == 0;
  // Saved before fclose, which may overwrite errno.
  const int e = errno;
  fclose(fp);
  return ok || cannot(std::string("cannot read: ") + strerror(e));
}

std::string summary_text(const Schedule &s) {
  static const char *kNames[7] = {"", "GPS", "SBAS", "GLONASS", "Galileo", "QZSS", "BeiDou"};
  const char *format = s.rover_format == 1 ? "RTCM 3" : "kyvo";
  std::string text, left;
  char line[512];
  // Writes the figures of one stream to text and its reasons to left, so that the reasons of both
  // streams come together at the end of the summary.
  const auto stream = [&](const char *name, const StreamSummary &st, bool rover) {
    snprintf(line, sizeof line, "%s: %ld epochs (%ld with nothing carried), %ld records, %ld bytes, %ld recorded frames\n",
             name, st.epochs, st.epochs_left, st.records, st.bytes, st.frames);
    text += line;
    for (int k = 1; k <= 6; ++k) {
      const SystemCount &c = st.sys[k];
      // Skips systems that never appeared. Unread navigation frames need no term of their own, as
      // they are also counted in nav_frames.
      if (c.satellites + c.satellites_left + c.cells + c.cells_left + c.ephemerides + c.ephemerides_left +
              c.ephemerides_unused + c.ephemerides_broken + c.ephemerides_invalid + c.nav_frames ==
          0)
        continue;
      snprintf(line, sizeof line, "  %-7s satellites %ld (left out %ld), cells %ld (left out %ld)\n", kNames[k],
               c.satellites, c.satellites_left, c.cells, c.cells_left);
      text += line;
      if (rover && (c.nav_frames > 0 || c.ephemerides + c.ephemerides_left + c.ephemerides_unused > 0)) {
        snprintf(line, sizeof line,
                 "          ephemerides carried %ld; left out: %ld failed their check (%s), %ld refused by the decoder, "
                 "%ld repeated or serving no epoch, %ld not carried by %s; navigation frames %ld\n",
                 c.ephemerides, c.ephemerides_broken, k == 3 ? "a string's Hamming code" : "subframe parity",
                 c.ephemerides_invalid, c.ephemerides_unused, c.ephemerides_left, format, c.nav_frames);
        text += line;
      }
      // Everything left out, named with its reason.
      if (c.cells_no_system > 0) {
        snprintf(line, sizeof line,
                 "left out: %s %s observations (%ld satellites, %ld cells): the %s observation messages carry GPS, "
                 "GLONASS, Galileo and BeiDou only\n",
                 name, kNames[k], c.satellites_left, c.cells_no_system, rover ? format : "RTCM 3");
        left += line;
      }
      if (c.cells_untracked > 0) {
        snprintf(line, sizeof line, "left out: %s %s signals without a locked track (%ld cells)\n", name, kNames[k],
                 c.cells_untracked);
        left += line;
      }
      if (c.cells_no_signal > 0) {
        snprintf(line, sizeof line,
                 "left out: %s %s signals without a message signal id, or a second signal of one id (%ld cells)\n",
                 name, kNames[k], c.cells_no_signal);
        left += line;
      }
      if (c.nav_frames_unread > 0) {
        snprintf(line, sizeof line,
                 "left out: %s %s navigation frames (%ld): only GPS LNAV subframes and GLONASS strings are decoded\n",
                 name, kNames[k], c.nav_frames_unread);
        left += line;
      }
      if (c.ephemerides_broken > 0) {
        snprintf(line, sizeof line, "left out: %s %s %s (%ld) that failed %s\n", name, kNames[k],
                 k == 3 ? "frames with a string" : "subframes", c.ephemerides_broken,
                 k == 3 ? "their Hamming check" : "their parity");
        left += line;
      }
      if (c.ephemerides_invalid > 0) {
        snprintf(line, sizeof line, "left out: %s %s ephemerides (%ld) refused by the decoder or of another slot\n",
                 name, kNames[k], c.ephemerides_invalid);
        left += line;
      }
      if (c.ephemerides_left > 0) {
        snprintf(line, sizeof line, "left out: %s %s ephemerides (%ld): %s carries no ephemeris of the system\n", name,
                 kNames[k], c.ephemerides_left, format);
        left += line;
      }
    }
  };
  snprintf(line, sizeof line, "rover format %u, %zu records\n", s.rover_format, s.records.size());
  text += line;
  stream("rover", s.rover, true);
  stream("base", s.base, false);
  // The trace fields stay negative when their condition was never met, which is shown as "never".
  const auto at = [](double t) {
    char b[32];
    if (t < 0.0) snprintf(b, sizeof b, "never");
    else snprintf(b, sizeof b, "+%.0f s", t);
    return std::string(b);
  };
  snprintf(line, sizeof line,
           "rover epochs with ephemerides before them, from the first epoch: one satellite %s, 4 GPS %s, 5 GPS and "
           "GLONASS %s, every GPS and GLONASS satellite %s\n",
           at(s.rover.eph_first).c_str(), at(s.rover.eph_gps4).c_str(), at(s.rover.eph_two5).c_str(),
           at(s.rover.eph_all).c_str());
  text += line;
  return text + left;
}

}  // namespace orbilink::replay

// ---------------------------------------------------------------------------------------------
// The C interface.

namespace {

// A monotonic clock, so that a change of the system time during a conversion cannot distort its
// duration.
double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Hands the code back so that callers can return it directly. A message longer than the report's
// buffer is cut, and a null file name, as with missing arguments, prints as "(none)".
int report_failure(orbilink_convert_report *report, int code, const char *file, const std::string &reason) {
  if (report != nullptr) {
    report->code = code;
    snprintf(report->message, sizeof report->message, "%s: %s", file != nullptr ? file : "(none)", reason.c_str());
  }
  return code;
}

// Writes the schedule and the summary; the report's figures.
int finish(orbilink::replay::Schedule &schedule, const char *path, FILE *summary, double t0,
           orbilink_convert_report *report) {
  // Cleared first because the write can fail without setting errno; an old value would otherwise
  // add an unrelated system message to the reason.
  errno = 0;
  const int r = orbilink::replay::write_schedule(schedule, path);
  if (r != ORBILINK_SCHEDULE_OK)
    return report_failure(report, ORBILINK_CONVERT_ERR_WRITE, path,
                          std::string("cannot write the schedule") + (errno != 0 ? std::string(": ") + strerror(errno) : ""));
  // Printed only after the schedule was written, so a failed conversion produces no summary.
  if (summary != nullptr) fputs(orbilink::replay::summary_text(schedule).c_str(), summary);
  if (report != nullptr) {
    report->seconds = now_s() - t0;
    report->records = static_cast<long>(schedule.records.size());
    report->rover_first = schedule.rover.first;
    report->rover_last = schedule.rover.last;
  }
  return ORBILINK_CONVERT_OK;
}

// Clears what an earlier call left in a reused report, which gives the success case its code 0 and
// empty message.
void start(orbilink_convert_report *report) {
  if (report != nullptr) *report = orbilink_convert_report{};
}

}  // namespace

extern "C" int orbilink_convert_ubx(const char *rover_ubx, const char *base_rtcm3, int rover_format,
                                    const char *schedule, FILE *summary, orbilink_convert_report *report) {
  namespace rp = orbilink::replay;
  start(report);
  const double t0 = now_s();
  if (rover_ubx == nullptr || base_rtcm3 == nullptr || schedule == nullptr || (rover_format != 0 && rover_format != 1))
    return report_failure(report, ORBILINK_CONVERT_ERR_USAGE, schedule, "missing file name or rover format not 0 or 1");
  std::vector<uint8_t> rover, base;
  std::string why;
  if (!rp::read_input(rover_ubx, &rover, &why)) return report_failure(report, ORBILINK_CONVERT_ERR_READ, rover_ubx, why);
  if (!rp::read_input(base_rtcm3, &base, &why)) return report_failure(report, ORBILINK_CONVERT_ERR_READ, base_rtcm3, why);
  rp::Schedule s;
  rp::ConvertError err;
  // Any input other than the base or the output is taken as the rover, which also supplies the
  // ephemerides in this mode.
  if (!rp::convert_ubx_with_rtcm3_base(rover, base, rover_format, &s, &err))
    return report_failure(report, err.code, err.input == ORBILINK_CONVERT_INPUT_BASE ? base_rtcm3
                                            : err.input == ORBILINK_CONVERT_INPUT_OUTPUT ? schedule
                                                                                         : rover_ubx,
                          err.reason);
  return finish(s, schedule, summary, t0, report);
}

extern "C" int orbilink_convert_rinex(const char *base_obs, const char *rover_obs, const char *nav,
                                      const double base_xyz[3], int rover_format, const char *schedule,
                                      FILE *summary, orbilink_convert_report *report) {
  return orbilink_convert_rinex_at_rate(base_obs, rover_obs, nav, base_xyz, rover_format, 1, schedule, summary, report);
}

extern "C" int orbilink_convert_rinex_at_rate(const char *base_obs, const char *rover_obs, const char *nav,
                                              const double base_xyz[3], int rover_format, int rover_rate,
                                              const char *schedule, FILE *summary, orbilink_convert_report *report) {
  namespace rp = orbilink::replay;
  start(report);
  const double t0 = now_s();
  if (base_obs == nullptr || rover_obs == nullptr || nav == nullptr || base_xyz == nullptr || schedule == nullptr ||
      (rover_format != 0 && rover_format != 1) || rover_rate < 1 || rover_rate > 10)
    return report_failure(report, ORBILINK_CONVERT_ERR_USAGE, schedule,
                          "missing file name or coordinate, rover format not 0 or 1, or rover rate not 1 to 10");
  const char *names[3] = {base_obs, rover_obs, nav};
  FILE *fp[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    fp[k] = fopen(names[k], "rb");
    if (fp[k] == nullptr) {
      // Saved before the files opened so far are closed, since fclose may change errno and the
      // message would then give the wrong cause.
      const int e = errno;
      for (FILE *f : fp)
        if (f != nullptr) fclose(f);
      return report_failure(report, ORBILINK_CONVERT_ERR_READ, names[k], std::string("cannot open: ") + strerror(e));
    }
  }
  // Runs after all three files are open, so each exit from this loop can close the whole array
  // without testing for null.
  for (int k = 0; k < 3; ++k) {
    std::string why;
    if (rp::input_within_cap(fp[k], &why)) continue;
    for (FILE *f : fp) fclose(f);
    return report_failure(report, ORBILINK_CONVERT_ERR_READ, names[k], why);
  }
  rp::Schedule s;
  rp::ConvertError err;
  const bool ok = rp::convert_rinex(fp[0], fp[1], fp[2], base_xyz, rover_format, &s, &err, rover_rate);
  // The conversion copied all it needs into the schedule, so the inputs can be closed before its
  // result is looked at, on success and failure alike.
  for (FILE *f : fp) fclose(f);
  if (!ok)
    return report_failure(report, err.code, err.input == ORBILINK_CONVERT_INPUT_BASE    ? base_obs
                                            : err.input == ORBILINK_CONVERT_INPUT_NAV    ? nav
                                            : err.input == ORBILINK_CONVERT_INPUT_OUTPUT ? schedule
                                                                                         : rover_obs,
                          err.reason);
  return finish(s, schedule, summary, t0, report);
}
