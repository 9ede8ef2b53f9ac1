// Observation epochs written as kyvo messages (one per system, the last one closing the
// epoch), for the kyvo stream test and the reader benchmark; and a whole-file reader.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/common/satellite.h"
#include "codec_numbered.h"

namespace kyvo_test {

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(fp);
  return bytes;
}

class EpochWriter {
 public:
  EpochWriter() {
    for (int k = 0; k < MQCODEC_GLO_SLOTS; ++k) glo_[k] = {mqcodec_satno(MQCODEC_SYS_GLO, k + 1), 0};
  }
  // Decode callback of an RTCM object: every delivered epoch is written.
  static void on_rtcm(void *user, int32_t, int32_t kind, void *record, void *) {
    if (kind == MQCODEC_KIND_OBS && record != nullptr)
      static_cast<EpochWriter *>(user)->write(*static_cast<const nvxlib_gnss_obs *>(record));
  }
  // Writes the epoch; with drop_closing the closing message is left out (a lost message).
  // Returns the cells written.
  int write(const nvxlib_gnss_obs &obs, bool drop_closing = false) {
    mqcodec_rtcm_clone c = {};
    c.wbuff = wbuf_;
    c.glo_capacity = MQCODEC_GLO_SLOTS;
    memcpy(c.glo_slots, glo_, sizeof glo_);
    c.sat_tab64 = reinterpret_cast<uint8_t *>(offsets_.data());
    kyvo_test::CodecNumbered numbered(obs);
    c.obs = numbered.get();
    const int systems[] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL, MQCODEC_SYS_CMP};
    int last = -1, cells = 0;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < obs.nsat; ++i)
        if (obs.sat[i].sys == mqcodec_sysid(systems[k])) last = k;
    for (int k = 0; k <= last; ++k) {
      uint8_t frame[MQCODEC_FRAME_BYTES];
      const int n = orbilink::kyvo::generate(&c, orbilink::kyvo::msm_number(systems[k]), k < last ? 1 : 0, frame,
                                             MQCODEC_FRAME_BYTES - orbilink::kyvo::kMaxFrameBytes);
      if (n <= 0 || (drop_closing && k == last)) continue;
      out.insert(out.end(), frame, frame + n);
      for (int i = 0; i < obs.nsat; ++i) {
        if (obs.sat[i].sys != mqcodec_sysid(systems[k])) continue;
        for (int j = 0; j < MQCODEC_OBS_NSIG; ++j)
          cells += orbilink::kyvo::kyvo_msm_sigid(systems[k], obs.sat[i].sig[j].code, nullptr) != 0;
      }
    }
    return cells;
  }

  std::vector<uint8_t> out;

 private:
  uint8_t wbuf_[MQCODEC_FRAME_BYTES] = {};
  std::vector<double> offsets_ = std::vector<double>(size_t{MQCODEC_MAXSAT_ALL} * 8, 0.0);
  mqcodec_glo_slot glo_[MQCODEC_GLO_SLOTS];
};

}  // namespace kyvo_test
