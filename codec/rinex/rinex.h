// RINEX observation and navigation text: the output option records, the header records that
// the writers read and the readers fill, the header and body writers (RINEX 2.11 and
// 3.02-3.04, CR LF line ends) and the readers of RINEX 2.10-3.04 files from an open file.
//
// Writers format into a caller buffer of MQCODEC_RINEX_OUT_BYTES bytes, always from offset 0,
// and return the length of the text: -1 when the buffer has no room, -2 for a value out of
// range, -8008 for options without a version.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "codec/common/time.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct mqcodec_rinexstruct mqcodec_rinexstruct;

enum {
  MQCODEC_RNX_NSYS = 6,          // system index GPS 0, GLONASS 1, Galileo 2, QZSS 3, BeiDou 4, SBAS 5
  MQCODEC_RNX_MAXTYPE = 64,      // observation types per system
  MQCODEC_RNX_MAXCOMMENT = 100,  // comment lines of a header
  MQCODEC_RNX_COMMENT = 61,      // bytes of one comment entry
  MQCODEC_RNX_MAXWLSAT = 64,     // satellites with their own wavelength factors
  MQCODEC_RNX_BUF = 20480,       // writers' output buffer
};

// Observation output options (option 302).
typedef struct mqcodec_rnxopt {
  mqcodec_time tstart;   // start of the output window
  mqcodec_time tend;     // end of the window; the window applies when its seconds are non-zero
  int32_t version;       // 211, 302, 303, 304
  uint32_t sysmask;      // a single system bit, or 255
  int32_t nobs[MQCODEC_RNX_NSYS];
  uint8_t satsel[186];   // per codec satellite number 1..186: non-zero = output
  char obstype[MQCODEC_RNX_NSYS][MQCODEC_RNX_MAXTYPE][4];
  char codemask[MQCODEC_RNX_NSYS][64];  // per code 1..64 (entry code-1): '0' never output
  uint8_t reserved_[14];                // up to the option size the object copies
} mqcodec_rnxopt;

// Navigation output options (option 301).
typedef struct mqcodec_rnxnavopt {
  int32_t version;
  uint32_t sysmask;
  int32_t outleaps;
  int32_t outiono;
  int32_t outtime;
  uint8_t satsel[186];
  uint8_t reserved_[34];                // up to the option size the object copies
} mqcodec_rnxnavopt;

// Observation header (request 150; part of the kind-151 result).
typedef struct mqcodec_rnxobsh {
  int32_t version;
  uint32_t ncomment;
  char (*comment)[MQCODEC_RNX_COMMENT];
  mqcodec_time tfirst;
  mqcodec_time tlast;
  double interval;
  char *program;         // 21 bytes
  char *runby;           // 21 bytes
  char marker[61];
  char markerno[21];
  char markertype[41];
  char observer[21];
  char agency[41];
  char anttype[21];
  char antno[21];
  char rectype[21];
  char recver[21];
  char recno[21];
  double pos[3];         // approximate marker position, ECEF (m)
  double antdel[3];      // antenna delta up, east, north (m)
  int32_t leaps;
} mqcodec_rnxobsh;

// Navigation header (requests 152, 155-157; kinds 152, 155-157 read).
typedef struct mqcodec_rnxnavh {
  char *program;
  char *runby;
  int32_t version;
  uint32_t ncomment;
  char (*comment)[MQCODEC_RNX_COMMENT];
  double utc_gps[4];     // A0, A1, T, W
  double utc_glo[4];
  double utc_gal[4];
  double utc_qzs[4];
  double utc_bds[4];
  double ion_gps[8];     // alpha 0-3, beta 0-3
  double ion_gal[4];     // ai0, ai1, ai2, fourth value
  double ion_qzs[8];
  double ion_bds[8];
  uint32_t leaps;
  int32_t sys;           // system bits of the file's version line
} mqcodec_rnxnavh;

// GLONASS navigation header (request and kind 153).
typedef struct mqcodec_rnxgnavh {
  int32_t version;
  uint32_t ncomment;
  uint32_t leaps;
  char *program;
  char *runby;
  char (*comment)[MQCODEC_RNX_COMMENT];
} mqcodec_rnxgnavh;

// Meteorological header.
typedef struct mqcodec_rnxmeteh {
  int32_t version;
  char *program;
  char *runby;
  char *marker;
  char *markerno;
  char *sensor;          // four 21-byte texts: model, PR, TD, HR sensor types
  double pos[3];
  double height;
} mqcodec_rnxmeteh;

// Meteorological data line (kind 109).
typedef struct mqcodec_rnxmete {
  mqcodec_time time;
  double pressure;
  double temperature;
  double humidity;
} mqcodec_rnxmete;

// Per-satellite wavelength factors of a RINEX 2 header.
typedef struct mqcodec_rnxwlsat {
  int32_t l1;
  int32_t l2;
  int32_t prn;
} mqcodec_rnxwlsat;

// Observation header result (kind 151).
typedef struct mqcodec_rnxobsinfo {
  mqcodec_rnxobsh *obsh;
  char date[9];          // creation date and time texts of PGM / RUN BY / DATE
  char time[9];
  char (*obstype)[MQCODEC_RNX_MAXTYPE][4];  // six lists of RINEX 3 codes
  uint8_t *glofrq;       // 28 slots: frequency number + 8, 0 = none given
  int32_t widelane;      // a comment names widelane satellite fractional biases
  int32_t nsat;          // satellite count line
  int32_t wlfact[2];     // default wavelength factors L1, L2
  int32_t nwlsat;
  mqcodec_rnxwlsat wlsat[MQCODEC_RNX_MAXWLSAT];
  double glo_cpbias[4];  // C1C, C1P, C2C, C2P (m)
} mqcodec_rnxobsinfo;

// Type table of one system's observation list, as the body reader uses it.
typedef struct mqcodec_rnxsigtab {
  int32_t n;
  int32_t freq[MQCODEC_RNX_MAXTYPE];  // frequency index 1..6
  int32_t slot[MQCODEC_RNX_MAXTYPE];  // signal slot, -1 = not stored
  int32_t pri[MQCODEC_RNX_MAXTYPE];   // code priority, 0 = not used
  int32_t kind[MQCODEC_RNX_MAXTYPE];  // C 0, L 1, D 2, S 3
  int32_t code[MQCODEC_RNX_MAXTYPE];  // codec signal code, 0 unknown
} mqcodec_rnxsigtab;

// --- Writers --------------------------------------------------------------------------
ORBILINK_API int timestr_rnx(char *text);
ORBILINK_API int outnavf_buf(char *buf, int32_t *pos, double value);
ORBILINK_API int32_t mqcodec_outrnxobsh_buf(char *buf, const mqcodec_rnxopt *opt,
                                            const mqcodec_rnxobsh *head);
ORBILINK_API int32_t mqcodec_outrnxnavh(char *buf, const mqcodec_rnxnavopt *opt,
                                        const mqcodec_rnxnavh *head, int32_t kind);
ORBILINK_API int32_t mqcodec_outrnxgnavh(char *buf, const mqcodec_rnxnavopt *opt,
                                         const mqcodec_rnxgnavh *head);
ORBILINK_API int32_t outrnxmeteh_buf(char *buf, const mqcodec_rnxmeteh *head);
ORBILINK_API int32_t mqcodec_outrnxobsb(char *buf, const mqcodec_rnxopt *opt,
                                        const nvxlib_gnss_obs *obs, int32_t n, int32_t flag);
ORBILINK_API int32_t mqcodec_outrnxnavb(char *buf, const mqcodec_rnxnavopt *opt,
                                        const mqcodec_eph *eph);
ORBILINK_API int32_t mqcodec_outrnxgnavb(char *buf, const mqcodec_rnxnavopt *opt,
                                         const mqcodec_geph *geph);
ORBILINK_API int32_t mqcodec_outrnxmeteb_buf(char *buf, int32_t version,
                                             const mqcodec_rnxmete *met);
// URA index 0..15 of a URA in metres: the first table entry not below it, 15 above 6144.
ORBILINK_API int32_t mqcodec_uraindex(double ura);
// RINEX identifier ("G05", "J01", "S20") of a codec satellite number: 1, or 0 for none.
ORBILINK_API int satid_rnx(int sat, char *id);
// Signal slot 0..7 of a satellite entry that serves an observation type, -1 for none.
ORBILINK_API int obsindex_rnx(int version, int sys, const gnss_obs_per_sat *sat, const char *type,
                              const char *mask);

// --- Readers --------------------------------------------------------------------------
ORBILINK_API void decode_navh_rnx(const char *line, int sys, mqcodec_rnxnavh *head, double version);
ORBILINK_API void convcode_rnx(int sys, const char *type, char *out, double version);
ORBILINK_API void decode_obsdata_rnx(int version, int sys, const char (*list)[4],
                                     mqcodec_rnxsigtab *tab);

ORBILINK_C_END

#ifdef __cplusplus
#include <stddef.h>
static_assert(offsetof(mqcodec_rnxopt, version) == 32 && offsetof(mqcodec_rnxopt, sysmask) == 36 &&
                  offsetof(mqcodec_rnxopt, satsel) == 64 && offsetof(mqcodec_rnxopt, codemask) == 1786,
              "observation option layout");
static_assert(sizeof(mqcodec_rnxopt) == 2184, "observation options are 2184 bytes (option 302)");
static_assert(offsetof(mqcodec_rnxnavopt, satsel) == 20 && sizeof(mqcodec_rnxnavopt) == 240,
              "navigation option layout (option 301, 240 bytes)");
static_assert(sizeof(mqcodec_rnxgnavh) == 40, "GLONASS navigation header is 40 bytes");
static_assert(sizeof(mqcodec_rnxmete) == 40, "meteorological line is 40 bytes");
#endif
