// Engine-state blocks of the controller's records and further record codings: the create
// counts (id 24), the fast-path entry with two raw epochs (id 60), the DGNSS correction set
// (id 66), the observation list (id 16) with the observation coding, and the state vector
// with its covariance. Block writers return the total length, 0 when the header is refused
// (null buffer, capacity below 25) and -1, with nothing written, when the block would pass the
// capacity or a count does not fit its coded width (a count byte above 255).
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "control/blocks/block_format.h"
#include "codec/object/message_records.h"
#include "codec/records/obs_records.h"
#include "orbit/fit/satiptinfo.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_BK_ID_IPT 15
#define NVX_BK_ID_OBS 16
#define NVX_BK_ID_CREATEOPT 24
#define NVX_BK_ID_FASTENT 60
#define NVX_BK_ID_DGNSS 66
// Buffer of the controller's start step: holds block 60 of two full 71-satellite raw epochs.
#define NVX_BK_START_BUFSIZE 36864

// The controller's create counts.
typedef struct rtk_create_opt {
  int16_t nspp;         // SPP processors (0 or 1)
  int16_t nrtd;         // RTD processors (0 or 1)
  int16_t ntdf;         // TDF processors, at most 5
  int16_t nfilter;      // float filters with their fix processors, at most 5
  int16_t nfast;        // fast processors (0 or 1)
  int16_t nobsgen;      // carried and encoded only
  int16_t nsys;         // sizing value of the filter set and the fast processor
  int16_t nfreq;        // second sizing value
  int16_t nfaster;      // faster processors (0 or 1)
  int16_t isfixmalloc;  // non-zero: each fix processor owns its filter state
  int16_t nsppsol;      // non-zero: keep an SPP solution record
  int16_t nrtdsol;      // non-zero: keep an RTD solution record
} rtk_create_opt;

// Id 24: the low bytes of the first nine counts.
ORBILINK_API int Encode_rtk_create_opt(uint8_t *buf, int capacity, int week, const rtk_create_opt *opt, double sow);
// Id 60: leading byte, reference position (ECEF, m), rover epoch, base epoch; header time of
// the rover epoch. 0 also for a null position or epoch.
ORBILINK_API int Encode_GetFastResultHp_Ent(uint8_t lead, const double *refpos, const nvxlib_gnss_obs *base,
                                            const nvxlib_gnss_obs *rover, uint8_t *buf, int capacity);
// Id 66: the DGNSS correction set.
ORBILINK_API int Encode_dgnssdata(uint8_t *buf, int capacity, int week, const mqcodec_dgnss *set, double sow);
// Id 15: a satellite's orbit-polynomial record: its validity, health and fitting bytes (and a
// zero for the byte it has no member for), clock and reference times, IODE and IODC, the sample
// and coefficient counts, the sample times, positions and the first 3 n coefficients, and ten
// reals; header value and reserved word 2 from the caller. -1 also for more samples than the
// record holds.
ORBILINK_API int encode_satiptinfo(const SatIptInfo *info, uint8_t *buf, int capacity, int headval, int reserved2);
// Id 16: an observation list; header value and reserved word 2 from the caller.
ORBILINK_API int encode_obs(const obs *list, uint8_t *buf, int capacity, int headval, int reserved2);

// One satellite of a raw epoch. The reader takes nsig zeroed signal entries from the general
// allocator (none for nsig 0) and returns -1 when it cannot.
ORBILINK_API int setbuff_gnss_obs_per_sat(uint8_t *buf, int pos, const gnss_obs_per_sat *sat);
ORBILINK_API int getbuff_gnss_obs_per_sat(const uint8_t *buf, int pos, gnss_obs_per_sat *sat);
// One observation: counts 5 and 2, time, satellite, receiver, 7 values per slot array (values
// past the record's 4 slots are written as zero and dropped on reading), flag. 145 bytes when
// full, 70 when empty.
ORBILINK_API int setbuff_obsd(uint8_t *buf, int pos, const obsd *o);
ORBILINK_API int getbuff_obsd(const uint8_t *buf, int pos, obsd *o);
// The non-zero states of x (n values) and, when P is given, their n x n covariance block
// (column-major). setbuff_xp returns 0 when its work memory cannot be had; getbuff_xp returns
// 0 likewise and -1 for a state index not below n (nothing stored then).
ORBILINK_API int setbuff_xp(uint8_t *buf, int pos, int n, const double *x, const double *P);
ORBILINK_API int getbuff_xp(const uint8_t *buf, int pos, int n, double *x, double *P);

// A float filter's satellite entry: sat, PRN, system, two count bytes 5 and 5, then five values
// per frequency and per combination array (the entry holds four; the fifth is zero). 774 bytes
// when every value is non-zero.
ORBILINK_API int setbuff_ftrinfo(uint8_t *buf, int pos, const ftrinfo *e);
ORBILINK_API int getbuff_ftrinfo(const uint8_t *buf, int pos, ftrinfo *e);
// The entry coded from position 25 of a block of `length` bytes: the position after it; 0 when
// the header is refused; -1 when the entry runs past `length`. Neither id nor CRC is checked.
ORBILINK_API int decode_ftrinfo(const uint8_t *block, int length, bkheader *header, ftrinfo *e);

// Satellite status entry: system and use bytes, azimuth (single), elevation, the SNR bytes and
// abnormal flags, ten SNR histories, single-difference slips and their times, phase counts, the
// fifteen geometry-free values, abnormal-SNR counts, flag and lock bytes, the output values and
// ten high-rate buffers. getbuff_ssat reads what setbuff_ssat writes; -1 for a history or
// buffer count past its record.
ORBILINK_API int setbuff_ssat(uint8_t *buf, int pos, const ssat *s);
ORBILINK_API int getbuff_ssat(const uint8_t *buf, int pos, ssat *s);
// SNR history: length byte 10, the ten values, count and mean (13 bytes); -1 for a length above 10.
ORBILINK_API int setbuff_snrsts(uint8_t *buf, int pos, const ssat_snrhist *h);
ORBILINK_API int getbuff_snrsts(const uint8_t *buf, int pos, ssat_snrhist *h);
// High-rate buffer: count c, its c phases (tagged reals), c single values (the buffer has no
// single-precision array: written as zero, dropped); -1 for a count above 5.
ORBILINK_API int setbuff_highsfl(uint8_t *buf, int pos, const SFHighObs *h);
ORBILINK_API int getbuff_highsfl(const uint8_t *buf, int pos, SFHighObs *h);

// Small records and their codings.
typedef struct nvxlib_glosdbase {  // GLONASS base record
  int32_t val;
  double r[2];
  int16_t w;
} nvxlib_glosdbase;
typedef struct nvxlib_rztd {  // zenith troposphere record
  nvxlib_time time;
  double r[2];
} nvxlib_rztd;
typedef struct nvxlib_predictmo {  // one prediction item
  double r[6];
  int16_t w;
  uint8_t b;
} nvxlib_predictmo;
typedef struct nvxlib_predictmocmn {  // prediction set
  nvxlib_predictmo item[6];
  double r[6];
} nvxlib_predictmocmn;

// Count byte 2, the value's low byte, two tagged reals, the 16-bit value as two raw bytes. The
// reader takes the count byte as the number of reals and of raw bytes (those past 2 dropped).
ORBILINK_API int setbuff_glosdbasen(uint8_t *buf, int pos, const nvxlib_glosdbase *g);
ORBILINK_API int getbuff_glosdbasen(const uint8_t *buf, int pos, nvxlib_glosdbase *g);
ORBILINK_API int setbuff_rztd(uint8_t *buf, int pos, const nvxlib_rztd *z);
ORBILINK_API int getbuff_rztd(const uint8_t *buf, int pos, nvxlib_rztd *z);
ORBILINK_API int setbuff_onepredictmo(uint8_t *buf, int pos, const nvxlib_predictmo *p);
// Six reals, count byte 6, the six items.
ORBILINK_API int setbuff_predictmocmn(uint8_t *buf, int pos, const nvxlib_predictmocmn *p);
// A lite solution's time and carried value (tagged single).
ORBILINK_API int getbuff_litesol(const uint8_t *buf, int pos, litesol *s);

ORBILINK_C_END
