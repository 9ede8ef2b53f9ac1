// The `zelt` receiver format: NovAtel long frames with its own signal table and log set;
// observation logs of one time build one epoch.
#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/object/format_entries.h"

namespace {

using namespace mqcodec::novatel;

// The wrappers from here to bds fix this format's arguments to the shared decoders, leaving the
// one-parameter form that a kLogs row holds.
int32_t range(LogCtx &c) { return decode_range(c.s, kZelt, false); }
int32_t rangecmp(LogCtx &c) { return decode_rangecmp(c.s, kZelt, false); }
int32_t gps(LogCtx &c) { return log_gps_eph(c, {false, true, false}); }
int32_t glo(LogCtx &c) { return log_glo_eph(c, false, GloUtc::kUnsigned); }
int32_t gal(LogCtx &c) { return log_gal_eph(c, true); }
int32_t bds(LogCtx &c) { return log_bds_eph(c, true, false); }
// Position logs 42 and 47 into the kind-130 record.
int32_t zelt_decode_position(LogCtx &c) { return log_position(c); }

// The third number repeats the kind in the second, except for logs 47 and 100: 1301 and 1311 tell
// them from logs 42 and 99, which share kinds 130 and 131.
constexpr LogRow kLogs[] = {
    {7, 102, 102, 252, gps},
    {42, 130, 130, 100, zelt_decode_position},
    {43, 101, 101, 32, range},
    {45, 101, 101, 32, range},
    {47, 130, 1301, 100, zelt_decode_position},
    {99, 131, 131, 72, log_velocity},
    {100, 131, 1311, 72, log_velocity},
    {101, 141, 141, 72, log_rcvtime},
    {140, 101, 101, 32, rangecmp},
    {174, 136, 136, 56, log_dop},
    {175, 137, 137, 72, log_refstation},
    {241, 132, 132, 140, log_ecef},
    {723, 103, 103, 172, glo},
    {971, 139, 139, 72, log_heading},
    {1122, 127, 127, 248, gal},
    {1696, 128, 128, 224, bds},
    {1697, 128, 128, 224, bds},
    {2375, 128, 128, 248, log_bds_eph2},
};

// The row count comes from the size of kLogs, so adding a log takes only a row and its handler.
int32_t zelt_decode_message(mqcodec_rawstruct *s) {
  return decode_long(s, kLogs, sizeof kLogs / sizeof kLogs[0], false, Clear::kAllButEpoch);
}

}  // namespace

namespace mqcodec::novatel {

// Uses the same kZelt table as range and rangecmp, so editing that table changes both decoding and
// this lookup.
int zelt_tracking_status(uint32_t word, Tracking *t) { return tracking_status(kZelt, word, t); }
int zelt_signal_slot(int sys, int code, int freq) { return signal_slot_of(kZelt, sys, code, freq); }
int zelt_obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys) {
  return obs_satellite(s, t, prn, sys);
}

}  // namespace mqcodec::novatel

// Nothing is kept here between calls, so a frame spread over many bytes needs the same s each
// time.
int32_t mqcodec_input_zelt(mqcodec_rawstruct *s, uint8_t byte) {
  return input_byte(s, byte, zelt_decode_message, nullptr);
}

// Shares zelt_decode_message with the per-byte entry, so kLogs governs both routes.
int32_t mqcodec_input_zelt_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                               int32_t *consumed) {
  return input_block(s, block, length, consumed, zelt_decode_message);
}

// Takes its own state and no decode callback, so kLogs plays no part here.
int32_t mqcodec_deframe_zelt(mqcodec_novatel_deframe *d, uint8_t byte) {
  return deframe(d, byte, false);
}
