// Engine satellite numbering (1..174), measurement validity tests, observation codes with their
// selection priorities, bit-field access, CRCs and GPS navigation-word parity.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

// Navigation systems as bits; a set of systems is their bitwise or.
#define NVX_SYS_NONE 0x00
#define NVX_SYS_GPS 0x01
#define NVX_SYS_SBS 0x02
#define NVX_SYS_GLO 0x04
#define NVX_SYS_GAL 0x08
#define NVX_SYS_QZS 0x10
#define NVX_SYS_CMP 0x20
#define NVX_SYS_ALL 0xFF

// Satellite-number ranges of the engine (SBAS has none).
#define NVX_MINPRNGPS 1
#define NVX_MAXPRNGPS 39
#define NVX_NSATGPS 39
#define NVX_MINPRNGLO 1
#define NVX_MAXPRNGLO 27
#define NVX_NSATGLO 27
#define NVX_MINPRNGAL 1
#define NVX_MAXPRNGAL 36
#define NVX_NSATGAL 36
#define NVX_MINPRNQZS 193
#define NVX_MAXPRNQZS 200
#define NVX_NSATQZS 8
#define NVX_MINPRNCMP 1
#define NVX_MAXPRNCMP 64
#define NVX_NSATCMP 64
#define NVX_MAXSAT (NVX_NSATGPS + NVX_NSATGLO + NVX_NSATGAL + NVX_NSATQZS + NVX_NSATCMP)

#define NVX_MAXCODE 48  // observation codes of the priority table (1..48)

ORBILINK_C_BEGIN

// Numbering.
ORBILINK_API int satno(int sys, int prn);
ORBILINK_API int satsys(int sat, int *prn);
ORBILINK_API int satid2no(const char *id);
ORBILINK_API void satno2id(int sat, char *id);

// Measurement validity: 1 valid, 0 not.
ORBILINK_API int isvalidpseu(double pseudorange);
ORBILINK_API int isvalidphase(double phase);
ORBILINK_API int isvaliddoppler(double doppler);
ORBILINK_API int isvalidsnr(int snr);

// Observation codes and priorities.
ORBILINK_API uint8_t obs2code(const char *obs, int *freq);
ORBILINK_API const char *code2obs(uint8_t code, int *freq);
ORBILINK_API void setcodepri(int sys, int freq, const char *pri);
ORBILINK_API int getcodepri(int sys, uint8_t code, const char *opt);

// Bit fields, bit 0 the most significant bit of byte 0.
ORBILINK_API uint32_t getbitu(const uint8_t *buff, int pos, int len);
ORBILINK_API int32_t getbits(const uint8_t *buff, int pos, int len);
ORBILINK_API int32_t getsnbits(const uint8_t *buff, int pos, int len);
ORBILINK_API void setbitu(uint8_t *buff, int pos, int len, uint32_t data);
ORBILINK_API void setbits(uint8_t *buff, int pos, int len, int32_t data);

// Checksums; 0 for a length below 1.
ORBILINK_API uint32_t nvxlib_rtk_crc32(const uint8_t *buff, int len);
ORBILINK_API uint32_t nvxlib_rtk_crc24q(const uint8_t *buff, int len);
ORBILINK_API uint16_t nvxlib_rtk_crc16(const uint8_t *buff, int len);

// GPS navigation word parity (IS-GPS-200); 1 and three data bytes on a match, else 0.
ORBILINK_API int decode_word(uint32_t word, uint8_t *data);

ORBILINK_C_END
