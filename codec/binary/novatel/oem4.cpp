// NovAtel OEM4/OEM6 logs: long frames (AA 44 12) and the short frames (AA 44 13) of the INS
// and IMU logs (NovAtel OEM6/OEM7 and SPAN firmware reference layouts).
#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/object/format_entries.h"

namespace {

using namespace mqcodec::novatel;

// Maps NovAtel log ids to body decoders, with one table for long frames and one for short frames.
// Most rows lead to decoders shared with the other readers, and the small wrappers here fix the
// options that suit this format. The byte reader is given a decoder for each header type; both end
// in the same dispatch, which checks the row's minimum frame length before the body is read.
// Records are not cleared first, so fields a log does not carry keep their earlier values.
constexpr int kChannelEntry = 112;
// Channel-list system codes 0..9 -> system index; kKeep leaves the entry's system as it is.
constexpr int kKeep = -2;
constexpr int kChannelSystem[10] = {1, 3, 2, 4, kKeep, kKeep, 6, 5, kKeep, -1};

int32_t range(LogCtx &c) { return decode_range(c.s, kOem4, false); }
int32_t rangecmp(LogCtx &c) { return decode_rangecmp(c.s, kOem4, false); }
// The rules select the IODE at body 16, no truncation of the URA, and toe cut to whole seconds.
int32_t gps(LogCtx &c) { return log_gps_eph(c, {false, false, true}); }
// The PRN opens the body and the subframes end at body byte 102; with the 28-byte header that is
// the row's minimum of 130.
int32_t gps_subframes(LogCtx &c) { return log_gps_subframes(c, 0, 12); }
int32_t glo(LogCtx &c) { return log_glo_eph(c, false, GloUtc::kAlways); }
int32_t gal(LogCtx &c) { return log_gal_eph(c, false); }
int32_t bds(LogCtx &c) { return log_bds_eph(c, false, true); }
int32_t imu(LogCtx &c) { return log_imu(c, false, false); }
int32_t imu_ext(LogCtx &c) { return log_imu(c, true, false); }
// Position logs 42 and 1429 into the kind-130 record.
int32_t oem4_decode_position(LogCtx &c) { return log_position(c); }

int32_t three_words(LogCtx &c) {
  // Needs 28 + 12 = 40 bytes, well within the row's minimum of 72.
  memcpy(c.s->rec140, c.b, 12);
  return c.kind;
}

// Only the raw IMU record's time: week at body 12, seconds at body 4.
int32_t imu_time(LogCtx &c) {
  auto *r = static_cast<mqcodec_novatel_imu *>(mqcodec_raw_record(c.s, MQCODEC_KIND_IMU_RAW));
  r->time = mqcodec_gpst2time(static_cast<int>(le<uint32_t>(c.b + 12)), le<double>(c.b + 4));
  return c.kind;
}

int32_t channels(LogCtx &c) {
  mqcodec_raw_satlist *list = c.s->posblk->sats;
  const uint32_t n = le<uint32_t>(c.b);
  // Emptied before the checks, so a refused log leaves no entries of an earlier one counted.
  list->count = 0;
  // The row's minimum of 32 covers only the header and the count, so the entries are checked here:
  // two need 28 + 4 + 224 = 256 bytes. The sum is made in 64 bits so that a large count cannot
  // wrap, and the second test keeps n within the satellite limit.
  if (!reaches(c.s, kHeader + 4 + static_cast<int64_t>(kChannelEntry) * n) || n > MQCODEC_MAXSAT_ALL)
    return MQCODEC_ERR_LENGTH;
  list->count = n;
  auto *out = reinterpret_cast<mqcodec_novatel_channel *>(list->sats);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *p = c.b + 4 + kChannelEntry * i;
    const uint32_t code = le<uint32_t>(p);
    // Codes 4, 5, 8 and anything from 10 up write no system, so the entry keeps the one it held,
    // while its other words are replaced.
    if (code < 10 && kChannelSystem[code] != kKeep) out[i].system = kChannelSystem[code];
    out[i].word1 = le<uint32_t>(p + 4);
    out[i].byte2 = p[8];
    out[i].word3 = le<uint32_t>(p + 12);
  }
  return c.kind;
}

constexpr LogRow kLongLogs[] = {
    {7, 102, 102, 252, gps},
    {41, 102, 102, 130, gps_subframes},
    {42, 130, 130, 100, oem4_decode_position},
    {43, 101, 101, 32, range},
    {99, 131, 131, 72, log_velocity},
    {101, 141, 141, 0, log_nothing},
    {140, 101, 101, 32, rangecmp},
    {174, 136, 136, 56, log_dop},
    {175, 137, 137, 72, log_refstation},
    {241, 132, 132, 140, log_ecef},
    {268, 502, 502, 68, imu},
    {492, 140, 140, 72, three_words},
    {507, 501, 501, 116, log_ins},
    {723, 103, 103, 172, glo},
    {812, 503, 503, 84, log_imu_corr},
    {971, 139, 139, 72, log_heading},
    {1043, 138, 138, 44, log_satvis},
    {1122, 127, 127, 248, gal},
    {1194, 146, 146, 32, channels},
    {1429, 130, 1301, 100, oem4_decode_position},
    {1430, 131, 1311, 72, log_velocity},
    {1461, 5022, 5022, 68, imu_ext},
    {1465, 5012, 5012, 154, log_ins_sd},
    {1696, 128, 128, 224, bds},
    {10001, 502, 502, 113, imu_time},
};

// Short logs: minimum frame lengths count the 12-byte short header.
constexpr LogRow kShortLogs[] = {
    {325, 502, 5021, 52, imu},
    {508, 501, 5011, 100, log_ins},
    {813, 503, 503, 68, log_imu_corr},
    {1462, 502, 5023, 52, imu_ext},
};

// The week check is off, so a resolved week below 1 does not refuse the frame.
int32_t oem4_decode_message(mqcodec_rawstruct *s) {
  return decode_long(s, kLongLogs, sizeof kLongLogs / sizeof kLongLogs[0], false, Clear::kNone);
}

// The CRC comes first, so a damaged frame cannot change the message time. Bodies match those of
// the long logs, hence the shared decoders: raw IMU needs 12 + 40 = 52 bytes here and 28 + 40 = 68
// in a long frame.
int32_t decode_short(mqcodec_rawstruct *s) {
  const uint8_t *b = s->buff;
  if (!crc_ok(b, s->frame_len)) return MQCODEC_ERR_CRC;
  work(s).time = header_time(le<uint16_t>(b + kShortWeek), le<uint32_t>(b + kShortMillis),
                             s->leapsec, nullptr);
  return dispatch(s, kShortLogs, sizeof kShortLogs / sizeof kShortLogs[0],
                  le<uint16_t>(b + kShortId), b + kShortHeader, Clear::kNone);
}

}  // namespace

namespace mqcodec::novatel {

int oem4_tracking_status(uint32_t word, Tracking *t) { return tracking_status(kOem4, word, t); }

}  // namespace mqcodec::novatel

int32_t mqcodec_input_oem4(mqcodec_rawstruct *s, uint8_t byte) {
  return input_byte(s, byte, oem4_decode_message, decode_short);
}

int32_t mqcodec_input_oem4_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                                 int32_t *consumed) {
  // Only the long-frame decoder is passed on, unlike in the byte reader.
  return input_block(s, block, length, consumed, oem4_decode_message);
}

int32_t mqcodec_deframe_oem4(mqcodec_novatel_deframe *d, uint8_t byte) {
  return deframe(d, byte, true);
}
