// Option blocks: the controller's option record (id 23) and the processing options (id 4, or
// 5 when the flag is set), flat sequences of the records' members. 32-bit members written as
// one byte keep their low byte only. Writers return the total length, 0 when the header is
// refused and -1 (nothing written) when the block would pass the capacity.
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/records/rtktc_opt.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_BK_ID_OPT 4
#define NVX_BK_ID_OPT2 5
#define NVX_BK_ID_RTKOPT 23

ORBILINK_API int Encode_rtk_set_opt(uint8_t *buf, int capacity, int week, const nvxlib_rtktc_opt *opt, double sow);
ORBILINK_API int Encode_Opt(uint8_t *buf, int capacity, int week, const prcopt *opt, int flag, double sow);

ORBILINK_C_END
