// Correction records: the DGNSS correction table (five slots per satellite, newest first) and
// the VRS integrity block, with the conversions from the codec's records and the copies.
// Functions return 0 on success and -1 for a null or refused argument unless noted.
#pragma once

#include <stdint.h>

#include "base/records/rtktc_opt.h"
#include "base/records/satellite.h"
#include "base/time/time.h"
#include "codec/object/message_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_DGNSS_NSLOT 5  // correction slots per satellite

// One DGNSS correction (56 bytes).
typedef struct nvxlib_dgnsscorr {
  nvxlib_time time;  // reference time of the correction
  double dprc;       // pseudorange correction (m)
  float drrc;        // range-rate correction (m/s)
  int32_t diod;      // issue of data
  int32_t zero;
  int32_t dval;
  uint8_t dflag;
  uint8_t pad_[15];
} nvxlib_dgnsscorr;

// The augmentation slot of the same kind (48 bytes): time and issue of data first.
typedef struct nvxlib_dgnssau {
  nvxlib_time time;
  int32_t diod;
  int32_t pad_;
  double prc, rrc;
  double dt;
} nvxlib_dgnssau;

typedef struct nvxlib_dgnsscorrdata {
  nvxlib_dgnsscorr corr[NVX_MAXSAT][NVX_DGNSS_NSLOT];  // newest first
  int32_t n[NVX_MAXSAT];                                 // slots in use per satellite
} nvxlib_dgnsscorrdata;

// VRS integrity item, the codec item's values with the engine satellite number.
typedef struct NvxlibVrsIntegrityItem {
  nvxlib_time time;
  int32_t prn;
  int32_t sys;       // engine system bit
  int32_t sat;       // engine satellite number, 0 when the pair has none
  int32_t value;     // ionosphere sample count
  double v[5];       // east and north ionosphere gradients, scale, activity, error
} NvxlibVrsIntegrityItem;

typedef struct NvxlibVrsIntegrity {
  int32_t n;         // items in use
  int32_t nmax;      // item capacity
  nvxlib_time time;
  uint8_t hdr[16];   // copied only by NvxlibVrsIntegrityCopy
  uint64_t hdr2;     // copied only by NvxlibVrsIntegrityCopy
  double vrsfactor;  // reference sigma of the corrections
  double ionomean;   // ionosphere activity: mean of the items' values,
  double ionofrac;   //   share of active items,
  double iono3s;     //   three standard deviations
  double scale[4];   // variance scales (ionosphere-estimated, uncombined, IF/MW, GF); 1.0 after creation or reset
  NvxlibVrsIntegrityItem *items;
  // Block values copied from the codec's block: its four header words, the two scale values,
  // the area time and the first area value (56 bytes).
  int32_t tail_head[4];
  double tail_s[2];
  nvxlib_time tail_time;
  double tail_area;
} NvxlibVrsIntegrity;

#ifdef __cplusplus
static_assert(sizeof(nvxlib_dgnsscorr) == 56, "DGNSS correction slot is 56 bytes");
static_assert(sizeof(nvxlib_dgnssau) == 48, "augmentation slot is 48 bytes");
static_assert(sizeof(NvxlibVrsIntegrityItem) == sizeof(mqcodec_vrs_item),
              "VRS items share the codec's layout");
#endif

// Stores every correction of the message into the table (slot by time and issue of data, then
// re-sorted newest first). 1, or -1 for a null argument.
ORBILINK_API int nvxlib_convert_dgnsscorrdata(const mqcodec_dgnss *msg, nvxlib_dgnsscorrdata *dst);

ORBILINK_API int NvxlibVrsIntegrityMalloc(NvxlibVrsIntegrity *b, int nmax);
ORBILINK_API int NvxlibVrsIntegrityFree(NvxlibVrsIntegrity *b);
// Keeps the first item of every system and PRN whose system is in opt->navsys, up to nmax.
ORBILINK_API int NvxlibVrsIntegrityConvert(const nvxlib_rtktc_opt *opt,
                                           const mqcodec_vrs_integrity *src,
                                           NvxlibVrsIntegrity *dst);
ORBILINK_API int NvxlibVrsIntegrityCopy(const NvxlibVrsIntegrity *src, NvxlibVrsIntegrity *dst);
// Item of satellite `sat` in the block when its time is within 60 s of t; -1 otherwise.
ORBILINK_API int search_intergrity_info(nvxlib_time t, int sat, const NvxlibVrsIntegrity *vrs);

ORBILINK_C_END
