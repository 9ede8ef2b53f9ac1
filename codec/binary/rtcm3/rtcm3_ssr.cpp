// RTCM 3 SSR messages into the SSR array: one entry per codec satellite (entry = satellite
// number - 1), so every value of a satellite block, its IOD CRC included, lands in that
// satellite's entry and the messages of a multiple-message group add to the same array.
#include "codec/binary/rtcm3/rtcm3_ssr.hpp"

#include <span>

#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"

namespace mqcodec::rtcm3 {
namespace {

constexpr int kBody = 36;             // first bit after the message number
constexpr double kBdsToGps = 14.0;    // GPS time - BeiDou time (s)

// Update intervals of DF391 (RTCM 10403.3 table 3.5-85), seconds.
constexpr double kUpdateInterval[16] = {1,   2,   5,   10,  15,   30,   60,   120,
                                        240, 300, 600, 900, 1800, 3600, 7200, 10800};

// Satellite-block widths by system (RTCM 10403.3 DF068/DF384/DF252/DF249/DF488, DF071/DF392,
// DF391 SBAS IOD CRC DF376, BeiDou toe-based IOD CRC), the PRN of satellite id 0 and the first
// message number of the system's six SSR messages.
struct SsrSystem {
  int sys;
  int id_bits;
  int prn_offset;
  int iode_bits;
  int crc_bits;
  int nsat_bits;
  int first;
};
// QZSS satellite ids count from PRN 193: without the offset 192 no id names a QZSS satellite
// and every QZSS correction would be refused.
constexpr SsrSystem kSystems[] = {
    {MQCODEC_SYS_GPS, 6, 0, 8, 0, 6, 1057},   {MQCODEC_SYS_GLO, 5, 0, 8, 0, 6, 1063},
    {MQCODEC_SYS_GAL, 6, 0, 10, 0, 6, 1240},  {MQCODEC_SYS_QZS, 4, 192, 8, 0, 4, 1246},
    {MQCODEC_SYS_SBS, 6, 120, 9, 24, 6, 1252}, {MQCODEC_SYS_CMP, 6, 0, 10, 8, 6, 1258},
};

const SsrSystem *find_system(int sys) {
  for (const SsrSystem &s : kSystems)
    if (s.sys == sys) return &s;
  return nullptr;
}

#define MQ_S(f) offsetof(mqcodec_ssr, f)
// Orbit correction (DF365-DF370), clock (DF376-DF378), URA (DF389), high-rate clock (DF390).
constexpr Field kOrbit[] = {
    s(22, Slot::F64, MQ_S(deph) + 0 * sizeof(double), 1e-4), s(20, Slot::F64, MQ_S(deph) + 1 * sizeof(double), 4e-4),
    s(20, Slot::F64, MQ_S(deph) + 2 * sizeof(double), 4e-4), s(21, Slot::F64, MQ_S(ddeph) + 0 * sizeof(double), 1e-6),
    s(19, Slot::F64, MQ_S(ddeph) + 1 * sizeof(double), 4e-6), s(19, Slot::F64, MQ_S(ddeph) + 2 * sizeof(double), 4e-6),
};
constexpr Field kClock[] = {
    s(22, Slot::F64, MQ_S(dclk) + 0 * sizeof(double), 1e-4),
    s(21, Slot::F64, MQ_S(dclk) + 1 * sizeof(double), 1e-6),
    s(27, Slot::F64, MQ_S(dclk) + 2 * sizeof(double), 2e-8),
};
constexpr Field kUra[] = {u(6, Slot::I32, MQ_S(ura))};
constexpr Field kHrClock[] = {s(22, Slot::F64, MQ_S(hrclk), 1e-4)};
#undef MQ_S
static_assert(layout_bits(kOrbit) == 121 && layout_bits(kClock) == 70, "SSR orbit and clock blocks");

constexpr int kBiasCountBits = 5;
constexpr int kBiasBits = 5 + 14;   // signal indicator, code bias (0.01 m)

// What each of the six messages of a system carries.
struct SsrKind {
  bool datum;                        // header with the reference-datum bit
  bool eph_ids;                      // blocks carry IODE (and IOD CRC where the system has one)
  std::span<const Field> fields[2];  // fixed part of a block
  int times[2];                      // correction kinds whose epoch the message sets (-1 none)
};
const SsrKind kKinds[6] = {
    {true, true, {kOrbit, {}}, {MQCODEC_SSR_T_ORBIT, -1}},
    {false, false, {kClock, {}}, {MQCODEC_SSR_T_CLOCK, -1}},
    {false, false, {{}, {}}, {MQCODEC_SSR_T_CBIAS, -1}},
    {true, true, {kOrbit, kClock}, {MQCODEC_SSR_T_ORBIT, MQCODEC_SSR_T_CLOCK}},
    {false, false, {kUra, {}}, {MQCODEC_SSR_T_URA, -1}},
    {false, false, {kHrClock, {}}, {MQCODEC_SSR_T_HRCLOCK, -1}},
};

int read_head(mqcodec_rtcmstruct *st, int sys, bool datum, SsrHead *h) {
  const SsrSystem *ss = find_system(sys);
  if (ss == nullptr) return MQCODEC_ERR_LENGTH;
  const bool glo = sys == MQCODEC_SYS_GLO;
  const int time_bits = glo ? 17 : 20;
  const int end = kBody + time_bits + 4 + 1 + (datum ? 1 : 0) + 4 + 16 + 4 + ss->nsat_bits;
  const size_t n = static_cast<size_t>(st->len);
  if (!bits_inside(n, 0, end)) return MQCODEC_ERR_LENGTH;
  const uint8_t *b = st->buff;
  int pos = kBody;
  const double t = getbitu(b, n, pos, time_bits);
  pos += time_bits;
  if (glo) {
    rtcm3_set_glonass_time(st, t, -1);
  } else {
    rtcm3_set_week_time(st, t);
    if (sys == MQCODEC_SYS_CMP) st->dec_time = mqcodec_timeadd(st->dec_time, kBdsToGps);
  }
  h->udi = ssr_update_interval(static_cast<int>(getbitu(b, n, pos, 4)));
  h->sync = static_cast<int>(getbitu(b, n, pos + 4, 1));
  pos += 5;
  h->refd = datum ? static_cast<int>(getbitu(b, n, pos++, 1)) : 0;
  h->iod = static_cast<int>(getbitu(b, n, pos, 4));
  pos += 4 + 16 + 4;  // IOD SSR, provider id, solution id
  const int nsat = static_cast<int>(getbitu(b, n, pos, ss->nsat_bits));
  h->first_bit = pos + ss->nsat_bits;
  return nsat;
}

mqcodec_ssr *ssr_entry(mqcodec_rtcmstruct *st, int sat) {
  return reinterpret_cast<mqcodec_ssr *>(st->ssr) + (sat - 1);
}

// Marks the entry of sat as filled by this message's kinds.
void stamp(mqcodec_rtcmstruct *st, mqcodec_ssr *e, const SsrSystem &ss, int prn, const SsrHead &h, const SsrKind &k) {
  e->sys = static_cast<int16_t>(mqcodec_sysid(ss.sys));
  e->prn = static_cast<int16_t>(prn);
  for (int t : k.times) {
    if (t < 0) continue;
    e->t0[t] = st->dec_time;
    e->udi[t] = h.udi;
    e->iod[t] = h.iod;
  }
  e->update = 1;
}

// Code biases of one satellite from bit pos; returns the bit after them, or -1 when the
// message ends first (the biases read so far stay).
int read_biases(const mqcodec_rtcmstruct *st, int pos, mqcodec_ssr *e) {
  const size_t n = static_cast<size_t>(st->len);
  const int count = static_cast<int>(getbitu(st->buff, n, pos, kBiasCountBits));
  pos += kBiasCountBits;
  for (int j = 0; j < count; ++j) {
    if (!bits_inside(n, pos, kBiasBits)) return -1;
    const int ind = static_cast<int>(getbitu(st->buff, n, pos, 5));
    const double bias = getbits(st->buff, n, pos + 5, 14) * 0.01;
    if (e != nullptr && ind <= MQCODEC_SSR_MAX_INDICATOR) e->cbias[ind] = static_cast<float>(bias);
    pos += kBiasBits;
  }
  return pos;
}

int32_t decode_ssr(mqcodec_rtcmstruct *st, const SsrSystem &ss, int sub) {
  const SsrKind &k = kKinds[sub];
  SsrHead h{};
  const int nsat = k.datum ? rtcm3_read_ssr_head_datum(st, ss.sys, &h) : rtcm3_read_ssr_head(st, ss.sys, &h);
  if (nsat < 0) return MQCODEC_ERR_CONTENT;
  const size_t n = static_cast<size_t>(st->len);
  const int ids = ss.id_bits + (k.eph_ids ? ss.iode_bits + ss.crc_bits : 0);
  const int fixed = static_cast<int>(layout_bits(k.fields[0]) + layout_bits(k.fields[1]));
  const bool bias = sub == 2;
  int pos = h.first_bit;
  for (int i = 0; i < nsat; ++i) {
    if (!bits_inside(n, pos, ids + (bias ? kBiasCountBits : fixed))) break;
    const int prn = static_cast<int>(getbitu(st->buff, n, pos, ss.id_bits)) + ss.prn_offset;
    const int sat = mqcodec_satno(ss.sys, prn);
    mqcodec_ssr *e = sat != 0 ? ssr_entry(st, sat) : nullptr;
    if (e != nullptr && k.eph_ids) {
      e->iode = static_cast<int32_t>(getbitu(st->buff, n, pos + ss.id_bits, ss.iode_bits));
      e->iodcrc = ss.crc_bits > 0 ? static_cast<int32_t>(getbitu(st->buff, n, pos + ss.id_bits + ss.iode_bits, ss.crc_bits)) : 0;
      e->refd = h.refd;
    }
    pos += ids;
    if (bias) {
      pos = read_biases(st, pos, e);
    } else {
      for (std::span<const Field> f : k.fields) {
        if (e != nullptr) read_fields(st->buff, n, pos, f, e, nullptr);
        pos += static_cast<int>(layout_bits(f));
      }
    }
    if (e != nullptr) stamp(st, e, ss, prn, h, k);
    if (pos < 0) break;
  }
  return h.sync ? 0 : MQCODEC_KIND_SSR_ORBIT + sub;
}

}  // namespace

double ssr_update_interval(int index) { return index >= 0 && index < 16 ? kUpdateInterval[index] : 0.0; }

int rtcm3_read_ssr_head_datum(mqcodec_rtcmstruct *state, int sys, SsrHead *h) { return read_head(state, sys, true, h); }
int rtcm3_read_ssr_head(mqcodec_rtcmstruct *state, int sys, SsrHead *h) { return read_head(state, sys, false, h); }

int ssr_system(int type, int *sub) {
  for (const SsrSystem &s : kSystems) {
    if (type >= s.first && type < s.first + 6) {
      *sub = type - s.first;
      return s.sys;
    }
  }
  return 0;
}

bool rtcm3_ssr_decoded(int type) {
  int sub = 0;
  return ssr_system(type, &sub) != 0;
}

namespace {

// One SSR message of kind offset `sub` (orbit 0 .. high-rate clock 5) of system `sys`.
int32_t read_ssr(mqcodec_rtcmstruct *state, int sys, int sub) {
  const SsrSystem *ss = find_system(sys);
  if (ss == nullptr || state->ssr == nullptr) return 0;
  return decode_ssr(state, *ss, sub);
}

}  // namespace

int32_t rtcm3_read_ssr_orbit(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 0); }
int32_t rtcm3_read_ssr_clock(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 1); }
int32_t rtcm3_read_ssr_code_bias(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 2); }
int32_t rtcm3_read_ssr_orbit_clock(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 3); }
int32_t rtcm3_read_ssr_ura(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 4); }
int32_t rtcm3_read_ssr_hr_clock(mqcodec_rtcmstruct *state, int sys) { return read_ssr(state, sys, 5); }

int32_t rtcm3_decode_ssr(mqcodec_rtcmstruct *state, int type) {
  using Reader = int32_t (*)(mqcodec_rtcmstruct *, int);
  static constexpr Reader kReaders[6] = {rtcm3_read_ssr_orbit,       rtcm3_read_ssr_clock,
                                         rtcm3_read_ssr_code_bias,   rtcm3_read_ssr_orbit_clock,
                                         rtcm3_read_ssr_ura,         rtcm3_read_ssr_hr_clock};
  int sub = 0;
  const int sys = ssr_system(type, &sub);
  return sys != 0 ? kReaders[sub](state, sys) : 0;
}

}  // namespace mqcodec::rtcm3
