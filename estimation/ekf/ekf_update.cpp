/*
 * Runs the time update and the measurement updates on a filter record, all in the record's own
 * arrays except where noted below. A caller loads F and Q and runs ins_ekf_tu, then loads nz, H, z
 * and R and runs one of the updates. An update turns z into the innovation in place, forms P H^T
 * and S, inverts S in place, builds the gain and then corrects x and, except in ins_ekf_mu_onlyx,
 * P. The steps share z, S, PHt and K, so their order is fixed: whatever judges the innovation
 * against S has to run before the inversion. Feedback and printing work on the same record between
 * updates.
 */
#include "estimation/ekf/ekf_update.h"

#include <math.h>
#include <string.h>

#include "base/matrix/lu.hpp"
#include "estimation/ekf/ekf_detail.hpp"
#include "estimation/ins/ins_matrix.h"

namespace orbilink::ekf {

// Swork is left out because only the chi-square callback needs it and tests for it itself. An nz
// of 0 passes.
bool update_ready(const ins_ekf *e) {
  return e && e->z && e->H && e->R && e->HPHt && e->S && e->PHt && e->K && e->HP && e->inv_index && e->inv_lu &&
         e->inv_scale && e->xwork && e->x && e->P && e->nz >= 0 && e->nz <= e->maxnz;
}

// Reads x before any correction and overwrites z, so z has to be loaded again before another
// update, also after a refused one. With z = 5 and H x = 3 the first call leaves 2; a second would
// leave -1.
void innovation(ins_ekf *e) {
  const int nz = e->nz, nx = e->nx;
  for (int i = 0; i < nz; ++i) {
    double s = 0.0;
    for (int p = 0; p < nx; ++p) {
      double h = e->H[at(i, p, nz)];
      if (h != 0.0) s += h * e->x[p];
    }
    e->z[i] -= s;
  }
}

int invert_S(ins_ekf *e, double *S) {
  // With no measurements there is nothing to invert, which counts as success.
  if (e->nz < 1) return 0;
  return orbilink::detail::lu_invert_with(S, e->nz, e->inv_index, e->inv_lu, e->inv_scale) ? 0 : -1;
}

void gain(ins_ekf *e, const double *Sinv) {
  ins_matmul("NN", e->nx, e->nz, e->nz, 1.0, e->PHt, Sinv, 0.0, e->K);
}

// The product is added to what x already holds, so the caller picks the target: the state itself
// or a copy in xwork.
void add_correction(ins_ekf *e, double *x) { ins_matmul("NN", e->nx, 1, e->nz, 1.0, e->K, e->z, 1.0, x); }

// Needs K from gain and the P that K was computed from. HP is finished before P is first written,
// because P is its input.
void subtract_khp(ins_ekf *e) {
  const int nz = e->nz, nx = e->nx;
  double *P = e->P, *HP = e->HP;
  const double *H = e->H, *K = e->K;
  if (nz < 1 || nx < 1) return;
  // HP := H P, zero elements of H skipped.
  memset(HP, 0, sizeof(double) * nz * nx);
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < nz; ++k) {
      double h = H[at(k, i, nz)];
      if (h == 0.0) continue;
      for (int j = 0; j < nx; ++j) HP[at(k, j, nz)] += h * P[at(i, j, nx)];
    }
  // Lower triangle of P - K HP, mirrored.
  for (int j = 0; j < nx; ++j)
    for (int r = j; r < nx; ++r) {
      // For one state with P = 4, H = 1 and R = 1: S = 5, K = 0.8, HP = 4, so s = 3.2 and P
      // becomes 0.8.
      double s = 0.0;
      for (int k = 0; k < nz; ++k) s += K[at(r, k, nx)] * HP[at(k, j, nz)];
      P[at(r, j, nx)] -= s;
    }
  // The upper half is copied, not computed, since separate rounding of the two halves would break
  // the exact symmetry that P has to keep.
  for (int j = 0; j < nx; ++j)
    for (int r = j + 1; r < nx; ++r) P[at(j, r, nx)] = P[at(r, j, nx)];
}

}  // namespace orbilink::ekf

using namespace orbilink::ekf;

namespace {

constexpr const char *kUpdateError = "WARN[%s] ekf measurement update error!\r\n";
constexpr const char *kLargeInnov = "WARN[%s] disable [%s] measurement update, large innov(%.3f)!\r\n";
// Normalised innovations of the robust rule and of ins_ekf_mu.
constexpr double kRobustReject = 5.0;
constexpr double kRobustInflate = 2.0;
// An innovation above 5 and up to 20 sigma is logged by ins_ekf_mu but still applied; only beyond
// 20 is the update refused.
constexpr double kMuReport = 5.0;
constexpr double kMuReject = 20.0;

// Takes two ids or two positions alike, as each present id has exactly one position.
double identity_value(int a, int b) { return a == b ? 1.0 : 0.0; }

// S := H P H^T + R over nz x nz.
void form_S(ins_ekf *e) {
  // R is added in full, so correlated measurement noise counts. HPHt stays intact, which lets
  // robust_rule call this again after changing R.
  const int64_t n = static_cast<int64_t>(e->nz) * e->nz;
  for (int64_t k = 0; k < n; ++k) e->S[k] = e->HPHt[k] + e->R[k];
}

// The first three steps of every full update: innovation, P H^T, H P H^T and S.
void form_innovation(ins_ekf *e) {
  innovation(e);
  ins_ekf_hpht(e->PHt, e->HPHt, e->nz, e->nx, e->H, e->P);
  form_S(e);
}

// Valid only while S is not yet inverted. An innovation of 6 with a variance of 4 in S gives 3
// sigma.
double normalised(const ins_ekf *e, int i) { return e->z[i] / sqrt(e->S[at(i, i, e->nz)]); }

double largest_normalised(const ins_ekf *e) {
  double m = 0.0;
  for (int i = 0; i < e->nz; ++i) m = fmax(m, fabs(normalised(e, i)));
  return m;
}

// The robust rule on a formed S: beyond 5 sigma the update is refused (-1, logged under name);
// beyond 2 sigma R becomes e I with e the largest variance that the state does not explain, and
// S is formed again. An e that is not positive would leave R zero: that update is refused too.
int robust_rule(ins_ekf *e, const char *name) {
  const int nz = e->nz;
  double m = largest_normalised(e);
  if (m > kRobustReject) {
    log_ins(NVXLIB_LOG_WARN, kLargeInnov, name, e->z_tag, m);
    return -1;
  }
  if (m <= kRobustInflate) return 0;
  double big = 0.0;
  // With z = 6, HPHt = 3 and R = 1, S is 4 and the innovation 3 sigma. The new variance is 36 - 3
  // = 33, so S becomes 36 and the innovation exactly 1 sigma; every other row ends at 1 sigma or
  // less.
  for (int i = 0; i < nz; ++i) big = fmax(big, e->z[i] * e->z[i] - e->HPHt[at(i, i, nz)]);
  if (!(big > 0.0)) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] disable [%s] measurement update, no variance for the robust noise!\r\n", name,
        e->z_tag);
    return -1;
  }
  // This overwrites the caller's R, correlations included, and it stays so after the update; the
  // next update has to load its own noise.
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nz; ++i) e->R[at(i, j, nz)] = i == j ? big : 0.0;
  form_S(e);
  return 0;
}

// P := (I - K H) P for nz >= nx; false (x and P untouched) when memory is short.
bool full_gain_covariance(ins_ekf *e) {
  const int nx = e->nx, nz = e->nz;
  double *IKH = ins_zeros(nx, nx), *Pn = ins_mat(nx, nx);
  bool ok = IKH && Pn;
  if (ok) {
    for (int i = 0; i < nx; ++i) IKH[at(i, i, nx)] = 1.0;
    ins_matmul("NN", nx, nx, nz, -1.0, e->K, e->H, 1.0, IKH);
    // P is a factor here, so the product goes to Pn and is copied back afterwards. Both halves are
    // computed separately and can differ by rounding, which is why ins_ekf_mu calls
    // ins_mat_symmetry at its end.
    ins_matmul("NN", nx, nx, nx, 1.0, IKH, e->P, 0.0, Pn);
    ins_matcpy(e->P, Pn, nx, nx);
  }
  ins_free(IKH);
  ins_free(Pn);
  return ok;
}

// Logs the normalised innovations when one is beyond 5 sigma.
void report_large(const ins_ekf *e) {
  bool large = false;
  for (int i = 0; i < e->nz; ++i) large = large || fabs(normalised(e, i)) > kMuReport;
  if (!large) return;
  char text[512];
  text[0] = '\0';
  int used = 0;
  // Each value takes at least six characters, so a long list is cut off when the buffer is full.
  for (int i = 0; i < e->nz && used < static_cast<int>(sizeof text) - 1; ++i) {
    int r = ins_sprintf(text + used, sizeof text - used, "%5.2f ", normalised(e, i));
    if (r <= 0) break;
    used += r;
  }
  log_ins(NVXLIB_LOG_WARN, "WARN[%s] %s large std_innov( %s)\r\n", "ins_ekf_mu", e->z_tag, text);
}

int refuse(ins_ekf *e) {
  // The tag belongs to one update and must not label the warnings of the next. The record can be
  // null here, because update_ready also fails for null.
  if (e) e->z_tag[0] = '\0';
  return -1;
}

// Builds the block over the ids 0 .. nFind - 1, keeping the old coefficients and putting the
// identity on the newly covered states. False when memory is short (nothing changed).
bool grow_block(ins_ekf *e, int nFind) {
  // Positions follow the order of ids, so the covered states are exactly positions 0 .. n - 1.
  // With ids 2, 5 and 9 present and a bound of 6, n is 2.
  const int n = count_below(e, nFind);
  // All three arrays are obtained before an old one is released, so a failure leaves the present
  // block usable.
  double *F = ins_mat(n, n), *FP = ins_mat(n, n), *Pcol = ins_mat(n, e->maxnx);
  if (!F || !FP || !Pcol) {
    ins_free(F);
    ins_free(FP);
    ins_free(Pcol);
    return false;
  }
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p) {
      // The bound only grows, so a state covered before keeps its position in the block; only the
      // column stride changes from the old nF to n.
      bool old = e->F && p < e->nF && q < e->nF && e->indb[p] < e->nFind && e->indb[q] < e->nFind;
      F[at(p, q, n)] = old ? e->F[at(p, q, e->nF)] : identity_value(p, q);
    }
  ins_free(e->F);
  ins_free(e->FP);
  ins_free(e->Pcol);
  e->F = F;
  e->FP = FP;
  e->Pcol = Pcol;
  e->nFind = nFind;
  e->nF = e->nF_room = n;
  return true;
}

// Text appended into a caller's buffer; stops quietly when the buffer is full.
class Text {
 public:
  // Writes the terminator at once, so size has to be at least 1; ins_ekf_print checks that.
  Text(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  template <typename... A>
  void put(const char *fmt, A... args) {
    // The last byte is kept for the terminating zero.
    if (static_cast<size_t>(used_) + 1 >= size_) return;
    int r = ins_sprintf(buf_ + used_, size_ - used_, fmt, args...);
    if (r > 0) used_ += r;
  }
  void text(const char *s) { put("%s", s); }
  int used() const { return used_; }

 private:
  char *buf_;
  size_t size_;
  int used_ = 0;
};

// One row per present id i: "%3i: " and the value of (i, j) for every present id j.
template <typename Value>
void id_rows(const ins_ekf *e, Text &t, Value value) {
  for (int i = 0; i < e->maxind; ++i) {
    if (e->ind[i] < 0) continue;
    t.put("%3i: ", i);
    for (int j = 0; j < e->maxind; ++j)
      if (e->ind[j] >= 0) t.put("%8.2G ", value(i, j));
    t.text("\n");
  }
}

}  // namespace

extern "C" {

// ---- transition and process noise ------------------------------------------------------------

int ins_ekf_setF(ins_ekf *e, int a, int b, double value) {
  if (pos_of(e, a) < 0 || pos_of(e, b) < 0) return -2;
  if (a >= e->nFind || b >= e->nFind) {
    // Outside the block F already counts as identity, so writing an identity value needs no
    // growth. With nFind = 3, setting (7, 7) to 1 changes nothing, while 0.9 grows the bound to 8.
    if (value == identity_value(a, b)) return 0;
    if (!grow_block(e, (a > b ? a : b) + 1)) return -1;
  }
  // Looked up after the growth, which changes what the block covers.
  int pa = block_pos(e, a), pb = block_pos(e, b);
  if (pa < 0 || pb < 0) return -2;
  if (!e->F) return -1;
  e->F[at(pa, pb, e->nF)] = value;
  return 0;
}

int ins_ekf_getF(const ins_ekf *e, int a, int b, double *value) {
  if (pos_of(e, a) < 0 || pos_of(e, b) < 0 || !value) return -2;
  // A pair not covered by the block reads as identity, matching ins_ekf_tu, which leaves such
  // states as they are.
  int pa = block_pos(e, a), pb = block_pos(e, b);
  *value = pa >= 0 && pb >= 0 && e->F ? e->F[at(pa, pb, e->nF)] : identity_value(a, b);
  return 0;
}

int ins_ekf_setF_eye(ins_ekf *e) {
  if (!e || !e->ind) return -1;
  // States may have come or gone since the last call, so nF is recounted before F is cleared with
  // it.
  if (!refresh_block(e)) return -1;
  if (e->F) {
    memset(e->F, 0, sizeof(double) * e->nF * e->nF);
    for (int i = 0; i < e->nF; ++i) e->F[at(i, i, e->nF)] = 1.0;
  }
  return 0;
}

// Entries are appended, not merged: a second call for the same pair adds another entry, and
// ins_ekf_tu adds both. Only (a, b) is entered, so an off-diagonal noise needs a second call with
// (b, a) to keep P symmetric.
int ins_ekf_setQ(ins_ekf *e, int a, int b, double value) {
  constexpr const char *name = "ins_ekf_setQ";
  int pa = pos_of(e, a), pb = pos_of(e, b);
  if (pa < 0 || pb < 0) return -2;
  if (!e->Qind || !e->Qval) return -1;
  if (e->nQ >= e->maxnQ) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] failed to setQ, nQ < maxnQ(%i)\r\n", name, e->maxnQ);
    return -1;
  }
  // The index is stored in 16 bits. Up to 181 states every element fits (the last is 181 * 181 - 1
  // = 32760); from 182 on the last ones do not.
  int64_t flat = at(pa, pb, e->nx);
  if (flat > INT16_MAX) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] element (%i, %i) beyond the process-noise index range\r\n", name, a, b);
    return -1;
  }
  e->Qind[e->nQ] = static_cast<int16_t>(flat);
  e->Qval[e->nQ] = value;
  ++e->nQ;
  return 0;
}

int ins_ekf_getQ(const ins_ekf *e, int a, int b, double *value) {
  int pa = pos_of(e, a), pb = pos_of(e, b);
  if (pa < 0 || pb < 0 || !value) return -2;
  int64_t flat = at(pa, pb, e->nx);
  *value = 0.0;
  // Searched from the end, so the latest entry for the pair is the one returned.
  for (int k = e->nQ - 1; k >= 0; --k)
    if (e->Qind[k] == flat) {
      *value = e->Qval[k];
      break;
    }
  return 0;
}

int ins_ekf_setQ_zero(ins_ekf *e) {
  if (!e) return -1;
  // ins_ekf_tu does not empty the list; without this call the same noise is added again at every
  // time update.
  e->nQ = 0;
  return 0;
}

int ins_ekf_tu_update_x(ins_ekf *e) {
  if (!e) return -1;
  const int nF = e->nF;
  if (e->nFind == 0 || nF == 0) return 0;
  double *x1 = e->xwork;
  if (!x1 || !e->F || !e->x) {
    log_ins(NVXLIB_LOG_FATAL, "FATAL[%s] failed to allocate memory for x1\r\n", "ins_ekf_tu_update_x");
    return -1;
  }
  // Every new value depends on the old ones, so the old x is copied first. Values at nF and beyond
  // are not touched. With rows (1, 0.1) and (0, 1) in F, x = (2, 3) becomes (2.3, 3).
  memcpy(x1, e->x, sizeof(double) * nF);
  memset(e->x, 0, sizeof(double) * nF);
  for (int i = 0; i < nF; ++i) {
    if (x1[i] == 0.0) continue;
    const double *Fi = e->F + at(0, i, nF);
    for (int j = 0; j < nF; ++j)
      if (Fi[j] != 0.0) e->x[j] += Fi[j] * x1[i];
  }
  return 0;
}

// Splits P into the block A that F covers, the cross block B below it and the rest D. A becomes F
// A F^T, B becomes B F^T and D stays, as F is identity there. This avoids a full nx x nx product
// when F covers few states.
int ins_ekf_tu(ins_ekf *e) {
  if (!e || !e->P) return -1;
  ins_ekf_tu_update_x(e);
  const int nF = e->nF, nx = e->nx;
  if (nF > 0 && e->F && e->FP && e->Pcol) {
    double *P = e->P, *Pc = e->Pcol, *W = e->FP;
    const double *F = e->F;
    // 1. Save the first nF columns and clear them.
    memcpy(Pc, P, sizeof(double) * nF * nx);
    memset(P, 0, sizeof(double) * nF * nx);
    // 2. W := F A, A the leading nF x nF block.
    memset(W, 0, sizeof(double) * nF * nF);
    for (int l = 0; l < nF; ++l)
      for (int r = 0; r < nF; ++r) {
        double f = F[at(r, l, nF)];
        if (f == 0.0) continue;
        for (int j = 0; j < nF; ++j) W[at(r, j, nF)] += f * Pc[at(l, j, nx)];
      }
    // 3. Lower triangle of W F^T, mirrored.
    for (int k = 0; k < nF; ++k)
      for (int j = 0; j < nF; ++j) {
        double f = F[at(k, j, nF)];
        if (f == 0.0) continue;
        // With rows (1, 1) and (0, 1) in F and A the identity, W equals F and the block becomes
        // (2, 1), (1, 1).
        for (int r = k; r < nF; ++r) P[at(r, k, nx)] += W[at(r, j, nF)] * f;
      }
    for (int k = 0; k < nF; ++k)
      for (int r = k + 1; r < nF; ++r) P[at(k, r, nx)] = P[at(r, k, nx)];
    // 4. The cross block B F^T with the states outside F, mirrored.
    for (int m = 0; m < nF; ++m)
      for (int l = 0; l < nF; ++l) {
        double f = F[at(m, l, nF)];
        if (f == 0.0) continue;
        for (int r = nF; r < nx; ++r) P[at(r, m, nx)] += Pc[at(r, l, nx)] * f;
      }
    // The upper right block was not cleared above and holds the old values until this copy
    // replaces them.
    for (int m = 0; m < nF; ++m)
      for (int r = nF; r < nx; ++r) P[at(m, r, nx)] = P[at(r, m, nx)];
  }
  // 5. Process noise; an entry left from a larger state count is passed over.
  const int64_t used = static_cast<int64_t>(nx) * nx;
  for (int k = 0; k < e->nQ; ++k)
    if (e->Qind[k] >= 0 && e->Qind[k] < used) e->P[e->Qind[k]] += e->Qval[k];
  return 0;
}

// ---- measurement updates ---------------------------------------------------------------------

void ins_ekf_hpht(double *PHt, double *HPHt, int nz, int nx, const double *H, const double *P) {
  if (nz < 1 || !HPHt) return;
  // Cleared before the test for states, so that without states S is simply R.
  memset(HPHt, 0, sizeof(double) * nz * nz);
  if (nx < 1 || !PHt || !H || !P) return;
  memset(PHt, 0, sizeof(double) * nx * nz);
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      double h = H[at(j, i, nz)];
      if (h == 0.0) continue;
      // A zero in H skips a whole column of P: a measurement of 2 states out of 50 reads two
      // columns.
      const double *Pi = P + at(0, i, nx);
      double *Cj = PHt + at(0, j, nx);
      for (int k = 0; k < nx; ++k) Cj[k] += Pi[k] * h;
    }
  for (int l = 0; l < nz; ++l)
    for (int j = 0; j < nx; ++j) {
      double c = PHt[at(j, l, nx)];
      // Only the upper triangle is summed; the copy below makes HPHt exactly symmetric.
      for (int k = 0; k <= l; ++k) {
        double h = H[at(k, j, nz)];
        if (h != 0.0) HPHt[at(k, l, nz)] += h * c;
      }
    }
  for (int l = 0; l < nz; ++l)
    for (int k = l + 1; k < nz; ++k) HPHt[at(k, l, nz)] = HPHt[at(l, k, nz)];
}

// The callback sees the innovation in z and a formed, not yet inverted S, and may change R and S
// as the robust rule does. A negative result ends the update with that code before this function
// has changed x or P; any other lets it go on.
int ins_ekf_mucmn(ins_ekf *e, void *user, ins_ekf_mu_cb callback) {
  if (!update_ready(e)) return refuse(e);
  form_innovation(e);
  if (callback) {
    int r = callback(user, e);
    if (r < 0) {
      e->z_tag[0] = '\0';
      return r;
    }
  }
  int r = invert_S(e, e->S);
  if (r != 0) {
    e->z_tag[0] = '\0';
    log_ins(NVXLIB_LOG_WARN, kUpdateError, "ins_ekf_mucmn");
    return r;
  }
  gain(e, e->S);
  add_correction(e, e->x);
  subtract_khp(e);
  e->z_tag[0] = '\0';
  return 0;
}

int ins_ekf_chisuqrare_check_cb(void *user, ins_ekf *e) {
  (void)user;
  if (!e || !e->S || !e->Swork || !e->z || !e->inv_index) return -1;
  const int nz = e->nz;
  // Inversion destroys its input, and ins_ekf_mucmn still needs S after this callback, so a copy
  // is inverted.
  ins_matcpy(e->Swork, e->S, nz, nz);
  int r = invert_S(e, e->Swork);
  if (r != 0) return r;
  // t = (v^T S^-1) v.
  double t = 0.0;
  for (int k = 0; k < nz; ++k) {
    double c = 0.0;
    for (int j = 0; j < nz; ++j) c += e->z[j] * e->Swork[at(j, k, nz)];
    t += c * e->z[k];
  }
  // Reaching the threshold already refuses. With v = (2, 3) and S = diag(4, 9), t = 1 + 1 = 2: a
  // chi of 2 refuses and 2.5 accepts. A singular S has returned -1 above, which also stops the
  // update.
  return t >= e->chi ? -1 : 0;
}

int ins_ekf_murobust_cb_simple(void *user, ins_ekf *e) {
  (void)user;
  if (!e || !e->S || !e->HPHt || !e->R || !e->z) return -1;
  // When the rule raises R it forms S again, so ins_ekf_mucmn inverts the raised one.
  return robust_rule(e, "ins_ekf_murobust_cb_simple");
}

int ins_ekf_mu(ins_ekf *e) {
  if (!update_ready(e)) return refuse(e);
  const int nx = e->nx, nz = e->nz;
  form_innovation(e);
  ins_matcpy(e->xwork, e->x, nx, 1);
  // Comes before the rejection, so the log shows the values that caused it.
  report_large(e);
  if (largest_normalised(e) > kMuReject) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] reject\r\n", "ins_ekf_mu");
    return refuse(e);
  }
  int r = invert_S(e, e->S);
  if (r == 0) {
    gain(e, e->S);
    // Both branches compute the same covariance in exact arithmetic. Only the second takes memory
    // during the call, and if that fails x and P are still unchanged.
    if (nz < nx) {
      subtract_khp(e);
    } else if (!full_gain_covariance(e)) {
      return refuse(e);
    }
    add_correction(e, e->xwork);
    ins_matcpy(e->x, e->xwork, nx, 1);
  }
  ins_mat_symmetry(e->P, nx);
  e->z_tag[0] = '\0';
  if (r != 0) log_ins(NVXLIB_LOG_WARN, kUpdateError, "ins_ekf_mu");
  return r;
}

int ins_ekf_mu_robust(ins_ekf *e) {
  if (!update_ready(e)) return -1;
  const int nx = e->nx;
  form_innovation(e);
  ins_matcpy(e->xwork, e->x, nx, 1);
  // A refusal here comes before x and P are written, but z already holds the innovation.
  if (robust_rule(e, "ins_ekf_mu_robust") < 0) return -1;
  int r = invert_S(e, e->S);
  if (r == 0) {
    gain(e, e->S);
    add_correction(e, e->xwork);
    subtract_khp(e);
    ins_matcpy(e->x, e->xwork, nx, 1);
  }
  ins_mat_symmetry(e->P, nx);
  if (r != 0) log_ins(NVXLIB_LOG_WARN, kUpdateError, "ins_ekf_mu_robust");
  return r;
}

int ins_ekf_mu_onlyx(ins_ekf *e) {
  if (!update_ready(e)) return -1;
  const int nx = e->nx, nz = e->nz;
  innovation(e);
  ins_matmul("NT", nx, nz, nx, 1.0, e->P, e->H, 0.0, e->PHt);
  // S starts as R and the product H P H^T is added to it; HPHt is not written in this update.
  ins_matcpy(e->S, e->R, nz, nz);
  ins_matmul("NN", nz, nz, nx, 1.0, e->H, e->PHt, 1.0, e->S);
  int r = invert_S(e, e->S);
  if (r != 0) {
    log_ins(NVXLIB_LOG_WARN, kUpdateError, "ins_ekf_mu_onlyx");
    return r;
  }
  gain(e, e->S);
  // P keeps its value, so the next update weighs its measurement as if this one had not reduced
  // the uncertainty.
  add_correction(e, e->x);
  return 0;
}

// ---- covariance surgery, feedback, dump ------------------------------------------------------

int ins_ekf_remove_covariance(ins_ekf *e, const int32_t *ids, int n) {
  if (!e || !e->ind || (e->nx > 0 && !e->P)) return -1;
  const int nx = e->nx;
  if (!ids) {
    for (int j = 0; j < nx; ++j)
      for (int i = 0; i < nx; ++i)
        if (i != j) e->P[at(i, j, nx)] = 0.0;
    return 0;
  }
  int result = 0;
  for (int i = 0; i < n; ++i) {
    int pi = pos_of(e, ids[i]);
    // An absent id makes the result -1, but the remaining ids are still handled.
    if (pi < 0) {
      log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] remove covariance index NOT exist: %i\r\n", "ins_ekf_remove_covariance",
          ids[i]);
      result = -1;
      continue;
    }
    for (int j = 0; j < n; ++j) {
      int pj = pos_of(e, ids[j]);
      // Only correlations among the listed states go: for ids 3 and 5 both (3, 5) and (5, 3) are
      // cleared, while (3, 8) stays. Comparing positions protects the variance when an id is
      // listed twice.
      if (j != i && pj >= 0 && pj != pi) e->P[at(pi, pj, nx)] = 0.0;
    }
  }
  return result;
}

int ins_ekf_fb(ins_ekf *e, int id, double *quantity) {
  int p = pos_of(e, id);
  if (p < 0 || !e->fb_scale) return -2;
  if (!quantity) return -1;
  // Moves the share s of the estimated error into the quantity and leaves the rest in x, so
  // quantity minus x is unchanged. With 50 percent, an error of 0.4 and a quantity of 10, the
  // results are 0.2 and 9.8. P is not changed.
  double s = e->fb_scale[id] * 0.01, err = e->x[p];
  *quantity -= s * err;
  e->x[p] = err - s * err;
  return 0;
}

// Applies the same share as ins_ekf_fb but leaves x alone, so a second call on the same quantity
// subtracts it again.
int ins_ekf_correct(const ins_ekf *e, int id, double *quantity) {
  int p = pos_of(e, id);
  if (p < 0 || !e->fb_scale) return -2;
  if (!quantity) return -1;
  *quantity -= e->fb_scale[id] * 0.01 * e->x[p];
  return 0;
}

int ins_ekf_print(const ins_ekf *e, char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  // Built before the record is checked, so the buffer holds an empty string even when there is
  // nothing to print.
  Text t(buf, size);
  if (!e || !e->ind || (e->nx > 0 && (!e->x || !e->P))) return 0;
  const int nx = e->nx, nz = e->nz;
  t.text("ind =");
  for (int id = 0; id < e->maxind; ++id)
    if (e->ind[id] >= 0) t.put("%3i(%3i) ", id, e->ind[id]);
  t.text("\n");
  t.text("x =  ");
  for (int id = 0; id < e->maxind; ++id)
    if (e->ind[id] >= 0) t.put("%8.2G ", e->x[e->ind[id]]);
  t.text("\n");
  t.text("P =\n");
  id_rows(e, t, [e, nx](int i, int j) { return e->P[at(e->ind[i], e->ind[j], nx)]; });
  // Without measurements the time-update inputs F and Q are printed, otherwise H, z and R.
  if (nz <= 0) {
    t.text("F = \n");
    id_rows(e, t, [e](int i, int j) {
      double v = 0.0;
      ins_ekf_getF(e, i, j, &v);
      return v;
    });
    t.text("Q = \n");
    id_rows(e, t, [e](int i, int j) {
      double v = 0.0;
      ins_ekf_getQ(e, i, j, &v);
      return v;
    });
    return t.used();
  }
  if (!e->H || !e->z || !e->R) return t.used();
  t.text("H = \n");
  for (int i = 0; i < nz; ++i) {
    t.put("%3i: ", i);
    for (int id = 0; id < e->maxind; ++id)
      if (e->ind[id] >= 0) t.put("%8.2G ", e->H[at(i, e->ind[id], nz)]);
    t.text("\n");
  }
  // After an update these are the innovations, not the measurements that were loaded.
  t.text("z = ");
  for (int i = 0; i < nz; ++i) t.put(" %*.*G", 8, 2, e->z[i]);
  t.text("\n");
  t.text("R = \n");
  for (int i = 0; i < nz; ++i) {
    for (int j = 0; j < nz; ++j) t.put(" %*.*G", 8, 2, e->R[at(i, j, nz)]);
    t.text("\n");
  }
  return t.used();
}

}  // extern "C"
