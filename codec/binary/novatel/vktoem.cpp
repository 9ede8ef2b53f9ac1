// The own receiver format `vktoem`: NovAtel long frames carrying observation, ephemeris,
// solution and INS logs in the OEM4 layouts.
#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/object/format_entries.h"

namespace {

using namespace mqcodec::novatel;

// Reads the own receiver format by feeding bytes or blocks to the shared NovAtel framing, with
// vktoem_decode_message as the callback for a frame. That callback passes kLogs to decode_long,
// and the small functions here bind the shared log decoders to this format's options so that they
// fit the table. Both range lists use the kVktoem dialect and do not clear the epoch record first.
int32_t range(LogCtx &c) { return decode_range(c.s, kVktoem, false); }
// With `clear` false, a list that has the time of the current epoch joins its satellites;
// otherwise epoch_at empties the epoch.
int32_t rangecmp(LogCtx &c) { return decode_rangecmp(c.s, kVktoem, false); }
int32_t gps(LogCtx &c) { return log_gps_eph(c, {true, false, false}); }
int32_t glo(LogCtx &c) { return log_glo_eph(c, true, GloUtc::kWhenPositive); }
int32_t gal(LogCtx &c) { return log_gal_eph(c, true); }
int32_t imu(LogCtx &c) { return log_imu(c, false, true); }
int32_t imu_ext(LogCtx &c) { return log_imu(c, true, true); }

// Log id, record kind, minimum frame length (header and body), body decoder.
constexpr LogRow kLogs[] = {
    {7, 102, 102, 252, gps},
    {8, 119, 119, 136, log_nothing},
    {42, 130, 130, 100, log_position},
    {43, 101, 101, 32, range},
    {99, 131, 131, 72, log_velocity},
    {140, 101, 101, 32, rangecmp},
    {174, 136, 136, 56, log_dop},
    {175, 137, 137, 72, log_refstation},
    {241, 132, 132, 140, log_ecef},
    {268, 502, 502, 68, imu},
    {507, 501, 501, 116, log_ins},
    {723, 103, 103, 172, glo},
    {812, 503, 503, 84, log_imu_corr},
    {1043, 138, 138, 44, log_satvis},
    {1122, 127, 127, 248, gal},
    {1461, 5022, 5022, 68, imu_ext},
    {1465, 5012, 5012, 154, log_ins_sd},
    {1583, 128, 128, 216, log_bds_eph_own},
};

int32_t vktoem_decode_message(mqcodec_rawstruct *s) {
  return decode_long(s, kLogs, sizeof kLogs / sizeof kLogs[0], true, Clear::kAll);
}

}  // namespace

namespace mqcodec::novatel {

int vktoem_tracking_status(uint32_t word, Tracking *t) { return tracking_status(kVktoem, word, t); }
int vktoem_signal_slot(int sys, int code, int freq) { return signal_slot_of(kVktoem, sys, code, freq); }
// Needs no dialect, because the search and the room check depend on the state alone.
int vktoem_obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys) {
  return obs_satellite(s, t, prn, sys);
}

}  // namespace mqcodec::novatel

int32_t mqcodec_input_vktoem(mqcodec_rawstruct *s, uint8_t byte) {
  return input_byte(s, byte, vktoem_decode_message, nullptr);
}

int32_t mqcodec_input_vktoem_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                               int32_t *consumed) {
  return input_block(s, block, length, consumed, vktoem_decode_message);
}

int32_t mqcodec_deframe_vktoem(mqcodec_novatel_deframe *d, uint8_t byte) {
  return deframe(d, byte, false);
}

int32_t mqcodec_novatel_refused(const mqcodec_rawstruct *s) {
  // A null state reports 0 instead of being dereferenced.
  return s != nullptr ? static_cast<int32_t>(work(s).refused) : 0;
}

int32_t mqcodec_novatel_dropped(const mqcodec_rawstruct *s) {
  // store_entry counts two cases under this reason: a satellite that finds no room in the epoch,
  // and a signal replaced by a later one in the same slot.
  return mqcodec::detail::dropped(s, MQCODEC_DROP_CAPACITY);
}
