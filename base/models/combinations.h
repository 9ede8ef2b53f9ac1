// Numbering of the engine's measurement equations (combination types) and ambiguity states, and
// the frequency pairs behind them. Frequency indices 0..4 per system; pair families: ionosphere-
// free (types 14-21), geometry-free ionosphere (22-26) and Melbourne-Wuebbena / wide-lane
// (27-31). BeiDou replaces exactly one pair per family (IF (3,2), iono (2,3), MW/NW (3,2)).
//
// `sys` is a system bit. Out-parameters may be null; a function that cannot map its input
// returns -1 and writes -1 to its out-parameters.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// System bit of loop index 0..3 (GPS, BeiDou, GLONASS, Galileo); 0 for any other index.
ORBILINK_API int SYSTBL(int index);

// Pure types: 0-4 carrier phase on frequency index 0-4, 7-11 pseudorange on 0-4 (5, 6 are
// second names of 7, 8). geteq_pure maps an observation index (0-4 phase, 5-9 code) to its type;
// getf_bypureobstype maps a pure type 0-13 back to its observation index.
ORBILINK_API int geteq_pure(int index);
ORBILINK_API int getf_bypureobstype(int type);

// Ionosphere-free pairs: pair index k 0..7 <-> type 14 + k.
ORBILINK_API int geteq_if(int sys, int k, int *f1, int *f2);
ORBILINK_API int getf_if(int sys, int type, int *f1, int *f2);
ORBILINK_API int getnw_index_if(int type);
ORBILINK_API int getpuref_bysepf_if(int sys, int f1, int f2);

// Geometry-free ionosphere pairs: k 0..4 <-> type 22 + k.
ORBILINK_API int geteq_iono(int sys, int k, int *f1, int *f2);
ORBILINK_API int getf_iono(int sys, int type, int *f1, int *f2);
ORBILINK_API int geteq_iono_byamb(int ambtype);

// Melbourne-Wuebbena and wide-lane pairs (one numbering): k 0..4 <-> type 27 + k.
ORBILINK_API int geteq_mw(int sys, int k, int *f1, int *f2);
ORBILINK_API int geteq_nw(int sys, int k, int *f1, int *f2);
ORBILINK_API int geteq_mw_f1_f2(int sys, int type, int *f1, int *f2);
ORBILINK_API int geteq_nw_f1_f2(int sys, int type, int *f1, int *f2);

// Ambiguity types: 9-13 single-frequency on index 0-4, 14-18 wide-lane.
ORBILINK_API int getamb_n_f(int ambtype);
ORBILINK_API int getamb_nw_f1_f2(int sys, int ambtype, int *f1, int *f2);
// 1 single-frequency, 2 wide-lane with frequency 0 or (0,3)/(0,4), 3 wide-lane (2,1), else 0.
ORBILINK_API int getfatherambtype(int ambtype);

// Index 0..5 <-> system bit 1 << index.
ORBILINK_API int geteq_fix(int index);
ORBILINK_API int geteq_fixindex(int bit);

ORBILINK_C_END
