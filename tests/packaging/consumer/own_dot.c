// A host program with its own function named dot. The library's exported functions that use
// their dot internally (nvxlib_vecdot_d, matinv_sym) must give the library's answers.
#include <math.h>
#include <stdio.h>

#include "base/matrix/matinv.h"
#include "base/matrix/matrix.h"

double dot(const double *a, const double *b, int n) {
  (void)a;
  (void)b;
  (void)n;
  return 42.0;
}

int main(void) {
  const double a[3] = {1.0, 2.0, 3.0}, b[3] = {4.0, 5.0, 6.0};
  double own = dot(a, b, 3);
  double lib = nvxlib_vecdot_d(a, b, 3);
  // Inverse of [[4, 2], [2, 3]] is [[0.375, -0.25], [-0.25, 0.5]].
  double s[4] = {4.0, 2.0, 2.0, 3.0};
  int rc = matinv_sym(s, 2);
  printf("own dot %g, library dot %g, inverse %g %g %g %g\n", own, lib, s[0], s[1], s[2], s[3]);
  if (own != 42.0) return 1;
  if (lib != 32.0) return 2;
  if (rc != 0 || fabs(s[0] - 0.375) > 1e-15 || fabs(s[1] + 0.25) > 1e-15 || fabs(s[3] - 0.5) > 1e-15) return 3;
  return 0;
}
