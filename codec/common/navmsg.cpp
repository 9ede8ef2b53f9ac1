// GPS LNAV subframes (IS-GPS-200 20.3.3), GLONASS navigation strings (GLONASS ICD 5.1,
// section 4.4), carrier wavelengths, range, azimuth/elevation and geoid height.
#include "codec/common/navmsg.h"

#include <math.h>
#include <string.h>

#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/common/bits.h"
#include "codec/common/coords.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"

// Carrier frequencies (MHz): IS-GPS-200/705, IS-QZSS, Galileo OS SIS ICD, BeiDou ICDs.
const double lam_carr[MQCODEC_NFREQ] = {
    MQCODEC_CLIGHT / 1575.42e6, MQCODEC_CLIGHT / 1227.60e6, MQCODEC_CLIGHT / 1176.45e6,
    MQCODEC_CLIGHT / 1278.75e6, MQCODEC_CLIGHT / 1207.14e6, MQCODEC_CLIGHT / 1191.795e6};
// The index order belongs to this table: 1575.42 MHz is index 3 here but index 0 in lam_carr. A
// frequency index therefore means nothing without its constellation.
const double lam_carr_bds[MQCODEC_NFREQ] = {
    MQCODEC_CLIGHT / 1561.098e6, MQCODEC_CLIGHT / 1207.14e6, MQCODEC_CLIGHT / 1268.52e6,
    MQCODEC_CLIGHT / 1575.42e6,  MQCODEC_CLIGHT / 1176.45e6, MQCODEC_CLIGHT / 1191.795e6};
// This table has its own length, MQCODEC_NFREQ_GAL, which mqcodec_satwavelen checks instead of
// MQCODEC_NFREQ.
const double lam_carr_gal[MQCODEC_NFREQ_GAL] = {
    MQCODEC_CLIGHT / 1575.42e6, MQCODEC_CLIGHT / 1176.45e6, MQCODEC_CLIGHT / 1207.14e6,
    MQCODEC_CLIGHT / 1191.795e6, MQCODEC_CLIGHT / 1278.75e6};

namespace {

constexpr double kPi = 3.1415926535898;  // the value IS-GPS-200 fixes for semicircles
constexpr double kEarthRadius = 6378137.0;
constexpr double kOmegaEarth = 7.2921151467e-5;  // WGS84 Earth rotation rate (rad/s)
// Size passed to the bounded readers. Subframes are expected with parity removed, 24 data bits per
// word, so word n starts at bit 24 * (n - 1); word 3 starts at bit 48.
constexpr size_t kSub = MQCODEC_SUBFRAME_BYTES;

// GLONASS FDMA carriers: base frequency and channel step (Hz) of G1, G2, G3.
constexpr double kGloBase[MQCODEC_NFREQ_GLO] = {1602e6, 1246e6, 1202.025e6};
// The zero step gives G3 the same carrier for all channels.
constexpr double kGloStep[MQCODEC_NFREQ_GLO] = {0.5625e6, 0.4375e6, 0.0};

// An exact power of two, so scaling a field adds no rounding.
constexpr double p2(int n) { return ldexp(1.0, n); }

uint32_t u(const uint8_t *b, int pos, int len) { return mqcodec::getbitu(b, kSub, pos, len); }
int32_t s(const uint8_t *b, int pos, int len) { return mqcodec::getbits(b, kSub, pos, len); }

// Round trip through single precision, as the almanac's broadcast resolution warrants.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Leaves t_trans and toc as seconds of week; subframe3 later turns them into full times. An
// ephemeris must therefore pass through subframes 1 and 2 before 3.
void subframe1(const uint8_t *b, mqcodec_eph *eph, const int *leaps) {
  eph->t_trans = u(b, 24, 17) * 6;
  eph->toc = u(b, 176, 16) * 16;
  eph->l2_codes = static_cast<int16_t>(u(b, 58, 2));
  eph->ura_index = static_cast<int16_t>(u(b, 60, 4));
  eph->health = static_cast<int16_t>(u(b, 64, 6));
  // The ten bits are sent in two places: two high bits in word 3 and eight low bits in word 8.
  // High 1 and low 0x2C give 0x12C. subframe3 compares the low eight with the IODE.
  eph->iodc = static_cast<int32_t>((u(b, 70, 2) << 8) | u(b, 168, 8));
  eph->l2p_flag = static_cast<int16_t>(u(b, 72, 1));
  eph->tgd[0] = s(b, 160, 8) * p2(-31);
  eph->af2 = s(b, 192, 8) * p2(-55);
  eph->af1 = s(b, 200, 16) * p2(-43);
  eph->af0 = s(b, 216, 22) * p2(-31);
  // The 10-bit week against the codec clock (an absent or zero leap count selects the table).
  int now = 0;
  mqcodec_time2gpst(mqcodec_utc2gpst(mqcodec_timeget(), leaps != nullptr ? *leaps : 0), &now);
  // Ten bits repeat after 1024 weeks, so the broadcast value alone cannot tell the era; the
  // current week has to come from the clock.
  eph->week = mqcodec::adjgpsweek_at(static_cast<int>(u(b, 48, 10)), now);
}

void subframe2(const uint8_t *b, mqcodec_eph *eph) {
  eph->iode = static_cast<int32_t>(u(b, 48, 8));
  eph->crs = s(b, 56, 16) * p2(-5);
  // Angles are broadcast in semicircles, and kPi turns them into radians here and in the fields
  // below.
  eph->delta_n = s(b, 72, 16) * p2(-43) * kPi;
  eph->m0 = s(b, 88, 32) * p2(-31) * kPi;
  eph->cuc = s(b, 120, 16) * p2(-29);
  eph->e = u(b, 136, 32) * p2(-33);
  eph->cus = s(b, 168, 16) * p2(-29);
  const double sqrt_a = u(b, 184, 32) * p2(-19);
  // The message carries the square root of the semi-major axis, so it is squared to get metres.
  eph->a = sqrt_a * sqrt_a;
  eph->toe_sow = u(b, 216, 16) * 16.0;
  // Provisional seconds of week. toe_sow keeps the same value for good, and subframe3 works from
  // it.
  eph->toe = static_cast<uint32_t>(eph->toe_sow);
  // A clear flag is the normal 4 hour fit. A set flag means a longer interval whose length is not
  // in this subframe, stored as 0.
  eph->fit_hours = u(b, 232, 1) ? 0.0 : 4.0;
}

// The orbit fields are stored before the issue check, so a return of 0 still leaves them changed;
// use eph as a set when 3 is returned. Success replaces the seconds of week in toc and t_trans, so
// another run on the same eph needs a fresh subframe 1 first.
int subframe3(const uint8_t *b, mqcodec_eph *eph) {
  eph->cic = s(b, 48, 16) * p2(-29);
  eph->omega0 = s(b, 64, 32) * p2(-31) * kPi;
  eph->cis = s(b, 96, 16) * p2(-29);
  eph->i0 = s(b, 112, 32) * p2(-31) * kPi;
  eph->crc = s(b, 144, 16) * p2(-5);
  eph->omega = s(b, 160, 32) * p2(-31) * kPi;
  eph->omega_dot = s(b, 192, 24) * p2(-43) * kPi;
  eph->idot = s(b, 224, 14) * p2(-43) * kPi;
  const int iode = static_cast<int>(u(b, 216, 8));
  // All three subframes must carry the same issue of data; otherwise parts of two ephemerides
  // would be mixed across an upload.
  if (iode != eph->iode || iode != (eph->iodc & 0xFF)) return 0;
  // Subframe 1 held the transmission time and toc as seconds of week: make them times of the
  // week of toe.
  double tow = eph->t_trans;
  const double toc = eph->toc;
  // A gap of over half a week means toe lies across the week boundary. With tow = 603000 and toe =
  // 0, the week goes up by one and tow becomes -1800, still the same instant.
  if (eph->toe_sow < tow - 302400.0) {
    ++eph->week;
    tow -= 604800.0;
  } else if (eph->toe_sow > tow + 302400.0) {
    // The mirror case: tow = 6 with toe = 597600 puts toe in the previous week, and tow becomes
    // 604806.
    --eph->week;
    tow += 604800.0;
  }
  eph->toe = static_cast<uint32_t>(mqcodec_gpst2time(eph->week, eph->toe_sow).time);
  eph->toc = static_cast<uint32_t>(mqcodec_gpst2time(eph->week, toc).time);
  eph->t_trans = static_cast<uint32_t>(mqcodec_gpst2time(eph->week, tow).time);
  return 3;
}

// Almanac page of satellite prn (1..32).
void almanac_page(const uint8_t *b, int prn, mqcodec_alm *alm) {
  // alm must hold MQCODEC_GPS_ALMANACS entries, indexed by prn - 1. A null array means the caller
  // does not want almanacs.
  if (alm == nullptr || prn < 1 || prn > MQCODEC_GPS_ALMANACS) return;
  mqcodec_alm &a = alm[prn - 1];
  a.sys = MQCODEC_SYSID_GPS;
  a.prn = static_cast<uint16_t>(prn);
  a.e = f32(u(b, 56, 16) * p2(-21));
  a.toa_sow = u(b, 72, 8) * 4096;
  // The broadcast value is an offset from 0.3 semicircles, so a raw 0 means an inclination of 54
  // degrees.
  a.i0 = f32((0.3 + s(b, 80, 16) * p2(-19)) * kPi);
  a.omega_dot = f32(s(b, 96, 16) * p2(-38) * kPi);
  a.health = static_cast<int32_t>(u(b, 112, 8));
  const double sqrt_a = u(b, 120, 24) * p2(-11);
  a.a = f32(sqrt_a * sqrt_a);
  a.omega0 = f32(s(b, 144, 24) * p2(-23) * kPi);
  a.omega = f32(s(b, 168, 24) * p2(-23) * kPi);
  a.m0 = f32(s(b, 192, 24) * p2(-23) * kPi);
  // The 11 bits of af0 are split around af1: eight at bit 216 and the last three at bit 235.
  const uint32_t af0 = (u(b, 216, 8) << 3) | u(b, 235, 3);
  // The joined value needs its sign extended by hand, with 0x400 as the sign bit: raw 2047 becomes
  // -1, or -2^-20 s.
  a.af0 = f32((af0 & 0x400u ? static_cast<int>(af0) - 2048 : static_cast<int>(af0)) * p2(-20));
  a.af1 = f32(s(b, 224, 11) * p2(-38));
}

// The satellite ID in the page selects its content; pages with other IDs are ignored, as are
// outputs whose pointer is null.
void subframe4(const uint8_t *b, mqcodec_alm *alm, double *iono, double *utc, int *leaps) {
  const int svid = static_cast<int>(u(b, 50, 6));
  if (svid >= 25 && svid <= 32) {
    almanac_page(b, svid, alm);
  } else if (svid == 56) {
    if (iono != nullptr) {
      // Elements 0 to 3 are the Klobuchar alpha coefficients and 4 to 7 the beta ones, each with
      // its own scale.
      iono[0] = s(b, 56, 8) * p2(-30);
      iono[1] = s(b, 64, 8) * p2(-27);
      iono[2] = s(b, 72, 8) * p2(-24);
      iono[3] = s(b, 80, 8) * p2(-24);
      iono[4] = s(b, 88, 8) * p2(11);
      iono[5] = s(b, 96, 8) * p2(14);
      iono[6] = s(b, 104, 8) * p2(16);
      iono[7] = s(b, 112, 8) * p2(16);
    }
    if (utc != nullptr) {
      // A1 precedes A0 in the message, but utc holds A0 first. utc[3] stays the raw 8-bit week,
      // not resolved to a full one.
      utc[1] = s(b, 120, 24) * p2(-50);
      utc[0] = s(b, 144, 32) * p2(-30);
      utc[2] = u(b, 176, 8) * p2(12);
      utc[3] = u(b, 184, 8);
    }
    // subframe1 reads its leap count through the same parameter, so a caller that keeps passing
    // one variable feeds this value into later week resolution.
    if (leaps != nullptr) *leaps = s(b, 192, 8);
  } else if (svid == 63 && alm != nullptr) {
    // Six bits per satellite, from bit 186 for PRN 25 to bit 228 for PRN 32. They overwrite the
    // 8-bit health of an almanac page, so whichever was decoded last stands.
    for (int prn = 25; prn <= 32; ++prn) alm[prn - 1].health = static_cast<int32_t>(u(b, 186 + 6 * (prn - 25), 6));
  }
}

void subframe5(const uint8_t *b, mqcodec_alm *alm) {
  const int svid = static_cast<int>(u(b, 50, 6));
  if (svid >= 1 && svid <= 24) {
    almanac_page(b, svid, alm);
  } else if (svid == 51 && alm != nullptr) {
    const uint32_t toa = u(b, 56, 8) * 4096;
    // The reference time goes to all entries, including PRN 25 to 32, whose health comes from
    // subframe 4.
    for (int i = 0; i < MQCODEC_GPS_ALMANACS; ++i) alm[i].toa_sow = toa;
    for (int prn = 1; prn <= 24; ++prn) alm[prn - 1].health = static_cast<int32_t>(u(b, 72 + 6 * (prn - 1), 6));
  }
}

// Geoid grid value at integer longitude i (0..360) and latitude index j (0..180).
double geoid_at(int i, int j) { return mqcodec_geoid_table[i][j]; }

}  // namespace

// Returns the subframe number, or 0 when nothing usable resulted. For 4 and 5 the number is
// returned even if the page was ignored, so it does not prove that an output changed.
int mqcodec_decode_frame(const uint8_t *buff, mqcodec_eph *eph, mqcodec_alm *alm, double *iono, double *utc,
                         int *leaps) {
  if (buff == nullptr) return 0;
  const int id = static_cast<int>(u(buff, 43, 3));
  switch (id) {
    case 1:
      if (eph == nullptr) return 0;
      subframe1(buff, eph, leaps);
      return 1;
    case 2:
      if (eph == nullptr) return 0;
      subframe2(buff, eph);
      return 2;
    case 3: return eph != nullptr ? subframe3(buff, eph) : 0;
    case 4: subframe4(buff, alm, iono, utc, leaps); return 4;
    case 5: subframe5(buff, alm); return 5;
    default: return 0;
  }
}

int decode_glostr(const uint8_t *buff, mqcodec_geph *geph) {
  if (buff == nullptr || geph == nullptr) return 0;
  constexpr size_t n = MQCODEC_GLOSTR_BYTES;
  // Strings lie 80 bits apart and str counts from 1: string 3, position 6 is bit 166. GLONASS uses
  // sign and magnitude for these fields, so a two's complement reader would misread negative
  // values.
  auto g = [buff](int str, int pos, int len) { return mqcodec::getbitg(buff, n, 80 * (str - 1) + pos, len); };
  auto un = [buff](int str, int pos, int len) { return mqcodec::getbitu(buff, n, 80 * (str - 1) + pos, len); };
  const double km = 1e3;
  geph->vel[0] = g(1, 21, 24) * p2(-20) * km;
  geph->acc[0] = g(1, 45, 5) * p2(-30) * km;
  geph->pos[0] = g(1, 50, 27) * p2(-11) * km;
  geph->health = static_cast<int32_t>(un(2, 5, 3));
  // Kept as the raw count of tb and used below as the issue number, which changes when the
  // reference time does.
  const int tb = static_cast<int>(un(2, 9, 7));
  geph->vel[1] = g(2, 21, 24) * p2(-20) * km;
  geph->acc[1] = g(2, 45, 5) * p2(-30) * km;
  geph->pos[1] = g(2, 50, 27) * p2(-11) * km;
  geph->gamma_n = g(3, 6, 11) * p2(-40);
  geph->vel[2] = g(3, 21, 24) * p2(-20) * km;
  geph->acc[2] = g(3, 45, 5) * p2(-30) * km;
  geph->pos[2] = g(3, 50, 27) * p2(-11) * km;
  geph->tau_n = g(4, 5, 22) * p2(-30);
  geph->delta_tau_n = g(4, 27, 5) * p2(-30);
  geph->age_days = static_cast<int32_t>(un(4, 32, 5));
  geph->accuracy = static_cast<int32_t>(un(4, 52, 4));
  const int slot = static_cast<int>(un(4, 70, 5));
  // The string numbers are checked after the fields have been stored, so on a return of 0 the
  // contents of geph must be discarded.
  for (int k = 1; k <= 4; ++k) {
    if (static_cast<int>(un(k, 1, 4)) != k) return 0;
  }
  if (mqcodec_satno(MQCODEC_SYS_GLO, slot) == 0) return 0;
  geph->sys = MQCODEC_SYSID_GLO;
  geph->prn = static_cast<uint16_t>(slot);
  geph->iode = tb;
  // The FDMA channel is not read from these strings; 0 is a placeholder until the caller sets it.
  geph->channel = 0;
  return 1;
}

// Returns metres, or 0.0 when no wavelength is available, so callers must test before dividing by
// it.
double mqcodec_satwavelen(int sat, int frq, int n, const mqcodec_glo_slot *table) {
  if (frq < 0) return 0.0;
  if (sat >= 33 && sat <= 60) {
    if (frq >= MQCODEC_NFREQ_GLO || table == nullptr) return 0.0;
    for (int i = 0; i < n; ++i) {
      // The first entry for the satellite wins. Channel -7 on index 0 gives 1602 - 7 * 0.5625 =
      // 1598.0625 MHz.
      if (table[i].sat == sat) return MQCODEC_CLIGHT / (kGloBase[frq] + kGloStep[frq] * table[i].channel);
    }
    return 0.0;
  }
  if (sat >= 61 && sat <= 96) return frq < MQCODEC_NFREQ_GAL ? lam_carr_gal[frq] : 0.0;
  if (sat >= 104 && sat <= 167) return frq < MQCODEC_NFREQ ? lam_carr_bds[frq] : 0.0;
  // All remaining numbers land here, even ones that are no satellite; sat itself is not validated.
  return frq < MQCODEC_NFREQ ? lam_carr[frq] : 0.0;
}

double mqcodec_geodist(const double *rs, const double *rr, double *e) {
  if (rs == nullptr || rr == nullptr || e == nullptr) return -1.0;
  // A satellite position inside the Earth's radius, such as an unset zero vector, is rejected; -1
  // cannot be mistaken for a range.
  if (sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) < kEarthRadius) return -1.0;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = rs[i] - rr[i];
  const double r = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The unit vector points from receiver to satellite, as mqcodec_satazel expects. The two
  // positions must differ, or r is 0.
  for (int i = 0; i < 3; ++i) e[i] = d[i] / r;
  // Sagnac term for the Earth's turn during the signal's flight. With rr = (6378137, 0, 0) and rs
  // = (0, 26560000, 0) it is about -41 m. It corrects the range but not e.
  return r + kOmegaEarth * (rs[0] * rr[1] - rs[1] * rr[0]) / MQCODEC_CLIGHT;
}

double mqcodec_satazel(const double *pos, const double *e, double *azel) {
  double az = 0.0, el = kPi / 2.0;
  // A height of -6378137 m is what mqcodec_ecef2pos gives for a zero position; such a station
  // keeps the default of azimuth 0 and elevation 90 degrees.
  if (pos != nullptr && e != nullptr && pos[2] > -kEarthRadius) {
    double enu[3];
    mqcodec_ecef2enu(pos, e, enu);
    // Near the zenith the azimuth has no meaning and is set to 0. Otherwise it runs clockwise from
    // north: due west gives -pi / 2, moved to 3 pi / 2 below.
    az = enu[0] * enu[0] + enu[1] * enu[1] < 1e-12 ? 0.0 : atan2(enu[0], enu[1]);
    if (az < 0.0) az += 2.0 * kPi;
    el = asin(enu[2]);
  }
  if (azel != nullptr) {
    azel[0] = az;
    azel[1] = el;
  }
  return el;
}

double mqcodec_geoidh(const double *pos) {
  if (pos == nullptr) return 0.0;
  constexpr double kR2D = 180.0 / 3.14159265358979323846;
  double lon = pos[1] * kR2D;
  const double lat = pos[0] * kR2D;
  if (lon < 0.0) lon += 360.0;
  // Written as negated range tests so that a NaN, which fails both comparisons, is rejected before
  // the casts to int.
  if (!(lon >= 0.0 && lon <= 359.999999999999) || !(lat >= -90.0 && lat <= 90.0)) return 0.0;
  const int i = static_cast<int>(lon);
  const int j = static_cast<int>(lat + 90.0);
  const int i1 = i == 360 ? i : i + 1;
  // At the north pole j is already 180, the last row; staying on it avoids reading past the table,
  // and b is 0 there anyway.
  const int j1 = j == 180 ? j : j + 1;
  const double a = lon - i, b = lat + 90.0 - j;
  // Bilinear weights that add up to 1. Longitude -75.25 becomes 284.75, so i = 284 and a = 0.75;
  // latitude 40.5 gives j = 130 and b = 0.5; the weights are 0.125, 0.375, 0.125 and 0.375.
  const double h = (1 - a) * (1 - b) * geoid_at(i, j) + a * (1 - b) * geoid_at(i1, j) + (1 - a) * b * geoid_at(i, j1) +
                   a * b * geoid_at(i1, j1);
  return fabs(h) > 200.0 ? 0.0 : h;
}

namespace {
// Shifting a 32-bit value by 32 or more is undefined in C++, so that case is answered with 0.
uint32_t shl(uint32_t v, int n) { return n <= 0 ? v : n >= 32 ? 0u : v << n; }
}  // namespace

// Joins a split field, the first part on top. These helpers take no buffer size, so the caller
// guarantees that the parts lie inside. A total over 32 bits loses its highest bits.
uint32_t mqcodec_getbitu2(const uint8_t *buff, int p1, int l1, int p2_, int l2) {
  return shl(mqcodec_getbitu(buff, p1, l1), l2) + mqcodec_getbitu(buff, p2_, l2);
}

uint32_t mqcodec_getbitu3(const uint8_t *buff, int p1, int l1, int p2_, int l2, int p3, int l3) {
  return shl(mqcodec_getbitu(buff, p1, l1), l2 + l3) + shl(mqcodec_getbitu(buff, p2_, l2), l3) +
         mqcodec_getbitu(buff, p3, l3);
}
