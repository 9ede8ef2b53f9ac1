// Inputs of the real-data replays shared by the positioning and differencing tests: codec
// epochs with their own signal storage, the u-blox captures' observation epochs through the
// project's UBX reader, and GPS ephemerides from their RXM-SFRBX subframes.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "tools/replay/ubx_sfrbx.hpp"

namespace replay_inputs {

// One codec epoch with its own signal storage.
struct RawEpoch {
  mqcodec_time time{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::vector<gnss_obs_per_sig>> sigs;
  void add(const gnss_obs_per_sat &head, const gnss_obs_per_sig *sig, int nsig) {
    sats.push_back(head);
    sigs.emplace_back(sig, sig + nsig);
  }
  nvxlib_gnss_obs view() {
    for (size_t i = 0; i < sats.size(); ++i) sats[i].sig = sigs[i].data();
    nvxlib_gnss_obs e{};
    e.time = time;
    e.nsat = static_cast<uint16_t>(sats.size());
    e.sat = sats.data();
    return e;
  }
};

// The decompressed bytes of a .gz file (empty when it cannot be read).
inline std::vector<uint8_t> gunzip(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *in = popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (!in) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(in);
  return out;
}

// Observation epochs the UBX reader delivers from a capture fed in 4096-byte chunks.
inline std::vector<RawEpoch> ubx_epochs(const std::vector<uint8_t> &ubx) {
  struct Sink {
    std::vector<RawEpoch> epochs;
    static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
      if (status != 0 || kind != 101 || !record) return;
      const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
      RawEpoch r;
      r.time = o->time;
      for (int i = 0; i < o->nsat; ++i) r.add(o->sat[i], o->sat[i].sig, MQCODEC_OBS_NSIG);
      static_cast<Sink *>(user)->epochs.push_back(r);
    }
  } sink;
  mqcodec_object_param prm{0, ']', 1};
  mqcodec_object *obj = mqcodec_get_raw_allocator()->new_(&prm);
  if (obj == nullptr) return {};
  for (size_t i = 0; i < ubx.size(); i += 4096) {
    const size_t n = ubx.size() - i < 4096 ? ubx.size() - i : 4096;
    obj->ops.decode(obj, ubx.data() + i, static_cast<int32_t>(n), &sink, Sink::cb);
  }
  mqcodec_get_raw_allocator()->free(obj);
  return sink.epochs;
}

// GPS LNAV ephemerides of the RXM-SFRBX messages (the replay converter's subframe gatherer:
// subframes 1, 2, 3 of one frame in order). iono (8 values, may be null) receives the last
// broadcast ionosphere set of subframe 4.
inline std::vector<mqcodec_eph> sfrbx_ephemerides(const std::vector<uint8_t> &b, double *iono = nullptr) {
  std::vector<mqcodec_eph> out;
  orbilink::replay::SfrbxGps gps;
  for (const orbilink::replay::SfrbxFrame &f : orbilink::replay::sfrbx_frames(b)) {
    mqcodec_eph eph{};
    if (gps.add(f, b, &eph, iono)) out.push_back(eph);
  }
  return out;
}

}  // namespace replay_inputs
