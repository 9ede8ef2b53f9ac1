// Field tables of the fixed-layout RTCM 3 messages and of the MSM bodies, walked by one
// generic reader and one generic writer. The ephemeris layouts follow RTCM 10403.3 (data
// fields DF009-DF137, DF252-DF317, DF488-DF515); the table of a message lists its fields in
// transmission order after the 12-bit message number, so a table starts at bit 36 of a frame
// (bit 12 of a message body). Other codecs that carry the same fields (the kyvo messages)
// build their own tables from these entries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <span>

#include "codec/records/nav_records.h"

namespace mqcodec::rtcm3 {

// How the bits of a field encode a number.
enum class Bits : uint8_t {
  U,  // unsigned
  S,  // two's complement
  G,  // sign and magnitude (GLONASS)
};

// Where a decoded value goes.
enum class Slot : uint8_t {
  Skip,    // read and dropped (reserved bits, fields nobody keeps)
  U16,     // uint16_t at `at` in the record
  I16,     // int16_t at `at`
  I32,     // int32_t at `at`
  U32,     // uint32_t at `at`
  F64,     // double at `at`
  F64Sq,   // double at `at` holds the square of the field (square root of A in the message)
  Aux,     // double aux[at]: a value the message decoder combines itself (weeks, times, flags)
};

// One field: width in bits, number coding, destination, record offset or aux index, and the
// resolution (value = raw x scale; the writer rounds value / scale half up).
struct Field {
  uint8_t width;
  Bits bits;
  Slot slot;
  uint16_t at;
  double scale;
};

// Semicircles to radians with the value of pi that the GNSS interface documents fix.
inline constexpr double kPiSemi = 3.1415926535898;

constexpr double p2(int n) {
  double v = 1.0;
  for (int i = 0; i < (n < 0 ? -n : n); ++i) v *= 2.0;
  return n < 0 ? 1.0 / v : v;
}

constexpr unsigned layout_bits(std::span<const Field> fields) {
  unsigned n = 0;
  for (const Field &f : fields) n += f.width;
  return n;
}

// Aux indexes shared by the ephemeris tables.
enum AuxIndex : uint16_t {
  kAuxToc = 0,      // toc, seconds of week (BeiDou: of the BeiDou week)
  kAuxFit,          // fit-interval flag
  kAuxTrans,        // transmission time, seconds of week
  kAuxHealth,       // signal health (Galileo E5a or E5b)
  kAuxValid,        // data validity (Galileo)
  kAuxTkH,          // GLONASS tk hours
  kAuxTkM,          // GLONASS tk minutes
  kAuxTkS,          // GLONASS tk 30-second bit
  kAuxTb,           // GLONASS tb (15-minute index)
  kAuxChannel,      // GLONASS frequency channel number as sent (channel + 7)
  kAuxCount
};

namespace detail {
constexpr Field u(uint8_t w, Slot s, size_t at, double k = 1.0) {
  return {w, Bits::U, s, static_cast<uint16_t>(at), k};
}
constexpr Field s(uint8_t w, Slot sl, size_t at, double k = 1.0) {
  return {w, Bits::S, sl, static_cast<uint16_t>(at), k};
}
constexpr Field g(uint8_t w, Slot sl, size_t at, double k = 1.0) {
  return {w, Bits::G, sl, static_cast<uint16_t>(at), k};
}
constexpr Field skip(uint8_t w) { return {w, Bits::U, Slot::Skip, 0, 1.0}; }
constexpr size_t tgd(int i) { return offsetof(mqcodec_eph, tgd) + sizeof(double) * static_cast<size_t>(i); }
#define MQ_E(f) offsetof(mqcodec_eph, f)
#define MQ_G(f) offsetof(mqcodec_geph, f)
}  // namespace detail

using detail::g;
using detail::s;
using detail::skip;
using detail::u;

// Concatenation of field runs.
template <size_t... N>
constexpr std::array<Field, (N + ...)> join(const std::array<Field, N> &...parts) {
  std::array<Field, (N + ...)> out{};
  size_t i = 0;
  auto put = [&](const auto &p) {
    for (const Field &f : p) out[i++] = f;
  };
  (put(parts), ...);
  return out;
}

// The Kepler orbit run shared by the GPS, QZSS, Galileo and BeiDou ephemerides (Crs to
// Omega dot); the harmonic corrections are hw bits wide with resolutions r (m) and ang (rad),
// toe is toe_w bits of toe_k seconds.
constexpr std::array<Field, 15> orbit(uint8_t hw, double r, double ang, uint8_t toe_w, double toe_k) {
  return {{
      s(hw, Slot::F64, MQ_E(crs), r),
      s(16, Slot::F64, MQ_E(delta_n), p2(-43) * kPiSemi),
      s(32, Slot::F64, MQ_E(m0), p2(-31) * kPiSemi),
      s(hw, Slot::F64, MQ_E(cuc), ang),
      u(32, Slot::F64, MQ_E(e), p2(-33)),
      s(hw, Slot::F64, MQ_E(cus), ang),
      u(32, Slot::F64Sq, MQ_E(a), p2(-19)),
      u(toe_w, Slot::F64, MQ_E(toe_sow), toe_k),
      s(hw, Slot::F64, MQ_E(cic), ang),
      s(32, Slot::F64, MQ_E(omega0), p2(-31) * kPiSemi),
      s(hw, Slot::F64, MQ_E(cis), ang),
      s(32, Slot::F64, MQ_E(i0), p2(-31) * kPiSemi),
      s(hw, Slot::F64, MQ_E(crc), r),
      s(32, Slot::F64, MQ_E(omega), p2(-31) * kPiSemi),
      s(24, Slot::F64, MQ_E(omega_dot), p2(-43) * kPiSemi),
  }};
}

// 1019, GPS ephemeris (DF009, DF076-DF103, DF137). Also the layout of 1047 (BeiDou), whose
// AODE/AODC and two flag fields sit in the IODE/IODC, L2 codes and L2 P places.
inline constexpr auto kEph1019 = join(std::array<Field, 11>{{
    u(6, Slot::U16, MQ_E(prn)),
    u(10, Slot::I32, MQ_E(week)),
    u(4, Slot::I16, MQ_E(ura_index)),
    u(2, Slot::I16, MQ_E(l2_codes)),
    s(14, Slot::F64, MQ_E(idot), p2(-43) * kPiSemi),
    u(8, Slot::I32, MQ_E(iode)),
    u(16, Slot::Aux, kAuxToc, 16.0),
    s(8, Slot::F64, MQ_E(af2), p2(-55)),
    s(16, Slot::F64, MQ_E(af1), p2(-43)),
    s(22, Slot::F64, MQ_E(af0), p2(-31)),
    u(10, Slot::I32, MQ_E(iodc)),
}}, orbit(16, p2(-5), p2(-29), 16, 16.0), std::array<Field, 4>{{
    s(8, Slot::F64, detail::tgd(0), p2(-31)),
    u(6, Slot::I16, MQ_E(health)),
    u(1, Slot::I16, MQ_E(l2p_flag)),
    u(1, Slot::Aux, kAuxFit),
}});
static_assert(layout_bits(kEph1019) == 476, "1019 body after the message number");

// 1020, GLONASS ephemeris (DF038-DF136), up to tau n; the rest is not read.
inline constexpr std::array<Field, 23> kEph1020 = {{
    u(6, Slot::U16, MQ_G(prn)),
    u(5, Slot::Aux, kAuxChannel),
    skip(4),  // almanac health, its validity, P1
    u(5, Slot::Aux, kAuxTkH),
    u(6, Slot::Aux, kAuxTkM),
    u(1, Slot::Aux, kAuxTkS, 30.0),
    u(1, Slot::I32, MQ_G(health)),
    skip(1),  // P2
    u(7, Slot::Aux, kAuxTb),
    g(24, Slot::F64, MQ_G(vel) + 0 * sizeof(double), p2(-20) * 1e3),
    g(27, Slot::F64, MQ_G(pos) + 0 * sizeof(double), p2(-11) * 1e3),
    g(5, Slot::F64, MQ_G(acc) + 0 * sizeof(double), p2(-30) * 1e3),
    g(24, Slot::F64, MQ_G(vel) + 1 * sizeof(double), p2(-20) * 1e3),
    g(27, Slot::F64, MQ_G(pos) + 1 * sizeof(double), p2(-11) * 1e3),
    g(5, Slot::F64, MQ_G(acc) + 1 * sizeof(double), p2(-30) * 1e3),
    g(24, Slot::F64, MQ_G(vel) + 2 * sizeof(double), p2(-20) * 1e3),
    g(27, Slot::F64, MQ_G(pos) + 2 * sizeof(double), p2(-11) * 1e3),
    g(5, Slot::F64, MQ_G(acc) + 2 * sizeof(double), p2(-30) * 1e3),
    skip(1),  // P3
    g(11, Slot::F64, MQ_G(gamma_n), p2(-40)),
    skip(2),  // P
    skip(1),  // ln
    g(22, Slot::F64, MQ_G(tau_n), p2(-30)),
}};
static_assert(layout_bits(kEph1020) == 241, "1020 body up to tau n");

// 1020 after tau n: delta tau n (DF125), age of the data En (DF126), P4 (DF127) and the
// accuracy index FT (DF128). NT, M, NA, tau c, N4, tau GPS and ln follow; the record keeps
// none of them.
inline constexpr std::array<Field, 4> kEph1020Tail = {{
    g(5, Slot::F64, MQ_G(delta_tau_n), p2(-30)),
    u(5, Slot::I32, MQ_G(age_days)),
    skip(1),  // P4
    u(4, Slot::I32, MQ_G(accuracy)),
}};

// 1042, BeiDou ephemeris (DF488-DF515).
inline constexpr auto kEph1042 = join(std::array<Field, 10>{{
    u(6, Slot::U16, MQ_E(prn)),
    u(13, Slot::I32, MQ_E(week)),
    u(4, Slot::I16, MQ_E(ura_index)),
    s(14, Slot::F64, MQ_E(idot), p2(-43) * kPiSemi),
    u(5, Slot::I32, MQ_E(iode)),
    u(17, Slot::Aux, kAuxToc, 8.0),
    s(11, Slot::F64, MQ_E(af2), p2(-66)),
    s(22, Slot::F64, MQ_E(af1), p2(-50)),
    s(24, Slot::F64, MQ_E(af0), p2(-33)),
    u(5, Slot::I32, MQ_E(iodc)),
}}, orbit(18, p2(-6), p2(-31), 17, 8.0), std::array<Field, 3>{{
    s(10, Slot::F64, detail::tgd(0), 1e-10),
    s(10, Slot::F64, detail::tgd(1), 1e-10),
    u(1, Slot::I16, MQ_E(health)),
}});
static_assert(layout_bits(kEph1042) == 499, "1042 body after the message number");

// 1044, QZSS ephemeris (DF429-DF457), published layout.
inline constexpr auto kEph1044 = join(std::array<Field, 6>{{
    u(4, Slot::U16, MQ_E(prn)),
    u(16, Slot::Aux, kAuxToc, 16.0),
    s(8, Slot::F64, MQ_E(af2), p2(-55)),
    s(16, Slot::F64, MQ_E(af1), p2(-43)),
    s(22, Slot::F64, MQ_E(af0), p2(-31)),
    u(8, Slot::I32, MQ_E(iode)),
}}, orbit(16, p2(-5), p2(-29), 16, 16.0), std::array<Field, 8>{{
    s(14, Slot::F64, MQ_E(idot), p2(-43) * kPiSemi),
    u(2, Slot::I16, MQ_E(l2_codes)),
    u(10, Slot::I32, MQ_E(week)),
    u(4, Slot::I16, MQ_E(ura_index)),
    u(6, Slot::I16, MQ_E(health)),
    s(8, Slot::F64, detail::tgd(0), p2(-31)),
    u(10, Slot::I32, MQ_E(iodc)),
    u(1, Slot::Aux, kAuxFit),
}});
static_assert(layout_bits(kEph1044) == 473, "1044 body after the message number");

// The Galileo fields common to 1045 and 1046, up to BGD E5a/E1 (DF252-DF312).
inline constexpr auto kEphGalCommon = join(std::array<Field, 9>{{
    u(6, Slot::U16, MQ_E(prn)),
    u(12, Slot::I32, MQ_E(week)),
    u(10, Slot::I32, MQ_E(iode)),
    u(8, Slot::I16, MQ_E(ura_index)),
    s(14, Slot::F64, MQ_E(idot), p2(-43) * kPiSemi),
    u(14, Slot::Aux, kAuxToc, 60.0),
    s(6, Slot::F64, MQ_E(af2), p2(-59)),
    s(21, Slot::F64, MQ_E(af1), p2(-46)),
    s(31, Slot::F64, MQ_E(af0), p2(-34)),
}}, orbit(16, p2(-5), p2(-29), 14, 60.0), std::array<Field, 1>{{
    s(10, Slot::F64, detail::tgd(0), p2(-32)),
}});
static_assert(layout_bits(kEphGalCommon) == 474, "Galileo fields up to BGD E5a/E1");

// 1045 tail: E5a signal health and data validity, then the published 7 reserved bits.
inline constexpr std::array<Field, 3> kEph1045Tail = {{
    u(2, Slot::Aux, kAuxHealth),
    u(1, Slot::Aux, kAuxValid),
    skip(7),
}};
// 1045 tail of this library's writer: a 20-bit transmission time and 3 spare bits in place
// of the reserved bits (20 bits longer than the published message).
inline constexpr std::array<Field, 4> kEph1045TailTrans = {{
    u(2, Slot::Aux, kAuxHealth),
    u(1, Slot::Aux, kAuxValid),
    u(20, Slot::Aux, kAuxTrans),
    skip(3),
}};
// 1046 tail: BGD E5b/E1, E5b health and validity, E1-B health and validity, 2 reserved bits.
inline constexpr std::array<Field, 6> kEph1046Tail = {{
    s(10, Slot::F64, detail::tgd(1), p2(-32)),
    u(2, Slot::Aux, kAuxHealth),
    u(1, Slot::Aux, kAuxValid),
    skip(2),  // E1-B signal health
    skip(1),  // E1-B data validity
    skip(2),
}};
// 1046 tail of this library's writer: a 20-bit transmission time and one spare bit after the
// E5b validity.
inline constexpr std::array<Field, 5> kEph1046TailTrans = {{
    s(10, Slot::F64, detail::tgd(1), p2(-32)),
    u(2, Slot::Aux, kAuxHealth),
    u(1, Slot::Aux, kAuxValid),
    u(20, Slot::Aux, kAuxTrans),
    skip(1),
}};
// 1044 of this library's writer: a 20-bit transmission time before the fit flag.
inline constexpr Field kTrans20 = u(20, Slot::Aux, kAuxTrans);

static_assert(12 + layout_bits(kEphGalCommon) + layout_bits(kEph1045Tail) == 496, "1045: 62 bytes");
static_assert(12 + layout_bits(kEphGalCommon) + layout_bits(kEph1046Tail) == 504, "1046: 63 bytes");

#undef MQ_E
#undef MQ_G

// ---- MSM bodies (RTCM 10403.3, DF397-DF420) ----

// What an MSM field carries.
enum class MsmRole : uint8_t {
  RoughIntMs,    // rough range, integer milliseconds (DF397), 255 = invalid
  ExtInfo,       // extended satellite information (DF419)
  RoughModMs,    // rough range modulo 1 ms (DF398), 1/1024 ms
  RoughRate,     // rough phase-range rate (DF399), m/s, -8192 = invalid
  FinePr,        // fine pseudorange (DF400 / DF405)
  FinePh,        // fine phase range (DF401 / DF406)
  Lock,          // lock-time indicator (DF402 / DF407)
  HalfCycle,     // half-cycle ambiguity indicator (DF420)
  Cnr,           // carrier-to-noise ratio (DF403 / DF408), dB-Hz
  FineRate,      // fine phase-range rate (DF404), m/s
};

struct MsmField {
  MsmRole role;
  uint8_t width;
  bool is_signed;
  int32_t invalid;  // raw value that marks "not available"; 0 when the field has none
  double scale;     // value = raw x scale (ranges in milliseconds of light)
};

// Milliseconds of light travel in metres, and the range resolutions in milliseconds.
inline constexpr double kRangeMs = 299792.458;

namespace msm {
inline constexpr MsmField kIntMs{MsmRole::RoughIntMs, 8, false, 255, 1.0};
inline constexpr MsmField kExt{MsmRole::ExtInfo, 4, false, 0, 1.0};
inline constexpr MsmField kModMs{MsmRole::RoughModMs, 10, false, 0, p2(-10)};
inline constexpr MsmField kRate{MsmRole::RoughRate, 14, true, -8192, 1.0};
inline constexpr MsmField kPr15{MsmRole::FinePr, 15, true, -16384, p2(-24)};
inline constexpr MsmField kPr20{MsmRole::FinePr, 20, true, -524288, p2(-29)};
inline constexpr MsmField kPh22{MsmRole::FinePh, 22, true, -2097152, p2(-29)};
inline constexpr MsmField kPh24{MsmRole::FinePh, 24, true, -8388608, p2(-31)};
inline constexpr MsmField kLock4{MsmRole::Lock, 4, false, 0, 1.0};
inline constexpr MsmField kLock10{MsmRole::Lock, 10, false, 0, 1.0};
inline constexpr MsmField kHalf{MsmRole::HalfCycle, 1, false, 0, 1.0};
inline constexpr MsmField kCnr6{MsmRole::Cnr, 6, false, 0, 1.0};
inline constexpr MsmField kCnr10{MsmRole::Cnr, 10, false, 0, p2(-4)};
inline constexpr MsmField kFineRate{MsmRole::FineRate, 15, true, -16384, 1e-4};
}  // namespace msm

// Satellite and cell field runs of one MSM type; unused entries have width 0.
struct MsmLayout {
  std::array<MsmField, 4> sat;
  uint8_t nsat_fields;
  std::array<MsmField, 6> cell;
  uint8_t ncell_fields;
};

constexpr unsigned msm_sat_bits(const MsmLayout &l) {
  unsigned n = 0;
  for (unsigned i = 0; i < l.nsat_fields; ++i) n += l.sat[i].width;
  return n;
}
constexpr unsigned msm_cell_bits(const MsmLayout &l) {
  unsigned n = 0;
  for (unsigned i = 0; i < l.ncell_fields; ++i) n += l.cell[i].width;
  return n;
}

// MSM1 .. MSM7, index type - 1.
inline constexpr std::array<MsmLayout, 7> kMsmLayouts = {{
    {{msm::kModMs}, 1, {msm::kPr15}, 1},
    {{msm::kModMs}, 1, {msm::kPh22, msm::kLock4, msm::kHalf}, 3},
    {{msm::kModMs}, 1, {msm::kPr15, msm::kPh22, msm::kLock4, msm::kHalf}, 4},
    {{msm::kIntMs, msm::kModMs}, 2, {msm::kPr15, msm::kPh22, msm::kLock4, msm::kHalf, msm::kCnr6}, 5},
    {{msm::kIntMs, msm::kExt, msm::kModMs, msm::kRate},
     4,
     {msm::kPr15, msm::kPh22, msm::kLock4, msm::kHalf, msm::kCnr6, msm::kFineRate},
     6},
    {{msm::kIntMs, msm::kModMs}, 2, {msm::kPr20, msm::kPh24, msm::kLock10, msm::kHalf, msm::kCnr10}, 5},
    {{msm::kIntMs, msm::kExt, msm::kModMs, msm::kRate},
     4,
     {msm::kPr20, msm::kPh24, msm::kLock10, msm::kHalf, msm::kCnr10, msm::kFineRate},
     6},
}};
static_assert(msm_sat_bits(kMsmLayouts[0]) == 10 && msm_cell_bits(kMsmLayouts[0]) == 15, "MSM1");
static_assert(msm_sat_bits(kMsmLayouts[1]) == 10 && msm_cell_bits(kMsmLayouts[1]) == 27, "MSM2");
static_assert(msm_sat_bits(kMsmLayouts[2]) == 10 && msm_cell_bits(kMsmLayouts[2]) == 42, "MSM3");
static_assert(msm_sat_bits(kMsmLayouts[3]) == 18 && msm_cell_bits(kMsmLayouts[3]) == 48, "MSM4");
static_assert(msm_sat_bits(kMsmLayouts[4]) == 36 && msm_cell_bits(kMsmLayouts[4]) == 63, "MSM5");
static_assert(msm_sat_bits(kMsmLayouts[5]) == 18 && msm_cell_bits(kMsmLayouts[5]) == 65, "MSM6");
static_assert(msm_sat_bits(kMsmLayouts[6]) == 36 && msm_cell_bits(kMsmLayouts[6]) == 80, "MSM7");

// ---- Walkers ----

// Reads the fields in order from bit `pos` of a buffer of `nbytes` bytes into `record` (the
// struct the offsets refer to) and `aux` (kAuxCount doubles, may be null when no field goes
// there). Returns the bit position after the last field, or -1 (nothing more read) when a
// field would pass the end of the buffer.
int read_fields(const uint8_t *buff, size_t nbytes, int pos, std::span<const Field> fields,
                void *record, double *aux);

// Writes the fields in order from bit `pos`: the value of each field (from the record, or
// aux, 0 for Skip) divided by its resolution and rounded half up. Returns the bit position
// after the last field, or -1 when a field would pass the end of the buffer.
int write_fields(uint8_t *buff, size_t nbytes, int pos, std::span<const Field> fields,
                 const void *record, const double *aux);

}  // namespace mqcodec::rtcm3
