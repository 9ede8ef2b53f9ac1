// kyvo ephemeris messages: 32019 (GPS and SBAS), 32020 (GLONASS), 32042 (BeiDou), 32045
// (Galileo F/NAV) and 32046 (Galileo I/NAV). Their bodies are the fields of RTCM 3 messages
// 1019, 1020, 1042, 1045 and 1046 behind a 6-bit satellite number, with a 16-bit week; 32020
// adds the GPS-UTC leap seconds and the Galileo messages a 20-bit time of transmission.
#pragma once

#include <stdint.h>

#include "codec/records/nav_records.h"
#include "codec/common/time.h"

namespace orbilink::kyvo {

inline constexpr int kEphGps = 32019;
inline constexpr int kEphGlo = 32020;
inline constexpr int kEphBds = 32042;
inline constexpr int kEphGalF = 32045;
inline constexpr int kEphGalI = 32046;

// Message length (L + 6) below which each message is refused with -8004.
int eph_min_length(int number);

// Decodes 32019, 32042, 32045 or 32046 from a frame whose message length is msglen into eph
// (cleared first). Returns the message kind (102, 128, 127), -8004 for a short message or
// -8006 for a satellite the codec numbering refuses.
int read_eph(int number, const uint8_t *frame, int msglen, mqcodec_eph *eph);

// Decodes 32020 into geph (cleared first); *now becomes the message's GPS time. Returns 103,
// -8004 or -8006 (bad slot or date).
int read_geph(const uint8_t *frame, int msglen, mqcodec_geph *geph, mqcodec_time *now);

// Writes the body of 32019, 32042, 32045 or 32046 from bit kBodyBit of a frame begun with
// frame_begin; returns the bit after the body, or 0 when the record's satellite cannot be
// carried.
int write_eph(int number, uint8_t *frame, const mqcodec_eph &eph);

// Writes the body of 32020. The GPS-UTC offset is the record's, else leapsec when it is
// 1..255, else 18 (the codec states' default, which their readers apply).
int write_geph(uint8_t *frame, const mqcodec_geph &geph, int leapsec);

}  // namespace orbilink::kyvo
