// The unit-weight adjustment of the track fits, worked in place for their small shapes.
#pragma once

namespace orbilink::track {

constexpr int kFitMaxUnknowns = 3;  // polynomial degree of the largest model
constexpr int kFitMaxRows = 7;      // its rows: degree + 4

// lsq_p with unit weights and no prior (P null, diag 0): the correction x (n), the inverse
// normal matrix Q (n x n) and the residual rms from the design A (n x m, one column per row)
// and the observations y (m), by the same operations in the same order as that solver, so the
// results are the same bit for bit. For n <= kFitMaxUnknowns and m <= kFitMaxRows; returns 0,
// -1 for arguments out of that range or missing, 1 when m < n, or the inversion's failure.
int unit_fit(const double *A, const double *y, int n, int m, double *x, double *Q, double *rms);

// unit_fit in its two parts, for fits that share a design and change only y. The inverse normal
// matrix Q of the design alone (returns as unit_fit for the shape and the inversion; A and Q
// must be given), and the correction and rms with that Q, the same bits as unit_fit gives.
int unit_normal_inverse(const double *A, int n, int m, double *Q);
void unit_fit_with(const double *A, const double *Q, const double *y, int n, int m, double *x, double *rms);

}  // namespace orbilink::track
