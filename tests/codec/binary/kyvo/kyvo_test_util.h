// Helpers of the kyvo tests: a kyvo codec object that keeps every decode result, and frames
// made by the writer.
#pragma once

#include <string.h>

#include <math.h>

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/result_record.h"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/object/object.h"
#include "codec_numbered.h"

namespace kyvo_test {

struct Event {
  int32_t status;
  int32_t kind;
  ResultRecord result;  // copy of the record of kind 130
};

// A kyvo decoder object; every callback is kept in `events`.
class Decoder {
 public:
  Decoder() {
    const mqcodec_object_param param = {0, 'j', 1};
    obj_ = mqcodec_rtcm_object_new(&param);
  }
  ~Decoder() { mqcodec_rtcm_object_free(obj_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  mqcodec_object *object() { return obj_; }
  mqcodec_rtcmstruct *state() { return reinterpret_cast<mqcodec_rtcm_object *>(obj_)->states[0]; }

  void feed(const uint8_t *bytes, size_t n) { obj_->ops.decode(obj_, bytes, static_cast<int32_t>(n), this, on_event); }
  void feed(const std::vector<uint8_t> &bytes) { feed(bytes.data(), bytes.size()); }

  std::vector<int32_t> kinds() const {
    std::vector<int32_t> k;
    for (const Event &e : events) k.push_back(e.kind);
    return k;
  }

  std::vector<Event> events;
  // Called for each record before it is reset (observations, ephemerides).
  void (*on_record)(void *ctx, int32_t kind, const void *record) = nullptr;
  void *ctx = nullptr;

 private:
  static void on_event(void *user, int32_t status, int32_t kind, void *record, void *) {
    auto *self = static_cast<Decoder *>(user);
    Event e = {status, kind, {}};
    if (kind == 130 && record != nullptr) memcpy(&e.result, record, sizeof e.result);
    if (record != nullptr && self->on_record != nullptr) self->on_record(self->ctx, kind, record);
    self->events.push_back(e);
  }
  mqcodec_object *obj_ = nullptr;
};

// A 3042 frame of the given record, made by the writer.
inline std::vector<uint8_t> result_frame(const ResultRecord &rec) {
  uint8_t wbuf[MQCODEC_FRAME_BYTES] = {};
  ResultRecord copy = rec;
  mqcodec_rtcm_clone clone = {};
  clone.wbuff = wbuf;
  clone.result = reinterpret_cast<uint8_t *>(&copy);
  uint8_t out[orbilink::kyvo::kGenOutputBytes];
  const int n = mqcodec_gen_kyvo(&clone, 3042, 0, out);
  return std::vector<uint8_t>(out, out + (n > 0 ? n : 0));
}

// A frame of any message number with `body_bytes` body bytes of the given fill, built by hand
// (L = body_bytes + 2, which may exceed what the writer makes).
inline std::vector<uint8_t> raw_frame(int number, int body_bytes, uint8_t fill, int version = 1) {
  const int len = body_bytes + 2;
  std::vector<uint8_t> f(static_cast<size_t>(len + 9), fill);
  f[0] = 0x55;
  f[1] = 0x2A;
  f[2] = 0xD3;
  f[3] = static_cast<uint8_t>(len >> 8);
  f[4] = static_cast<uint8_t>(len);
  f[5] = static_cast<uint8_t>(version);
  f[6] = static_cast<uint8_t>(number >> 8);
  f[7] = static_cast<uint8_t>(number);
  const uint32_t crc = mqcodec_crc24q(f.data(), len + 6);
  f[len + 6] = static_cast<uint8_t>(crc >> 16);
  f[len + 7] = static_cast<uint8_t>(crc >> 8);
  f[len + 8] = static_cast<uint8_t>(crc);
  return f;
}

// Every scaled field of an RTCM 3 field table agrees in two records within half its resolution
// (the square-root field compared as square roots).
inline void expect_fields(std::span<const mqcodec::rtcm3::Field> fields, const void *a, const void *b,
                          const char *what) {
  using mqcodec::rtcm3::Slot;
  for (const mqcodec::rtcm3::Field &f : fields) {
    if (f.slot != Slot::F64 && f.slot != Slot::F64Sq) continue;
    double x, y;
    memcpy(&x, static_cast<const uint8_t *>(a) + f.at, sizeof x);
    memcpy(&y, static_cast<const uint8_t *>(b) + f.at, sizeof y);
    if (f.slot == Slot::F64Sq) {
      x = sqrt(x);
      y = sqrt(y);
    }
    EXPECT_NEAR(x, y, 0.5 * f.scale + 1e-15 * fabs(x)) << what << ": field at offset " << f.at;
  }
}

}  // namespace kyvo_test
