/* Conversion of a user's recordings into a replay schedule for a C host, with one-line reasons
 * for what cannot be replayed. */
#ifndef ORBILINK_TOOLS_REPLAY_REPLAY_CONVERT_H
#define ORBILINK_TOOLS_REPLAY_REPLAY_CONVERT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A u-blox rover capture (UBX, may end in .gz) with the base's recorded RTCM 3 stream. */
int orbilink_convert_ubx(const char *rover, const char *base, const char *schedule, char *error, size_t size);
/* RINEX observation files of the base and the rover, a navigation file and the base's surveyed
 * coordinate (ECEF, m). */
int orbilink_convert_rinex(const char *base, const char *rover, const char *nav, const double base_xyz[3],
                           const char *schedule, char *error, size_t size);

#ifdef __cplusplus
}
#endif

#endif
