// The time-differenced filter block (id 63): the datum double-difference set of the filter, the
// track-fit prediction model and the datum covariance, written into the fast processor's inner
// buffer when the filter restarts from a datum, and played back into a filter that has not
// started. The double-difference coding is shared with the fast-control block.
//
// Playback checks every count against its destination (40 entries, 4 groups, 4/4/4 slots),
// every value against the payload end and every slot map and reference index against the
// capacities; it decodes into scratch memory and commits the whole block or nothing.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_BK_ID_TDF 63
#define NVX_BK_TDF_HEADVAL 216
#define NVX_INNERBUFF_SIZE 51200

// Inner-buffer status.
#define NVX_INNERBUFF_IDLE 0
#define NVX_INNERBUFF_WRITING 1
#define NVX_INNERBUFF_WRITTEN 2
#define NVX_INNERBUFF_RESTORE 4

// The fast processor's inner buffer: the engine writes it only at status idle (leaving it
// written) and plays it back only at status restore (leaving it idle).
typedef struct nvxlib_innerbuff {
  uint8_t buff[NVX_INNERBUFF_SIZE];
  int32_t capacity;  // NVX_INNERBUFF_SIZE
  int32_t nbytes;
  int32_t status;
  int32_t result;    // result of the last playback
} nvxlib_innerbuff;

// Playback context. tdf points to a filter record followed by its extension (as in RTKFast).
typedef struct pb_block_ctx {
  FtrFixInfo *tdf;
  trackparam *pred;
  int32_t blen;        // block length without its CRC (25 + payload)
  const uint8_t *blk;  // first byte (the sync byte) of the block examined
  nvxlib_time tlast;   // epoch of the last block restored; earlier blocks are not taken
} pb_block_ctx;

// Results of restore_tdf_block and Input_pb_block besides the scan's own.
#define NVX_PB_RESTORED 7
#define NVX_PB_NOTTAKEN 1
#define NVX_PB_BADID (-1)
#define NVX_PB_BADCRC (-2)
#define NVX_PB_SHORT (-3)    // Input_pb_block: fewer than 10 bytes from the block start
#define NVX_PB_NOSYNC (-4)   // Input_pb_block: no sync at offsets 0 to 2
#define NVX_PB_REFUSED (-5)  // intact block whose counts or values do not fit; nothing changed
#define NVX_PB_NOMEM (-6)    // scratch memory could not be had; nothing changed

// Block 63 of a filter (extension behind it) and a prediction model: total length; 0 when the
// header is refused (null buffer, capacity below 25); -1 (nothing written) when the block would
// not fit the capacity or a count passes its record (more than 40 entries, slot capacities
// above 4, 4, 4).
ORBILINK_API int Encode_TDFFilter(uint8_t *buf, int capacity, const FtrFixInfo *tdf, const trackparam *model);

// Record codings; positions in and out. The writers do not check capacity.
ORBILINK_API int setbuff_sobs(uint8_t *buf, int pos, const sdobs *sd);
ORBILINK_API int setbuff_sdobs(uint8_t *buf, int pos, const ddobs *dd);
ORBILINK_API int setbuff_ddobs(uint8_t *buf, int pos, const ddobs *dd);
ORBILINK_API int setbuff_predictenu(uint8_t *buf, int pos, const trackparam *model);
// Readers without bound checks (they trust their input, as the writers trust their capacity);
// getbuff_sobs and getbuff_sdobs return -1 for counts beyond the record (nothing read past them).
ORBILINK_API int getbuff_sobs(const uint8_t *buf, int pos, sdobs *sd);
ORBILINK_API int getbuff_sdobs(const uint8_t *buf, int pos, ddobs *dd);
ORBILINK_API int getbuff_predictenu(const uint8_t *buf, int pos, trackparam *model);

// Scans data for intact id-63 blocks and restores each one not older than the last: 7 when at
// least one was restored, else 0 (also for a length below 4).
ORBILINK_API int Input_pb_block_mix(pb_block_ctx *ctx, const uint8_t *data, int length);
// One block starting at offset 0, 1 or 2: restore_tdf_block's result, -3 fewer than 10 bytes
// from the start, -2 the block does not fit, -4 no sync at those offsets (nothing read).
ORBILINK_API int Input_pb_block(pb_block_ctx *ctx, const uint8_t *data, int length);
// The block at ctx->blk (ctx->blen + 4 bytes readable): -1 id not 63, -2 CRC mismatch, 1 intact
// but not taken (header value not 216 or epoch before tlast), 7 restored, -5 or -6 refused.
ORBILINK_API int restore_tdf_block(pb_block_ctx *ctx);

ORBILINK_C_END
