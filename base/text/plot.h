// Plot-file output: the header (reference position, a "%" line, the solution header) or one
// solution line, and the reference position in the output options' coordinate form.
#pragma once

#include <stdio.h>

#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/text/solution_out.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// ECEF position r written without a line end in the options' form (geodetic for posform 0 and
// 2, decimal or degrees/minutes/seconds; x/y/z for posform 1; nothing otherwise), fields
// separated by the options' separator text as stored. Returns the file output's result
// (0 for no output, -1 for a null argument).
ORBILINK_API int outrpos(FILE *fp, const double *r, const solopt *opt);
// flag 0: the header for a new plot file; otherwise one solution line with the options' base
// position as reference. 0, -1 for a null pointer.
ORBILINK_API int nvxlib_out_plot_file(FILE *fp, const prcopt *opt, const sol *s, const solopt *sopt,
                                      int flag);

ORBILINK_C_END
