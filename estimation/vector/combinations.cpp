/*
 * Counts and lists the k-subsets of n items; the listing steps a 0/1 mask from one subset to the
 * next until the last one or maxcount is reached.
 */
#include "estimation/vector/combinations.h"

#include <stdint.h>

#include <numeric>

extern "C" {

int GetCombMaxNum(int n, int k) {
  if (k < 1 || k > n) return 0;
  // 64-bit products: the count stays right where a 32-bit numerator would overflow.
  long long num = 1, den = 1;
  for (int i = 0; i < k; ++i) {
    num *= n - i;
    den *= i + 1;
    // After step i the fraction equals n over i + 1, so den reduces to 1 again: 5 over 2 runs 5/1,
    // then 20/2 = 10/1.
    const long long g = std::gcd(num, den);
    num /= g;
    den /= g;
  }
  const long long r = num / den;
  return r > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(r);
}

int Combnumber(int n, int k, int *out, int maxcount) {
  if (!out || k < 1 || n < 1 || k > n || maxcount < 1) return 0;
  if (k == n) {
    for (int i = 0; i < n; ++i) out[i] = i;
    return 1;
  }
  if (n > 256) return 0;
  uint8_t mask[256];
  for (int i = 0; i < n; ++i) mask[i] = i < k ? 1 : 0;
  int count = 0;
  for (;;) {
    int w = 0;
    for (int i = n - 1; i >= 0; --i)
      if (mask[i]) out[count * k + w++] = i;
    ++count;
    bool last = true;
    for (int i = n - k; i < n; ++i) last = last && mask[i];
    if (last || count >= maxcount) break;
    // The first 1 followed by a 0 moves right and the ones before it are packed to the front: for
    // n = 4, k = 2 the masks start 1100, 1010, 0110, 1001, giving {1,0}, {2,0}, {2,1}, {3,0}.
    int p = 0;
    while (!(mask[p] == 1 && mask[p + 1] == 0)) ++p;
    mask[p] = 0;
    mask[p + 1] = 1;
    int ones = 0;
    for (int i = 0; i < p; ++i) ones += mask[i];
    for (int i = 0; i < p; ++i) mask[i] = i < ones ? 1 : 0;
  }
  return count;
}

}  // extern "C"
