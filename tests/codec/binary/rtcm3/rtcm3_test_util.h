// Helpers of the RTCM 3 reader tests: a frame builder, capture and peer-decode loaders, and a
// decoder harness over an RTCM codec object that copies every delivered record.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/common/bits.h"
#include "codec/object/object.h"
#include "codec/common/time.h"

namespace rtcm3_test {

// Builds one frame: message bits from bit 24, then header and CRC-24Q on finish().
class FrameBuilder {
 public:
  FrameBuilder() : buf_(1100, 0) {}
  FrameBuilder &u(uint64_t v, int len) {
    if (len > 32) {
      mqcodec_setbitu(buf_.data(), pos_, len - 32, static_cast<uint32_t>(v >> 32));
      mqcodec_setbitu(buf_.data(), pos_ + len - 32, 32, static_cast<uint32_t>(v));
    } else {
      mqcodec_setbitu(buf_.data(), pos_, len, static_cast<uint32_t>(v));
    }
    pos_ += len;
    return *this;
  }
  FrameBuilder &s(int64_t v, int len) { return u(static_cast<uint64_t>(v) & (len >= 64 ? ~0ull : ((1ull << len) - 1)), len); }
  int pos() const { return pos_; }
  // Continues after bits written directly into data().
  FrameBuilder &seek(int pos) {
    pos_ = pos;
    return *this;
  }
  uint8_t *data() { return buf_.data(); }
  // Message bytes = ceil((pos - 24) / 8) unless a larger count is given.
  std::vector<uint8_t> finish(int msg_bytes = -1) {
    if (msg_bytes < 0) msg_bytes = (pos_ - 24 + 7) / 8;
    buf_[0] = 0xD3;
    buf_[1] = static_cast<uint8_t>((msg_bytes >> 8) & 3);
    buf_[2] = static_cast<uint8_t>(msg_bytes & 0xFF);
    const int n = msg_bytes + 3;
    const uint32_t crc = mqcodec_crc24q(buf_.data(), n);
    mqcodec_setbitu(buf_.data(), n * 8, 24, crc);
    return std::vector<uint8_t>(buf_.begin(), buf_.begin() + n + 3);
  }

 private:
  std::vector<uint8_t> buf_;
  int pos_ = 24;
};

// One MSM cell: satellite and signal index, fine values in milliseconds, lock, half, CNR.
struct Cell {
  int sat_index, sig_index;
  double pr_ms, ph_ms;
  int lock, half, cnr;
};

// MSM4 of a system: satellites with rough ranges (whole ms, fraction), signals, cells.
inline std::vector<uint8_t> msm4(int type, uint32_t epoch, int sync, const std::vector<int> &sats,
                          const std::vector<double> &rough_ms, const std::vector<int> &sigs, const std::vector<Cell> &cells,
                          int staid = 1) {
  FrameBuilder b;
  b.u(type, 12).u(staid, 12).u(epoch, 30).u(sync, 1).u(0, 3).u(0, 7).u(0, 2).u(0, 2).u(0, 1).u(0, 3);
  uint64_t satmask = 0;
  for (int s : sats) satmask |= 1ull << (64 - s);
  b.u(satmask, 64);
  uint32_t sigmask = 0;
  for (int s : sigs) sigmask |= 1u << (32 - s);
  b.u(sigmask, 32);
  for (size_t i = 0; i < sats.size(); ++i) {
    for (size_t j = 0; j < sigs.size(); ++j) {
      bool present = false;
      for (const Cell &c : cells) present |= c.sat_index == static_cast<int>(i) && c.sig_index == static_cast<int>(j);
      b.u(present, 1);
    }
  }
  for (double r : rough_ms) b.u(static_cast<uint32_t>(floor(r)), 8);
  for (double r : rough_ms) b.u(static_cast<uint32_t>((r - floor(r)) * 1024.0), 10);
  for (const Cell &c : cells) b.s(llround(c.pr_ms * (1 << 24)), 15);
  for (const Cell &c : cells) b.s(llround(c.ph_ms * (1 << 29)), 22);
  for (const Cell &c : cells) b.u(c.lock, 4);
  for (const Cell &c : cells) b.u(c.half, 1);
  for (const Cell &c : cells) b.u(c.cnr, 6);
  return b.finish();
}

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string data_path(const std::string &name) {
  return std::string(ORBILINK_TEST_DATA_DIR) + "/rtcm3/" + name;
}

// Number of leading bytes that are '#' comment lines.
inline size_t comment_bytes(const std::vector<uint8_t> &d) {
  size_t i = 0;
  while (i < d.size() && d[i] == '#') {
    while (i < d.size() && d[i] != '\n') ++i;
    if (i < d.size()) ++i;
  }
  return i;
}

// One message of a peer decode: its byte offset, type and named fields.
struct PeerMsg {
  size_t offset = 0;
  int type = 0;
  std::map<std::string, std::string> f;
  bool has(const std::string &k) const { return f.count(k) != 0; }
  double num(const std::string &k) const {
    auto it = f.find(k);
    return it == f.end() ? NAN : strtod(it->second.c_str(), nullptr);
  }
  std::string str(const std::string &k) const {
    auto it = f.find(k);
    return it == f.end() ? std::string() : it->second;
  }
};

// Reads "<offset>\t<RTCM(type, K=V, ...)>" lines (other lines are skipped).
inline std::vector<PeerMsg> read_peer(const std::string &path) {
  std::vector<PeerMsg> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const size_t open = line.find("<RTCM(", tab);
    if (open == std::string::npos) continue;
    PeerMsg m;
    m.offset = std::stoul(line.substr(0, tab));
    std::string body = line.substr(open + 6);
    if (body.size() >= 2) body.resize(body.size() - 2);  // ")>"
    std::stringstream ss(body);
    std::string item;
    bool first = true;
    while (std::getline(ss, item, ',')) {
      while (!item.empty() && item[0] == ' ') item.erase(0, 1);
      if (first) {
        m.type = atoi(item.c_str());
        first = false;
        continue;
      }
      const size_t eq = item.find('=');
      if (eq != std::string::npos) m.f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Copies of delivered records.
struct SatCopy {
  gnss_obs_per_sat sat;
  gnss_obs_per_sig sig[MQCODEC_OBS_NSIG];
};
struct ObsCopy {
  mqcodec_time time{};
  std::vector<SatCopy> sats;
  const SatCopy *find(int sys, int prn) const {
    for (const SatCopy &s : sats) {
      if (s.sat.sys == sys && s.sat.prn == prn) return &s;
    }
    return nullptr;
  }
};
inline ObsCopy copy_obs(const nvxlib_gnss_obs *o) {
  ObsCopy c;
  c.time = o->time;
  for (int i = 0; i < o->nsat; ++i) {
    SatCopy s{};
    s.sat = o->sat[i];
    if (o->sat[i].sig != nullptr) memcpy(s.sig, o->sat[i].sig, sizeof s.sig);
    s.sat.sig = nullptr;
    c.sats.push_back(s);
  }
  return c;
}

struct StaCopy {
  mqcodec_sta sta;
  std::string descriptor, serial;
};

struct Event {
  int kind = 0;
  ObsCopy obs;
  mqcodec_eph eph{};
  mqcodec_geph geph{};
  StaCopy sta{};
  std::vector<uint8_t> blob;  // copy of a correction, solution or integrity record
};

// Bytes of the record a correction, solution or integrity kind delivers; 0 for other kinds.
inline size_t record_bytes(int kind) {
  if (kind >= MQCODEC_KIND_SSR_ORBIT && kind <= MQCODEC_KIND_SSR_LAST) return MQCODEC_MAXSAT_ALL * MQCODEC_SSR_ENTRY_BYTES;
  switch (kind) {
    case MQCODEC_KIND_IONO: case MQCODEC_KIND_OWN_VALUE: return 4080;
    case MQCODEC_KIND_BIAS: return 3360;
    case MQCODEC_KIND_OWN1370: case MQCODEC_KIND_OWN_BLOCK: return 23888;
    case MQCODEC_KIND_SOLUTION: return MQCODEC_RESULT_BYTES;
    default: return 0;
  }
}

// An RTCM codec object (format 1 unless given) whose callback copies every result.
class Decoder {
 public:
  // maxsat 0: the object's default satellite room.
  explicit Decoder(int32_t format = 1, uint8_t maxsat = 0) {
    mqcodec_object_param p{maxsat, -1, 1};
    obj_ = mqcodec_get_rtcm_allocator()->new_(maxsat != 0 ? &p : nullptr);
    if (format != 1) mqcodec_rtcm_object_setopt(obj_, MQCODEC_OPT_RTCM_FORMAT, &format, nullptr, nullptr);
  }
  ~Decoder() { mqcodec_get_rtcm_allocator()->free(obj_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  void set_time(mqcodec_time t) { mqcodec_rtcm_object_setopt(obj_, MQCODEC_OPT_TIME, &t, nullptr, nullptr); }
  void feed(const uint8_t *p, size_t n) { obj_->ops.decode(obj_, p, static_cast<int32_t>(n), this, &Decoder::callback); }
  void feed(const std::vector<uint8_t> &v) { feed(v.data(), v.size()); }
  // A whole capture after its leading '#' comment lines.
  void feed_capture(const std::vector<uint8_t> &v) {
    const size_t skip = comment_bytes(v);
    feed(v.data() + skip, v.size() - skip);
  }
  // Feeds the frame that starts at offset of a capture (length from its header).
  void feed_frame(const std::vector<uint8_t> &d, size_t offset) {
    if (offset + 3 > d.size()) return;
    const size_t len = ((d[offset + 1] & 3u) << 8 | d[offset + 2]) + 6;
    feed(d.data() + offset, std::min(len, d.size() - offset));
  }
  mqcodec_rtcmstruct *state() { return reinterpret_cast<mqcodec_rtcm_object *>(obj_)->states[0]; }
  mqcodec_object *object() { return obj_; }
  // The epoch that holds the latest frame's cells: the state's record while it gathers an
  // epoch, else (the frame closed its epoch) the last delivery of the frame. A frame that
  // supersedes an unfinished epoch delivers that one first and then opens its own.
  ObsCopy current_obs(size_t events_before) {
    if (state() && state()->obs && state()->obs->nsat > 0) return copy_obs(state()->obs);
    for (size_t i = events.size(); i > events_before; --i) {
      if (events[i - 1].kind == MQCODEC_KIND_OBS) return events[i - 1].obs;
    }
    return ObsCopy{};
  }
  int count(int kind) const {
    int n = 0;
    for (const Event &e : events) n += e.kind == kind;
    return n;
  }

  std::vector<Event> events;

 private:
  static void callback(void *user, int32_t, int32_t kind, void *record, void *) {
    Decoder *d = static_cast<Decoder *>(user);
    Event e;
    e.kind = kind;
    if (record != nullptr) {
      if (kind == MQCODEC_KIND_OBS) e.obs = copy_obs(static_cast<nvxlib_gnss_obs *>(record));
      if (kind == MQCODEC_KIND_EPH_GPS || kind == MQCODEC_KIND_EPH_QZS || kind == MQCODEC_KIND_EPH_GAL ||
          kind == MQCODEC_KIND_EPH_BDS)
        e.eph = *static_cast<mqcodec_eph *>(record);
      if (kind == MQCODEC_KIND_EPH_GLO) e.geph = *static_cast<mqcodec_geph *>(record);
      if (kind == MQCODEC_KIND_STATION) {
        const mqcodec_sta *s = static_cast<mqcodec_sta *>(record);
        e.sta.sta = *s;
        if (s->ant_descriptor) e.sta.descriptor = s->ant_descriptor;
        if (s->ant_serial) e.sta.serial = s->ant_serial;
      }
      if (const size_t n = record_bytes(kind)) {
        const uint8_t *p = static_cast<const uint8_t *>(record);
        e.blob.assign(p, p + n);
      }
      if (kind == MQCODEC_KIND_VRS_INTEGRITY) {
        const auto *v = static_cast<const mqcodec_vrs_integrity *>(record);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(v);
        e.blob.assign(p, p + sizeof *v);
        const uint8_t *items = reinterpret_cast<const uint8_t *>(v->items);
        e.blob.insert(e.blob.end(), items, items + sizeof(mqcodec_vrs_item) * MQCODEC_VRS_ITEMS);
      }
    }
    d->events.push_back(std::move(e));
  }
  mqcodec_object *obj_;
};

// Fixed clock for the week resolution of ephemerides.
inline mqcodec_time &fixed_clock() {
  static mqcodec_time t{};
  return t;
}
inline mqcodec_time fixed_clock_fn() { return fixed_clock(); }
struct ClockGuard {
  explicit ClockGuard(double y, double m, double d) {
    const double ep[6] = {y, m, d, 12, 0, 0};
    fixed_clock() = mqcodec_epoch2time(ep);
    mqcodec_replace_timeget(&fixed_clock_fn);
  }
  ~ClockGuard() { mqcodec_replace_timeget(nullptr); }
};

}  // namespace rtcm3_test
