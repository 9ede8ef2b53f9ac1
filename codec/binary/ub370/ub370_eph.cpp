// UB370 ephemerides (GPS, BeiDou, Galileo, GLONASS, BeiDou with a reference semi-major axis),
// ionosphere and UTC parameters, and the heading message. Body offsets; little-endian.
#include <math.h>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/rt17/rt17.h"
#include "codec/binary/ub370/ub370.hpp"
#include "codec/common/satellite.h"
#include "codec/object/object.h"
#include "codec/rinex/rinex.h"

namespace mqcodec::ub370 {
namespace {

using namespace mqcodec::novatel;

constexpr uint32_t kGpsBdsPrnOffset = 160, kGloPrnOffset = 37;
constexpr double kBdsGpsOffset = 14.0;  // s, GPS time minus BeiDou time
constexpr double kDay = 86400.0;
constexpr int kGloUtcBase = 10800;      // s, Moscow time minus UTC
constexpr int kGloIodeStep = 900;       // s, the GLONASS tb interval
constexpr double kGeoIgsoA = 42162200.0, kMeoA = 27906100.0;  // BeiDou-3 reference axes (m)
constexpr int kGpsKeplerRows = 16;      // toe .. OMEGA dot of the shared GPS body layout

// A time field carried as a double, truncated to the record's 32-bit seconds; a value the field
// cannot hold (not a number, negative, past 2^32 - 1) is 0, the record's "no time".
uint32_t seconds32(double v) { return v >= 0.0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0; }

uint32_t time32(mqcodec_time t) { return static_cast<uint32_t>(t.time); }
uint32_t gps_time32(int week, double sow) { return time32(mqcodec_gpst2time(week, sow)); }

mqcodec_eph *eph(LogCtx &c) { return static_cast<mqcodec_eph *>(nav_record(c.s)); }

// PRN field of an ephemeris: GPS and BeiDou ids above 160 and GLONASS ids above 37 count from
// there.
uint32_t prn_field(uint32_t v, uint32_t offset) { return v > offset ? v - offset : v; }

}  // namespace

int32_t eph_gps(LogCtx &c) {
  // The shared decoder reads the PRN from the body: it gets the counted-down value. The body
  // lies in the state's own frame buffer.
  uint8_t *prn = c.s->buff + (c.b - c.s->buff);
  put<uint32_t>(prn, prn_field(le<uint32_t>(c.b), kGpsBdsPrnOffset));
  return log_gps_eph(c, {false, false, false});
}

int32_t eph_bds(LogCtx &c) {
  mqcodec_eph *e = eph(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(prn_field(le<uint32_t>(b), kGpsBdsPrnOffset));
  if (mqcodec_satno(MQCODEC_SYS_CMP, prn) == 0) return MQCODEC_ERR_CONTENT;
  copy_fields(b, e, kGpsKepler, kGpsKeplerRows);  // A as received
  e->sys = MQCODEC_SYSID_CMP;
  e->prn = static_cast<uint16_t>(prn);
  e->health = static_cast<int16_t>(le<uint32_t>(b + 12));
  e->iode = static_cast<int32_t>(le<uint32_t>(b + 16));
  const int week = static_cast<int>(le<uint32_t>(b + 24));
  e->week = week;
  e->iodc = static_cast<int32_t>(le<uint32_t>(b + 160));
  const double toc = floor(le<double>(b + 164));
  e->tgd[0] = le<double>(b + 172);
  e->tgd[1] = le<double>(b + 180);
  e->af0 = le<double>(b + 188);
  e->af1 = le<double>(b + 196);
  e->af2 = le<double>(b + 204);
  e->ura_index = static_cast<int16_t>(mqcodec_uraindex(le<double>(b + 224)));
  e->toe = gps_time32(week, e->toe_sow) + static_cast<uint32_t>(kBdsGpsOffset);
  e->toc = gps_time32(week, toc) + static_cast<uint32_t>(kBdsGpsOffset);
  e->t_trans = time32(work(c.s).time) + static_cast<uint32_t>(kBdsGpsOffset);
  return c.kind;
}

int32_t eph_gal(LogCtx &c) {
  mqcodec_eph *e = eph(c);
  const uint8_t *b = c.b;
  const uint32_t prn = le<uint32_t>(b);
  if (prn > 38 || mqcodec_satno(MQCODEC_SYS_GAL, static_cast<int>(prn)) == 0) return MQCODEC_ERR_CONTENT;
  const uint32_t first = le<uint32_t>(b + 4), second = le<uint32_t>(b + 8);
  int week = 0;
  mqcodec_time2gpst(work(c.s).time, &week);
  copy_fields(b, e, kGalKepler, kGalKeplerN);
  e->sys = MQCODEC_SYSID_GAL;
  e->prn = static_cast<uint16_t>(prn);
  e->week = week;
  e->iode = static_cast<int32_t>(le<uint32_t>(b + 20));
  e->toe_sow = le<uint32_t>(b + 24);
  const double sqrt_a = le<double>(b + 28);
  e->a = sqrt_a * sqrt_a;
  e->l2_codes = first != 0 ? 1 : 0;
  if (first != 0 || second != 0) {
    const int set = first != 0 ? 148 : 176;
    e->af0 = le<double>(b + set + 4);
    e->af1 = le<double>(b + set + 12);
    e->af2 = le<double>(b + set + 20);
    e->health = static_cast<int16_t>(first != 0 ? b[13] : (b[12] != 0 && b[13] != 0 ? 1 : 0));
    e->toc = gps_time32(week, le<uint32_t>(b + set));
  }
  e->toe = gps_time32(week, e->toe_sow);
  e->t_trans = time32(work(c.s).time);
  return c.kind;
}

int32_t eph_glo(LogCtx &c) {
  auto *g = static_cast<mqcodec_geph *>(nav_record(c.s));
  const uint8_t *b = c.b;
  const int slot = static_cast<int>(prn_field(le<uint16_t>(b), kGloPrnOffset));
  const int sat = mqcodec_satno(MQCODEC_SYS_GLO, slot);
  if (sat == 0) return MQCODEC_ERR_CONTENT;
  g->channel = le<uint16_t>(b + 2) - 7;
  if (c.s->glo_capacity >= slot) c.s->glo_slots[slot - 1] = {sat, g->channel};
  const int week = le<uint16_t>(b + 6);
  const double tow = floor(le<uint32_t>(b + 8) * 0.001 + 0.5);
  // The field as a signed count of seconds; the sums below are formed in 64 bits so that no
  // value of it overflows them.
  const int64_t offset = static_cast<int32_t>(le<uint32_t>(b + 12));
  g->sys = MQCODEC_SYSID_GLO;
  g->prn = static_cast<uint16_t>(slot);
  g->health = static_cast<int32_t>(le<uint32_t>(b + 24));
  for (int i = 0; i < 3; ++i) {
    g->pos[i] = le<double>(b + 28 + 8 * i);
    g->vel[i] = le<double>(b + 52 + 8 * i);
    g->acc[i] = le<double>(b + 76 + 8 * i);
  }
  g->tau_n = le<double>(b + 100);
  g->delta_tau_n = le<double>(b + 108);
  g->gamma_n = le<double>(b + 116);
  g->age_days = static_cast<int32_t>(le<uint32_t>(b + 136));
  double tof = floor(tow / kDay) * kDay + le<uint32_t>(b + 124) - offset;
  if (tof < tow - kDay / 2) tof += kDay;
  else if (tof > tow + kDay / 2) tof -= kDay;
  g->toe = gps_time32(week, tow);
  g->t_frame = gps_time32(week, tof);
  g->iode = static_cast<int32_t>((static_cast<int64_t>(fmod(tow, kDay)) + offset) / kGloIodeStep);
  const int64_t utc = kGloUtcBase - offset;
  if (utc > 0 && utc <= INT32_MAX) g->utc_offset = static_cast<int32_t>(utc);
  return c.kind;
}

int32_t eph_bds_ref(LogCtx &c) {
  mqcodec_eph *e = eph(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(prn_field(b[0], kGpsBdsPrnOffset));
  if (mqcodec_satno(MQCODEC_SYS_CMP, prn) == 0) return MQCODEC_ERR_CONTENT;
  const int orbit = b[2] & 3;
  if (orbit == 0) return MQCODEC_ERR_CONTENT;
  e->sys = MQCODEC_SYSID_CMP;
  e->prn = static_cast<uint16_t>(prn);
  e->health = b[1];
  e->iode = le<uint16_t>(b + 3);
  e->iodc = le<uint16_t>(b + 5);
  const int week = le<uint16_t>(b + 7);
  e->week = week;
  e->toe_sow = le<double>(b + 9);
  e->a = (orbit == 3 ? kMeoA : kGeoIgsoA) + le<double>(b + 17);
  e->delta_n = le<double>(b + 33);
  e->m0 = le<double>(b + 49);
  double *dst[] = {&e->e, &e->omega, &e->cuc, &e->cus, &e->crc, &e->crs, &e->cic, &e->cis,
                   &e->i0, &e->idot, &e->omega0, &e->omega_dot};
  for (int i = 0; i < 12; ++i) *dst[i] = le<double>(b + 57 + 8 * i);
  e->toc = seconds32(le<double>(b + 153));
  for (int i = 0; i < 4; ++i) e->tgd[i] = le<double>(b + 161 + 8 * i);
  e->af0 = le<double>(b + 193);
  e->af1 = le<double>(b + 201);
  e->af2 = le<double>(b + 209);
  e->toe = gps_time32(week, e->toe_sow) + static_cast<uint32_t>(kBdsGpsOffset);
  e->t_trans = time32(work(c.s).time);
  return c.kind;
}

int32_t par_iono(LogCtx &c) {
  auto *n = static_cast<mqcodec_navpar *>(nav_record(c.s));
  for (int i = 0; i < 8; ++i) n->ion[i] = le<double>(c.b + 8 * i);
  return c.kind;
}

namespace {

void utc(LogCtx &c, int a0, int a1, int tot, int wnt, int leaps) {
  auto *n = static_cast<mqcodec_navpar *>(nav_record(c.s));
  n->a0 = le<double>(c.b + a0);
  n->a1 = le<double>(c.b + a1);
  n->tot = le<uint32_t>(c.b + tot);
  n->wnt = le<uint32_t>(c.b + wnt);
  n->leaps = le<int32_t>(c.b + leaps);
}

}  // namespace

int32_t par_utc19(LogCtx &c) {
  utc(c, 8, 16, 4, 0, 32);
  return c.kind;
}

int32_t par_utc20(LogCtx &c) {
  utc(c, 0, 8, 24, 20, 36);
  return c.kind;
}

int32_t heading(LogCtx &c) {
  const int32_t r = log_heading(c);
  // The receiver's byte 40 is not part of the record: bytes 36..39 and 41..43 are.
  auto *h = reinterpret_cast<mqcodec_novatel_heading *>(c.s->rec139);
  memcpy(h->tail + 4, c.b + 41, 3);
  h->tail[7] = 0;
  return r;
}

}  // namespace mqcodec::ub370
