// Views that the single- and double-difference forming take instead of a whole filter
// context: pointers into the owner's options, satellite status list, base position and
// per-satellite flags (`cmnopt`), and the double-difference view (`cmnfddopt`). Also the
// observation tidy-up that moves a second-frequency signal into the slot the engine uses.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat_list.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

typedef struct cmnopt {
  prcopt *opt;
  Ssatlist *ssatlist;
  double *rb;           // base position (ECEF, m)
  uint8_t *satflag;     // one byte per satellite number (index number - 1)
} cmnopt;

typedef struct cmnfddopt {
  prcopt *opt;
  Ssatlist *ssatlist;
  ftrinfo *ftrsats;     // the float filter's satellite entries, null on the fast path
  cmpsol *cmpsol;       // comparison solution of the filter context, null on the fast path
  void *ctx;            // further pointer of the filter context's option block
  int32_t nftrsat;
  int32_t *refsat;      // previous reference satellites per group
  int32_t ctxn;         // count of the filter context's option block
  uint64_t solval;      // value of the filter's solution record
  int32_t maxdd;        // most satellites one double-difference set may hold
} cmnfddopt;

// The three members of the filter context's option block that the view passes on.
typedef struct cmnfddctx {
  cmpsol *cmpsol;
  void *ctx;
  int32_t ctxn;
} cmnfddctx;

// 0, or -1 for a null argument.
ORBILINK_API int getcmnoptfromrtk_single(rtk_single_ex *rtk, cmnopt *view);
// f, ctx and s may be null. 0, or -1 for a null options record or view.
ORBILINK_API int getcmnfddoptfromrtk(prcopt *opt, Ssatlist *list, FtrFixInfo *f,
                                     const cmnfddctx *ctx, const sol *s, cmnfddopt *view);
struct RTKFast;
// The fast processor's views: its option copy, its status list, the base position of its
// solution and its satellite exclusion bytes; the double-difference view takes `maxdd` and the
// fast state's own reference satellites, every filter member null or 0. 0, or -1 for null.
ORBILINK_API int getcmnoptfromrtkfast(struct RTKFast *fast, cmnopt *view);
ORBILINK_API int getcmnfddoptfromrtkfast(struct RTKFast *fast, cmnfddopt *view, int maxdd);
// Moves GLONASS "2C" and GPS "2X" signals of band entries 5/6 into band entry 1; returns 1.
ORBILINK_API int settleobs(obsd *data, int n);

ORBILINK_C_END
