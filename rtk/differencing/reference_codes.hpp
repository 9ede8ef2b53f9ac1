// Code agreement among the reference candidates of one group.
#pragma once

#include "base/records/dd_filter.h"

namespace orbilink::rtkdiff {

// Code agreement limit (m) of two candidates' code-minus-range values.
constexpr double kRefCodeAgree = 20.0;

// For each of the n entries idx[0..n-1] of dd (distinct), into agree[]: how many of the others
// it agrees with, a pair agreeing when on some frequency both have a code and their code minus
// modelled range differ by less than kRefCodeAgree. The relation is symmetric, so each pair is
// tested once. n at most NVX_DD_MAXSAT.
void code_agreement_counts(const ddobs &dd, const int *idx, int n, int *agree);

}  // namespace orbilink::rtkdiff
