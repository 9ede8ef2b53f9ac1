// INS text-line decoder: turns one line of an INS, IMU, odometer or GNSS source (for type 11 one
// binary record) into an IMU sample, an odometer sample or a GNSS navigation solution. The type
// (0..11) fixes the parser; IMU samples may be averaged onto the grid of an output rate and are
// marked when they fall on the grids of two coarser rates.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Record kinds returned by a parse.
enum { INSLINE_NONE = 0, INSLINE_IMU = 1, INSLINE_ODO = 2, INSLINE_GNSS = 3 };
enum { INSLINE_OUT_SIZE = 232, INSLINE_MAX_LINE = 1024, INSLINE_MAX_VALUES = 64 };

struct nvxlib_decode_ins;
// One line: `length` bytes at `line` (a text parser also stops at a NUL); a negative length
// means a NUL-terminated text, which the binary type refuses. Returns the record kind or 0.
typedef int (*nvxlib_decode_ins_parse_func)(struct nvxlib_decode_ins *dec, const char *line, int length);
typedef void *(*nvxlib_decode_ins_alloc_func)(uint64_t size);
typedef void (*nvxlib_decode_ins_free_func)(void *ptr);

typedef struct nvxlib_decode_ins {
  uint32_t type;       // input type 0..11
  int32_t mark_rate1;  // Hz whose grid sets bit 0 of an IMU sample's flags; <= 0 off
  int32_t mark_rate2;  // Hz whose grid sets bit 1; <= 0 off
  int32_t avg_rate;    // Hz of the IMU averaging; <= 0 no averaging
  int32_t week;        // last GPS week taken from a line (types 0, 8, 10, 11)
  double tow;          // last time of week taken from a line (types 8, 10, 11)
  int64_t out_size;    // 232
  uint32_t kind;       // kind of the last record (types 0, 8, 9, 10, 11)
  void *out;           // the 232-byte output record: ins_imud, ins_odod or navsol form
  nvxlib_decode_ins_parse_func parse;
  void *priv;
} nvxlib_decode_ins;

// A decoder of the type, its memory from alloc (kept, with free, for every later allocation
// and the release); null when alloc or free is missing or an allocation fails.
ORBILINK_API nvxlib_decode_ins *nvxlib_create_decode_ins(uint32_t type, nvxlib_decode_ins_alloc_func alloc,
                                                       nvxlib_decode_ins_free_func free_func);
// 0, or -1 (nothing freed) for a missing decoder, private area or free function.
ORBILINK_API int nvxlib_release_decode_ins(nvxlib_decode_ins *dec);
// 0 when the sample is to be delivered (possibly replaced by an average), -1 when held back.
ORBILINK_API int decode_ins_average(nvxlib_decode_ins *dec, ins_imud *sample);
// R (3 x n) = op(P) op(Q), P 3 x 3, column-major, 'N' or 'T' for each factor; nothing for n <= 0.
ORBILINK_API void decode_ins_matmul3(const char *trans_p, const char *trans_q, int n, const double *P,
                                     const double *Q, double *R);

// The parsers of the types.
ORBILINK_API int decode_ins_type0(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type1(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_rawimu(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type4(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type5(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type6(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type7(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type8(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type9(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type10(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_type11(nvxlib_decode_ins *dec, const char *line, int length);
ORBILINK_API int decode_ins_unknown(nvxlib_decode_ins *dec, const char *line, int length);

ORBILINK_C_END
