// RT17 satellite-data replies (packet type 0x55): GPS, BeiDou and Galileo ephemerides,
// GLONASS ephemeris, ionosphere and UTC parameters. Offsets are packet offsets; values are
// big-endian, doubles IEEE, angles in semicircles.
#include <math.h>

#include "codec/binary/rt17/rt17.h"
#include "codec/binary/rt17/rt17.hpp"
#include "codec/common/satellite.h"
#include "codec/common/time.h"

namespace mqcodec::rt17 {
namespace {

constexpr uint8_t kSubGps = 1, kSubIonUtc = 3, kSubGlo = 9, kSubGal = 11, kSubBds = 21;
// Shortest packets that hold every field a subtype reads (the Galileo reply's second group
// delay ends at byte 186).
constexpr int kMinGps = 182, kMinIonUtc = 129, kMinGlo = 147, kMinGal = 189, kMinBds = 182;
constexpr double kPiGps = 3.1415926535898;  // IS-GPS-200 value of pi
constexpr double kPi = 3.141592653589793;
constexpr double kHalfWeek = 302400.0, kWeekSec = 604800.0, kDaySec = 86400.0;
constexpr double kBdsGpsOffset = 14.0;  // BeiDou time runs 14 s behind GPS time
constexpr int kKindIonUtc = 119;

uint32_t gps_seconds(int week, double sow) {
  return static_cast<uint32_t>(mqcodec_gpst2time(week, sow).time);
}

// Kepler orbit: fifteen doubles from `at` (GPS and BeiDou 56, Galileo 19) in the order Crs,
// delta n, M0, Cuc, e, Cus, sqrt A, Cic, OMEGA0, Cis, i0, Crc, omega, OMEGA dot, IDOT; angles
// scaled by pi.
void kepler(mqcodec_eph &e, const uint8_t *p, int at, double pi) {
  double v[15];
  for (int i = 0; i < 15; ++i) v[i] = be64f(p + at + 8 * i);
  e.crs = v[0];
  e.delta_n = v[1] * pi;
  e.m0 = v[2] * pi;
  e.cuc = v[3] * pi;
  e.e = v[4];
  e.cus = v[5] * pi;
  e.a = v[6] * v[6];
  e.cic = v[7] * pi;
  e.omega0 = v[8] * pi;
  e.cis = v[9] * pi;
  e.i0 = v[10] * pi;
  e.crc = v[11];
  e.omega = v[12] * pi;
  e.omega_dot = v[13] * pi;
  e.idot = v[14] * pi;
}

// Clock and issue fields shared by the GPS and BeiDou layouts.
void clock_gps_layout(mqcodec_eph &e, const uint8_t *p) {
  e.iodc = static_cast<int32_t>(be16(p + 8));
  e.iode = p[11];
  e.tgd[0] = be64f(p + 24);
  e.af2 = be64f(p + 32);
  e.af1 = be64f(p + 40);
  e.af0 = be64f(p + 48);
}

// Week handover between the transmission time and toe; *tow and *week adjusted together.
void handover(double toe, double *tow, int *week) {
  if (toe < *tow - kHalfWeek) {
    ++*week;
    *tow -= kWeekSec;
  } else if (toe > *tow + kHalfWeek) {
    --*week;
    *tow += kWeekSec;
  }
}

void decode_gps(mqcodec_eph &e, const uint8_t *p) {
  const int week = static_cast<int>(be16(p + 6));
  const double ttr = be32(p + 12), toc = be32(p + 16), toe = be32(p + 20);
  clock_gps_layout(e, p);
  kepler(e, p, 56, kPiGps);
  const uint32_t flags = be32(p + 176);
  e.l2p_flag = static_cast<int16_t>(flags & 1u);
  e.l2_codes = static_cast<int16_t>(flags >> 1 & 3u);
  e.health = static_cast<int16_t>(flags >> 4 & 0x3Fu);
  e.fit_hours = (flags & 0x400u) ? 0.0 : 4.0;
  e.ura_index = static_cast<int16_t>(flags >> 11 & 0xFu);
  e.sys = MQCODEC_SYSID_GPS;
  e.week = week;
  e.toe_sow = toe;
  e.toe = gps_seconds(week, toe);
  e.toc = gps_seconds(week, toc);
  e.t_trans = gps_seconds(week, ttr);
}

void decode_bds(mqcodec_eph &e, const uint8_t *p, int leapsec) {
  int week = mqcodec_adjgpsweek(static_cast<int>(be16(p + 6)), leapsec);
  const double toc = be32(p + 16), toe = be32(p + 20);
  double tow = be32(p + 12) - kBdsGpsOffset;
  clock_gps_layout(e, p);
  kepler(e, p, 56, kPi);
  const uint32_t flags = be16(p + 178);
  e.l2p_flag = static_cast<int16_t>(flags & 1u);
  e.health = static_cast<int16_t>(flags & 0x3F0u);  // in place: non-zero still means unhealthy
  e.fit_hours = static_cast<double>(flags & 0x400u);
  handover(toe, &tow, &week);
  e.sys = MQCODEC_SYSID_CMP;
  e.week = week;
  e.toe = gps_seconds(week, toe);
  e.toe_sow = toe - kBdsGpsOffset;
  e.toc = gps_seconds(week, toc);
  e.t_trans = gps_seconds(week, tow);
}

void decode_gal(mqcodec_eph &e, const uint8_t *p, int leapsec) {
  e.l2_codes = p[6] == 0 ? 1 : 2;
  int week = mqcodec_adjgpsweek(static_cast<int>(be16(p + 7)), leapsec);
  double tow = be32(p + 9);
  e.iode = e.iodc = static_cast<int32_t>(be16(p + 13));
  const double toe = be32(p + 15);
  kepler(e, p, 19, kPiGps);
  e.ura_index = p[139];
  e.health = static_cast<int16_t>(be16(p + 140));
  const double toc = be32(p + 142);
  e.af0 = be64f(p + 146);
  e.af1 = be64f(p + 154);
  e.af2 = be64f(p + 162);
  e.tgd[0] = be64f(p + 170);
  e.tgd[1] = be64f(p + 179);
  handover(toe, &tow, &week);
  e.sys = MQCODEC_SYSID_GAL;
  e.week = week;
  e.toe_sow = toe;
  e.toe = gps_seconds(week, toe);
  e.toc = gps_seconds(week, toc);
  e.t_trans = gps_seconds(week, tow);
}

void decode_glo(mqcodec_geph &g, const uint8_t *p) {
  const int week = static_cast<int>(be16(p + 6));
  const double sow = be32(p + 8);
  g.iode = p[20];
  const int offset = p[21];
  g.utc_offset = offset;
  const double sod = be32(p + 23);
  g.age_days = p[27];
  g.channel = p[29] > 100 ? p[29] - 256 : p[29];
  g.health = p[30];
  for (int i = 0; i < 3; ++i) {
    g.pos[i] = be64f(p + 33 + 24 * i);
    g.vel[i] = be64f(p + 41 + 24 * i);
    g.acc[i] = be64f(p + 49 + 24 * i);
  }
  g.tau_n = be64f(p + 113);
  g.gamma_n = be64f(p + 121);
  double tof = floor(sow / kDaySec) * kDaySec + sod - offset;
  if (tof < sow - kDaySec / 2) tof += kDaySec;
  else if (tof > sow + kDaySec / 2) tof -= kDaySec;
  g.sys = MQCODEC_SYSID_GLO;
  g.prn = p[5];
  g.toe = gps_seconds(week, sow);
  g.t_frame = gps_seconds(week, tof);
}

void decode_ion_utc(mqcodec_rawstruct *s, mqcodec_navpar &n, const uint8_t *p) {
  PageState &ps = page_state(s);
  if (ps.week == 0) {
    int week = 0;
    mqcodec_time2gpst(work(s).time, &week);
    if (work(s).time.time == 0)
      mqcodec_time2gpst(mqcodec_utc2gpst(mqcodec_timeget0(), s->leapsec), &week);
    ps.week = week;
  }
  for (int i = 0; i < 8; ++i) n.ion[i] = be64f(p + 6 + 8 * i);
  n.a0 = be64f(p + 70);
  n.a1 = be64f(p + 78);
  n.tot = be64f(p + 86);
  n.wnt = ps.week;
  // Whole leap seconds; a value no receiver sends (non-finite or beyond +-1000 s) reads as 0.
  const double leaps = be64f(p + 94);
  n.leaps = isfinite(leaps) && fabs(leaps) < 1000.0 ? trunc(leaps) : 0.0;
}

struct Reply {
  uint8_t subtype;
  int min_len;
  int32_t kind;
  int sys;  // MQCODEC_SYS_* of the satellite byte, NONE for no satellite
};
constexpr Reply kReplies[] = {
    {kSubGps, kMinGps, MQCODEC_KIND_EPH_GPS, MQCODEC_SYS_GPS},
    {kSubIonUtc, kMinIonUtc, kKindIonUtc, MQCODEC_SYS_NONE},
    {kSubGlo, kMinGlo, MQCODEC_KIND_EPH_GLO, MQCODEC_SYS_GLO},
    {kSubGal, kMinGal, MQCODEC_KIND_EPH_GAL, MQCODEC_SYS_GAL},
    {kSubBds, kMinBds, MQCODEC_KIND_EPH_BDS, MQCODEC_SYS_CMP},
};

}  // namespace

int32_t decode_reply(mqcodec_rawstruct *s, const uint8_t *p, int len) {
  if (len < kFraming + 2) return MQCODEC_MORE;  // no subtype and satellite bytes
  const Reply *r = nullptr;
  for (const Reply &x : kReplies)
    if (x.subtype == p[4]) r = &x;
  if (r == nullptr) return MQCODEC_MORE;
  if (len < r->min_len) return MQCODEC_ERR_LENGTH;
  if (r->sys != MQCODEC_SYS_NONE && mqcodec_satno(r->sys, p[5]) == 0) return MQCODEC_ERR_CONTENT;
  if (mqcodec_raw_dynamic_malloc(s, r->kind) != 0) {
    mqcodec_raw_memory_free(s, r->kind);
    return MQCODEC_ERR_ALLOC;
  }
  void *rec = mqcodec_raw_record(s, r->kind);
  memset(rec, 0, MQCODEC_NAVREC_BYTES);
  if (r->kind == kKindIonUtc) {
    decode_ion_utc(s, *static_cast<mqcodec_navpar *>(rec), p);
  } else if (r->kind == MQCODEC_KIND_EPH_GLO) {
    decode_glo(*static_cast<mqcodec_geph *>(rec), p);
  } else {
    mqcodec_eph &e = *static_cast<mqcodec_eph *>(rec);
    if (r->kind == MQCODEC_KIND_EPH_GPS) decode_gps(e, p);
    else if (r->kind == MQCODEC_KIND_EPH_BDS) decode_bds(e, p, s->leapsec);
    else decode_gal(e, p, s->leapsec);
    e.prn = p[5];
  }
  return r->kind;
}

}  // namespace mqcodec::rt17
