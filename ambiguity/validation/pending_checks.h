// The checks of neighbouring steps the validations call: the fall-back chain, the fix-history
// rule, the satellite-subset test and the wide-lane model validation.
#pragma once

#include <stdint.h>

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/fallback/hist_rule.h"
#include "ambiguity/fallback/subset_check.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/validation.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

