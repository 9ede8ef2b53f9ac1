// The codec library's own satellite numbering (1..186, SBAS included), system codes and
// indexes, the table of two-character observation codes with their frequency indexes, and
// the code priorities used when two codes compete for one frequency slot. Codec and engine
// records are converted through system and PRN, never by satellite number.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// System codes (bit values shared with the engine).
enum {
  MQCODEC_SYS_NONE = 0,
  MQCODEC_SYS_GPS = 1,
  MQCODEC_SYS_SBS = 2,
  MQCODEC_SYS_GLO = 4,
  MQCODEC_SYS_GAL = 8,
  MQCODEC_SYS_QZS = 16,
  MQCODEC_SYS_CMP = 32,
};

// System indexes, as stored in the `sys` fields of the codec records.
enum {
  MQCODEC_SYSID_GPS = 1,
  MQCODEC_SYSID_SBS = 2,
  MQCODEC_SYSID_GLO = 3,
  MQCODEC_SYSID_GAL = 4,
  MQCODEC_SYSID_QZS = 5,
  MQCODEC_SYSID_CMP = 6,
};

// Satellite number ranges: GPS 1-32, GLONASS 33-60, Galileo 61-96, QZSS 97-103,
// BeiDou 104-167, SBAS 168-186.
enum {
  MQCODEC_MAXSAT = 186,
  MQCODEC_MAXCODE = 60,   // observation codes 1..60
  MQCODEC_NFREQ_IDX = 6,  // frequency indexes 1..6
};

// One observation code: two-character text ("1C") and frequency index 1..6 (0 for entry 0).
typedef struct mqcodec_obscode {
  char text[3];
  uint8_t freq;
} mqcodec_obscode;

// Observation codes indexed by code number; entry 0 is the empty code. (Exported tables are
// declared extern so that C callers see a declaration, not a definition.)
extern ORBILINK_VISIBLE const mqcodec_obscode mqcodec_obscode_table[MQCODEC_MAXCODE + 1];
// Attribute letters in order of preference, rows GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou,
// six frequency columns each.
extern ORBILINK_VISIBLE const char *const mqcodec_codepri_table[6][6];

// Satellite number of (system code, PRN), 0 when the system or PRN is not accepted.
ORBILINK_API int mqcodec_satno(int sys, int prn);
// System code of a satellite number and, when prn is given, its PRN (GLONASS slot, QZSS
// 193..199, SBAS 120..138); 0 and PRN 0 for a number outside 1..186.
ORBILINK_API int mqcodec_satsys(int sat, int *prn);
// System code to system index (1..6), 0 for anything else.
ORBILINK_API int mqcodec_sysid(int sys);
// The number after the first character of a text id ("G12" gives 12), 0 when none.
ORBILINK_API int mqcodec_satid2prn(const char *id);
// Satellite number of a text id: "G05", "R05", "E11", "C20", "J01" (QZSS 193 + n - 1),
// "S20" (SBAS 100 + n), or a plain PRN ("12", "120", "193"); 0 when not recognised.
ORBILINK_API int mqcodec_satid2no(const char *id);
// Code number of a two-character code text (1..60) and its frequency index; 0 (frequency 0)
// when unknown.
ORBILINK_API int mqcodec_obs2code(const char *obs, int *freq);
// Code text and frequency index of a code number (low 8 bits); "" and 0 outside 1..60.
ORBILINK_API const char *mqcodec_code2obs(int code, int *freq);
// Priority 0..15 of a code of a system (15: chosen by an option "-GL1P" style entry).
ORBILINK_API int mqcodec_getcodepri(int sys, int code, const char *opt);
// The same for RINEX input of version ver x 100 (BeiDou columns differ up to 3.02).
ORBILINK_API int mqcodec_getcodepri_rnx(int ver, int sys, int code, const char *opt);
// n raised to the next multiple of 8 (0 stays 0).
ORBILINK_API unsigned mqcodec_ceilby8(unsigned n);
// Receiver sub-type character to codec format id, -1 for an unknown character.
ORBILINK_API int mqcodec_get_oem_type(int subtype);

ORBILINK_C_END

#ifdef __cplusplus
namespace mqcodec {
// System index (1..6) back to the system code, 0 for anything else.
int sys_from_index(int index);
}  // namespace mqcodec
#endif
