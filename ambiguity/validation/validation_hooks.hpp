// The checks of neighbouring steps that the rule chains call, reached through one table so that
// a test can judge a rule chain on its own (each entry defaults to the library's function).
#pragma once

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/fallback/hist_rule.h"
#include "ambiguity/fallback/subset_check.h"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/validation.h"

namespace orbilink::detail {

struct ValidationChecks {
  int (*subset)(const ArCtrl *, const Armidinfo *, const ddobs *, const ArContext *, const double *,
                const ArContext *, const double *, const double *, int, ArCand *, ftrprocinfo *) = ultimateAllSatsOri;
  int (*history)(const ArCtrl *, ArContext *, ArContext *, const AlterInfo *, const ArCand *, int32_t *, const double *,
                 const ddobs *) = ARManualFix_Hist;
  int (*tdfx)(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) = chkTDFx_Adv;
  int (*dpp)(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) = chkDPP_Adv;
  int (*weakdop)(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) = RobustWeakDop;
  int (*widelane)(ArContext *, ArContext *, const fixopt *, const AlterInfo *, ArCand *, Armidinfo *, ddobs *,
                  ArCtrl *, double *, double *, double *, int, int, int32_t *, ArFixStatBlock *) = vktarnw_adv_bp;
};

// The table in use; tests may change entries and must restore them.
ValidationChecks &validation_checks();

// The model validation's statistics, one entry per filter id, owned by the candidate evaluation.
ArFixStatBlock &fix_stat_block();

}  // namespace orbilink::detail
