// Bit fields and checksums of the codec library.
#include "codec/common/bits.h"

#include <array>
#include <bit>

namespace {

// Clamp a field longer than `width` bits to its last `width` bits.
inline void keep_last(int64_t &pos, int &len, int width) {
  // The field is big-endian in bit order, so dropping its leading bits keeps the least significant
  // ones: a 40-bit field at bit 10 read with width 32 becomes 32 bits at bit 18.
  if (len > width) {
    pos += len - width;
    len = width;
  }
}

// Reads len (1..64) bits at pos, most significant first, a byte at a time.
uint64_t read_field(const uint8_t *b, int64_t pos, int len) {
  uint64_t v = 0;
  const int64_t end = pos + len;
  // Takes what is left of the current byte or of the field, whichever is shorter. For pos 6 and
  // len 5 the first pass takes the low 2 bits of byte 0, the second the top 3 bits of byte 1, and
  // v ends as the 2 bits followed by the 3. Neither this loop nor the writer's knows the buffer's
  // size.
  for (int64_t i = pos; i < end;) {
    const int off = static_cast<int>(i & 7);
    const int take = static_cast<int>(end - i < 8 - off ? end - i : 8 - off);
    const unsigned bits = (b[i >> 3] >> (8 - off - take)) & ((1u << take) - 1u);
    v = (v << take) | bits;
    i += take;
  }
  return v;
}

// Writes the low len (1..64) bits of v at pos; the other bits of the touched bytes stay.
void write_field(uint8_t *b, int64_t pos, int len, uint64_t v) {
  const int64_t end = pos + len;
  for (int64_t i = pos; i < end;) {
    const int off = static_cast<int>(i & 7);
    const int take = static_cast<int>(end - i < 8 - off ? end - i : 8 - off);
    const int shift = 8 - off - take;
    const unsigned mask = ((1u << take) - 1u) << shift;
    const int left = static_cast<int>(end - i - take);  // bits of v still to write after this chunk
    // Bits of v above len are masked off in the first chunk, so callers may pass a sign-extended
    // value unchanged.
    const unsigned chunk = static_cast<unsigned>((v >> left) & ((1u << take) - 1u)) << shift;
    b[i >> 3] = static_cast<uint8_t>((b[i >> 3] & ~mask) | chunk);
    i += take;
  }
}

// Flipping the sign bit and subtracting its weight extends the sign without a branch: for len 4,
// binary 1110 is 14, 14 ^ 8 = 6, and 6 - 8 = -2. The bits of v above len must be zero, as
// read_field leaves them.
inline int64_t sign_extend(uint64_t v, int len) {
  if (len >= 64) return static_cast<int64_t>(v);
  const uint64_t m = uint64_t{1} << (len - 1);
  return static_cast<int64_t>((v ^ m) - m);
}

// Bad arguments read as 0, which a caller can't tell from a field that holds zero.
uint64_t unsigned_field(const uint8_t *b, int64_t pos, int len, int width) {
  if (b == nullptr || len <= 0 || pos < 0) return 0;
  keep_last(pos, len, width);
  return read_field(b, pos, len);
}

int64_t signed_field(const uint8_t *b, int64_t pos, int len, int width) {
  if (b == nullptr || len <= 0 || pos < 0) return 0;
  // len may shrink here, and sign_extend must see the new value: a 40-bit field read with width 32
  // takes its sign from its ninth bit, not its first.
  keep_last(pos, len, width);
  return sign_extend(read_field(b, pos, len), len);
}

// Sign and magnitude: returns the magnitude (last `width` bits) and the sign through neg.
uint64_t sign_magnitude(const uint8_t *b, int64_t pos, int len, int width, bool &neg) {
  // Reads without checking its arguments, so callers test for null, empty and negative positions
  // first.
  neg = read_field(b, pos, 1) != 0;
  // The sign is taken before the magnitude is clamped, so an overlong field keeps its true sign. A
  // one-bit field is a sign with magnitude 0.
  return len >= 2 ? unsigned_field(b, pos + 1, len - 1, width) : 0;
}

double signmag_double(const uint8_t *b, int64_t pos, int len) {
  if (b == nullptr || len <= 0 || pos < 0) return 0.0;
  bool neg = false;
  // Magnitudes above 2^53 are rounded to the nearest double. A set sign over a zero magnitude
  // gives -0.0, which still compares equal to 0.
  const double mag = static_cast<double>(sign_magnitude(b, pos, len, 64, neg));
  return neg ? -mag : mag;
}

int32_t signmag_int(const uint8_t *b, int64_t pos, int len) {
  if (b == nullptr || len <= 0 || pos < 0) return 0;
  bool neg = false;
  // Held in 64 bits so that negating a full 32-bit magnitude can't overflow.
  const int64_t mag = static_cast<int64_t>(sign_magnitude(b, pos, len, 32, neg));
  return static_cast<int32_t>(neg ? -mag : mag);
}

// Two's complement writer: top bit of the field forced to the sign of data.
uint64_t with_sign_bit(int64_t data, int len) {
  // A value that fits the field is unchanged. One that doesn't keeps its sign and its low len - 1
  // bits: with len 4, 9 is stored as 0001 (1) and -9 as 1111 (-1). len must be 1 to 64, or the
  // shift below is undefined.
  uint64_t v = static_cast<uint64_t>(data);
  const uint64_t top = uint64_t{1} << (len - 1);
  return data < 0 ? (v | top) : (v & ~top);
}

// CRC tables, generated from the polynomials at compile time.
constexpr uint32_t kCrc24qPoly = 0x864CFBu;  // CRC-24Q (RTCM 3 framing)
constexpr uint32_t kCrc16Poly = 0x1021u;     // CRC-16/XMODEM (CCITT polynomial)
constexpr uint32_t kCrc32Poly = 0xEDB88320u; // reflected CRC-32 polynomial

constexpr std::array<uint32_t, 256> make_crc24q_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 16;
    // Bits pushed past bit 23 stay in c until the mask below; they don't disturb the test, which
    // looks at bit 23 alone.
    for (int k = 0; k < 8; ++k) c = (c & 0x800000u) ? ((c << 1) ^ kCrc24qPoly) : (c << 1);
    t[i] = c & 0xFFFFFFu;
  }
  return t;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? ((c << 1) ^ kCrc16Poly) : (c << 1);
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr auto kCrc24qTable = make_crc24q_table();

// CRC-24Q four bytes at a time: the register holds the CRC in its top 24 bits, and table k
// advances a byte through k further zero bytes (slice-by-4 of the same polynomial).
constexpr std::array<std::array<uint32_t, 256>, 4> make_crc24q_slices() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (uint32_t i = 0; i < 256; ++i) t[0][i] = kCrc24qTable[i] << 8;
  // Table k is built from table k - 1 by passing one more zero byte through the register, so the
  // tables must be filled in rising k.
  for (int k = 1; k < 4; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}
constexpr auto kCrc24qSlices = make_crc24q_slices();
constexpr auto kCrc16Table = make_crc16_table();

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The reflected form works from the least significant bit, so the byte starts at the bottom
    // and the register shifts right.
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? ((c >> 1) ^ kCrc32Poly) : (c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc32Table = make_crc32_table();

// IS-GPS-200 parity: masks over (word >> 6) = D29*, D30*, d1..d24 for D25..D30.
constexpr uint32_t kParityMask[6] = {0x2EC7CD2u, 0x1763E69u, 0x2BB1F34u,
                                     0x15D8F9Au, 0x1AEC7CDu, 0x22DEA27u};

}  // namespace

ORBILINK_API uint32_t mqcodec_getbitu(const uint8_t *buff, int pos, int len) {
  return static_cast<uint32_t>(unsigned_field(buff, pos, len, 32));
}

ORBILINK_API uint64_t mqcodec_getbitu64(const uint8_t *buff, int pos, int len) {
  return unsigned_field(buff, pos, len, 64);
}

ORBILINK_API int32_t mqcodec_getbits(const uint8_t *buff, int pos, int len) {
  return static_cast<int32_t>(signed_field(buff, pos, len, 32));
}

ORBILINK_API int64_t mqcodec_getbits64(const uint8_t *buff, int pos, int len) {
  return signed_field(buff, pos, len, 64);
}

ORBILINK_API double mqcodec_getbitg(const uint8_t *buff, int pos, int len) {
  return signmag_double(buff, pos, len);
}

ORBILINK_API int32_t mqcodec_getsnbits(const uint8_t *buff, int pos, int len) {
  return signmag_int(buff, pos, len);
}

ORBILINK_API int mqcodec_setbitu(uint8_t *buff, int pos, int len, uint32_t data) {
  if (buff == nullptr || len < 1 || len > 32 || pos < 0) return -1;
  write_field(buff, pos, len, data);
  return 0;
}

ORBILINK_API int mqcodec_setbits(uint8_t *buff, int pos, int len, int32_t data) {
  if (buff == nullptr || len < 1 || len > 32 || pos < 0) return 0;
  write_field(buff, pos, len, with_sign_bit(data, len));
  return 0;
}

ORBILINK_API uint32_t mqcodec_crc32(const uint8_t *buff, int len) {
  // Starts at 0 and has no final inversion, unlike the common zip CRC-32, so the two results
  // differ for the same data.
  uint32_t crc = 0;
  if (buff == nullptr) return 0;
  for (int i = 0; i < len; ++i) crc = kCrc32Table[(crc ^ buff[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

ORBILINK_API uint32_t mqcodec_crc24q(const uint8_t *buff, int len) {
  if (buff == nullptr) return 0;
  uint32_t crc = 0;  // CRC in the top 24 bits
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    // The four bytes enter most significant first. The earliest still has three bytes to pass
    // through, hence table 3 for the top byte and table 0 for the last.
    crc ^= static_cast<uint32_t>(buff[i]) << 24 | static_cast<uint32_t>(buff[i + 1]) << 16 |
           static_cast<uint32_t>(buff[i + 2]) << 8 | buff[i + 3];
    crc = kCrc24qSlices[3][crc >> 24] ^ kCrc24qSlices[2][(crc >> 16) & 0xFFu] ^
          kCrc24qSlices[1][(crc >> 8) & 0xFFu] ^ kCrc24qSlices[0][crc & 0xFFu];
  }
  // The remaining one to three bytes go singly; the register has the same layout, so the two loops
  // join without conversion.
  for (; i < len; ++i) crc = (crc << 8) ^ kCrc24qSlices[0][(crc >> 24) ^ buff[i]];
  return crc >> 8;
}

// Bit-by-bit form of the same CRC, with the register in the low 24 bits; it returns the same value
// as mqcodec_crc24q.
ORBILINK_API uint32_t mqcodec_crc24q_new(const uint8_t *buff, int len) {
  uint32_t crc = 0;
  if (buff == nullptr) return 0;
  for (int i = 0; i < len; ++i) {
    crc ^= static_cast<uint32_t>(buff[i]) << 16;
    for (int k = 0; k < 8; ++k) {
      crc <<= 1;
      // The XOR with 0x1000000 also clears the carried-out bit, keeping the register within 24
      // bits.
      if (crc & 0x1000000u) crc ^= 0x1000000u | kCrc24qPoly;
    }
  }
  return crc & 0xFFFFFFu;
}

ORBILINK_API uint16_t mqcodec_crc16(const uint8_t *buff, int len) {
  uint16_t crc = 0;
  if (buff == nullptr) return 0;
  for (int i = 0; i < len; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ buff[i]) & 0xFFu]);
  return crc;
}

ORBILINK_API int mqcodec_decode_word(uint32_t word, uint8_t *data) {
  // Must come before the parity sum, which is taken over the true data bits. The mask covers bits
  // 6 to 29, leaving D29*, D30* and the six received parity bits as they are.
  if (word & 0x40000000u) word ^= 0x3FFFFFC0u;  // D30* set: data bits were sent inverted
  uint32_t parity = 0;
  for (uint32_t mask : kParityMask)
    parity = (parity << 1) | (static_cast<uint32_t>(std::popcount((word >> 6) & mask)) & 1u);
  if (parity != (word & 0x3Fu)) return 0;
  // A null data pointer makes this a parity check alone.
  if (data == nullptr) return 1;
  // The narrowing casts drop D29* and D30*, which lie above d1.
  data[0] = static_cast<uint8_t>(word >> 22);
  data[1] = static_cast<uint8_t>(word >> 14);
  data[2] = static_cast<uint8_t>(word >> 6);
  return 1;
}

namespace mqcodec {

// In these bounded readers a field that bits_inside rejects reads as 0, just like a field holding
// zero.
uint32_t getbitu(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getbitu(buff, pos, len) : 0;
}
uint64_t getbitu64(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getbitu64(buff, pos, len) : 0;
}
int32_t getbits(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getbits(buff, pos, len) : 0;
}
int64_t getbits64(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getbits64(buff, pos, len) : 0;
}
double getbitg(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getbitg(buff, pos, len) : 0.0;
}
int32_t getsnbits(const uint8_t *buff, size_t nbytes, int pos, int len) {
  return bits_inside(nbytes, pos, len) ? mqcodec_getsnbits(buff, pos, len) : 0;
}

int setbitu(uint8_t *buff, size_t nbytes, int pos, int len, uint32_t data) {
  // A length above 32 is passed on as 0, which setbitu64 refuses with -1.
  return setbitu64(buff, nbytes, pos, len > 32 ? 0 : len, data);
}
int setbitu64(uint8_t *buff, size_t nbytes, int pos, int len, uint64_t data) {
  if (buff == nullptr || len < 1 || len > 64 || !bits_inside(nbytes, pos, len)) return -1;
  write_field(buff, pos, len, data);
  return 0;
}
int setbits(uint8_t *buff, size_t nbytes, int pos, int len, int32_t data) {
  return setbits64(buff, nbytes, pos, len > 32 ? 0 : len, data);
}
int setbits64(uint8_t *buff, size_t nbytes, int pos, int len, int64_t data) {
  // Checked here as well as in setbitu64, because with_sign_bit runs first and shifts by len - 1.
  if (len < 1 || len > 64) return -1;
  return setbitu64(buff, nbytes, pos, len, with_sign_bit(data, len));
}
int setbitg(uint8_t *buff, size_t nbytes, int pos, int len, int64_t data) {
  // Needs at least two bits: one for the sign and one of magnitude.
  if (buff == nullptr || len < 2 || len > 64 || !bits_inside(nbytes, pos, len)) return -1;
  // Negated as unsigned, so the most negative int64_t has a defined magnitude of 2^63.
  const uint64_t mag = data < 0 ? uint64_t{0} - static_cast<uint64_t>(data) : static_cast<uint64_t>(data);
  write_field(buff, pos, 1, data < 0 ? 1u : 0u);
  // Magnitude bits beyond len - 1 are dropped: with len 4, -5 is stored as 1 101, while -9 becomes
  // 1 001 and reads back as -1.
  write_field(buff, pos + 1, len - 1, mag);
  return 0;
}

}  // namespace mqcodec
