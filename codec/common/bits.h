// Bit fields of big-endian bit streams (RTCM 3, kyvo, GPS and GLONASS navigation words,
// receiver frames) and the codec's checksums. Bit position `pos` is bit 7 - pos % 8 of byte
// pos / 8: bit 0 is the most significant bit of the first byte, fields are read most
// significant bit first. All functions are pure.
//
// Two forms:
//  - the exported C functions keep the classic (buffer, position, length) arguments; the
//    caller guarantees that the field lies inside the buffer;
//  - the bounded C++ forms in namespace mqcodec take the buffer's size in bytes as well and
//    read nothing (result 0) or write nothing (result -1) when the field is not wholly inside.
//    Library code uses the bounded forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Unsigned field of 1..32 bits; a longer field keeps its last 32 bits; length <= 0 gives 0.
ORBILINK_API uint32_t mqcodec_getbitu(const uint8_t *buff, int pos, int len);
// Unsigned field of 1..64 bits; a longer field keeps its last 64 bits.
ORBILINK_API uint64_t mqcodec_getbitu64(const uint8_t *buff, int pos, int len);
// Two's complement field of 1..32 bits, sign-extended from the field's top bit.
ORBILINK_API int32_t mqcodec_getbits(const uint8_t *buff, int pos, int len);
// Two's complement field of 1..64 bits, sign-extended from the field's top bit.
ORBILINK_API int64_t mqcodec_getbits64(const uint8_t *buff, int pos, int len);
// Sign and magnitude: the bit at pos is the sign, the next len - 1 bits the magnitude.
// A length below 2 gives magnitude 0 (-0.0 with the sign set); length <= 0 gives 0.
ORBILINK_API double mqcodec_getbitg(const uint8_t *buff, int pos, int len);
// Sign and magnitude as mqcodec_getbitg, as an integer (magnitude of at most 31 bits).
ORBILINK_API int32_t mqcodec_getsnbits(const uint8_t *buff, int pos, int len);

// Writes the low len bits of data, most significant first; only the field's bits change.
// Returns -1 (nothing written) for a length outside 1..32, else 0.
ORBILINK_API int mqcodec_setbitu(uint8_t *buff, int pos, int len, uint32_t data);
// Forces the field's top bit to the sign of data and writes the low len bits; a length
// outside 1..32 writes nothing. Always 0.
ORBILINK_API int mqcodec_setbits(uint8_t *buff, int pos, int len, int32_t data);

// CRC-32, reflected polynomial 0xEDB88320, initial value 0, no final XOR (NovAtel-framed and
// Unicore frames), bit by bit. "123456789" gives 0x2DFD2D88. A count <= 0 gives 0.
ORBILINK_API uint32_t mqcodec_crc32(const uint8_t *buff, int len);
// CRC-24Q of RTCM 3 and kyvo frames (polynomial 0x864CFB, initial 0), by tables (four bytes
// a step). "123456789" gives 0xCDE703.
ORBILINK_API uint32_t mqcodec_crc24q(const uint8_t *buff, int len);
// The same CRC-24Q computed bit by bit; same results as mqcodec_crc24q.
ORBILINK_API uint32_t mqcodec_crc24q_new(const uint8_t *buff, int len);
// CRC-16 with polynomial 0x1021, initial 0, no reflection or final XOR (XMODEM), by table.
// "123456789" gives 0x31C3.
ORBILINK_API uint16_t mqcodec_crc16(const uint8_t *buff, int len);

// GPS navigation-word parity (IS-GPS-200). word: D29* and D30* of the previous word in bits
// 31 and 30, the word's 30 transmitted bits in bits 29..0. When the parity holds, stores the
// 24 data bits (re-inverted when D30* is set) as three bytes in data and returns 1; otherwise
// writes nothing and returns 0.
ORBILINK_API int mqcodec_decode_word(uint32_t word, uint8_t *data);

ORBILINK_C_END

#ifdef __cplusplus
namespace mqcodec {

// True when the field [pos, pos + len) lies inside a buffer of nbytes bytes (len >= 0).
constexpr bool bits_inside(size_t nbytes, int pos, int len) {
  return pos >= 0 && len >= 0 && static_cast<uint64_t>(pos) + static_cast<uint64_t>(len) <=
                                     static_cast<uint64_t>(nbytes) * 8u;
}

// Bounded readers: as the C functions, and 0 when the field is not wholly inside the buffer.
uint32_t getbitu(const uint8_t *buff, size_t nbytes, int pos, int len);
uint64_t getbitu64(const uint8_t *buff, size_t nbytes, int pos, int len);
int32_t getbits(const uint8_t *buff, size_t nbytes, int pos, int len);
int64_t getbits64(const uint8_t *buff, size_t nbytes, int pos, int len);
double getbitg(const uint8_t *buff, size_t nbytes, int pos, int len);
int32_t getsnbits(const uint8_t *buff, size_t nbytes, int pos, int len);

// Bounded writers of 1..32 (…64) bit fields: 0 when written, -1 (nothing written) for a
// length out of range or a field not wholly inside the buffer.
int setbitu(uint8_t *buff, size_t nbytes, int pos, int len, uint32_t data);
int setbitu64(uint8_t *buff, size_t nbytes, int pos, int len, uint64_t data);
// Two's complement: the low len bits of data with the top bit forced to the sign.
int setbits(uint8_t *buff, size_t nbytes, int pos, int len, int32_t data);
int setbits64(uint8_t *buff, size_t nbytes, int pos, int len, int64_t data);
// Sign and magnitude (GLONASS fields): sign bit, then |data| in len - 1 bits (len 2..64).
int setbitg(uint8_t *buff, size_t nbytes, int pos, int len, int64_t data);

}  // namespace mqcodec
#endif
