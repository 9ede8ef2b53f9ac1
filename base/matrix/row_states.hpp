// The states a design row was written at, sorted and each once: the support of a sparse row.
#pragma once

namespace orbilink {

// Writes the n state positions of in[] into out[] in increasing order without repeats (insertion,
// as the lists are a handful long); returns their count. out needs room for n.
template <class In, class T>
int sorted_states(const In *in, int n, T *out) {
  int c = 0;
  for (int t = 0; t < n; t++) {
    const int p = static_cast<int>(in[t]);
    int at = c;
    while (at > 0 && out[at - 1] > p) at--;
    if (at > 0 && out[at - 1] == p) continue;
    for (int u = c; u > at; u--) out[u] = out[u - 1];
    out[at] = static_cast<T>(p);
    c++;
  }
  return c;
}

}  // namespace orbilink
