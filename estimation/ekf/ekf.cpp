#include "estimation/ekf/ekf.h"

#include <math.h>
#include <string.h>

#include "base/platform/platform.h"
#include "estimation/ekf/ekf_detail.hpp"
#include "estimation/ins/ins_matrix.h"

namespace orbilink::ekf {

void *ins_array(int rows, int cols, int64_t elem_size, bool zeroed) {
  if (rows <= 0 || cols <= 0) return nullptr;
  nvxlib_allocator *t = nvxlib_get_allocator_ins();
  uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  void *p = zeroed ? t->calloc(count, elem_size) : t->malloc(count * elem_size);
  if (!p) log_ins(NVXLIB_LOG_ERROR, kMatError, "ins_mat", rows, cols);
  return p;
}

int count_below(const ins_ekf *e, int bound) {
  int n = 0;
  if (bound > e->maxind) bound = e->maxind;
  for (int id = 0; id < bound; ++id) n += e->ind[id] >= 0;
  return n;
}

bool refresh_block(ins_ekf *e) {
  e->nF = count_below(e, e->nFind);
  if (e->nF <= e->nF_room && (e->F || e->nF == 0)) return true;
  ins_free(e->F);
  ins_free(e->FP);
  ins_free(e->Pcol);
  e->F = ins_eye(e->nF);
  e->FP = ins_mat(e->nF, e->nF);
  e->Pcol = ins_mat(e->nF, e->maxnx);
  bool ok = e->F && e->FP && e->Pcol;
  e->nF_room = ok ? e->nF : 0;
  return ok;
}

int block_pos(const ins_ekf *e, int id) {
  if (id >= e->nFind) return -1;
  int p = pos_of(e, id);
  // A map imported out of id order can put a covered id beyond the block.
  return p >= 0 && p < e->nF ? p : -1;
}

}  // namespace orbilink::ekf

using namespace orbilink::ekf;

namespace {

constexpr int kMaxCount = 32767;  // ids and positions are 16-bit
constexpr int kRemoved = -1;

bool states_ready(const ins_ekf *e) {
  return e && e->ind && e->indb && (e->maxnx < 1 || (e->x && e->P));
}

// indb from ind.
void rebuild_indb(ins_ekf *e) {
  for (int id = 0; id < e->maxind; ++id)
    if (e->ind[id] >= 0) e->indb[e->ind[id]] = static_cast<int16_t>(id);
}

// Every present id at a position >= from moves by `step`.
void shift_positions(ins_ekf *e, int from, int step) {
  for (int id = 0; id < e->maxind; ++id)
    if (e->ind[id] >= from) e->ind[id] = static_cast<int16_t>(e->ind[id] + step);
}

// New position of the state that sat at old position p, read through the old indb and the new
// ind (-1 for a removed state).
int moved_to(const ins_ekf *e, int p) { return e->ind[e->indb[p]]; }

// Carries x and P from n0 to n1 states in place, after ind has been changed and before indb is
// rebuilt. The map from old to new positions keeps the order, so growing is done from the last
// element backwards and shrinking from the first forwards, and no element is overwritten before
// it is read. Rows and columns of new states are left for the caller.
void relayout(ins_ekf *e, int n0, int n1) {
  double *P = e->P, *x = e->x;
  if (n1 >= n0) {
    for (int j = n0 - 1; j >= 0; --j) {
      int64_t nj = moved_to(e, j);
      for (int i = n0 - 1; i >= 0; --i) P[at(moved_to(e, i), nj, n1)] = P[at(i, j, n0)];
    }
    for (int p = n0 - 1; p >= 0; --p) x[moved_to(e, p)] = x[p];
    return;
  }
  for (int j = 0; j < n0; ++j) {
    int64_t nj = moved_to(e, j);
    if (nj < 0) continue;
    for (int i = 0; i < n0; ++i) {
      int ni = moved_to(e, i);
      if (ni >= 0) P[at(ni, nj, n1)] = P[at(i, j, n0)];
    }
  }
  for (int p = 0; p < n0; ++p)
    if (moved_to(e, p) >= 0) x[moved_to(e, p)] = x[p];
}

// Value, variance and zero correlations of the state at position p.
void init_state(ins_ekf *e, int p, double value, double variance) {
  int n = e->nx;
  e->x[p] = value;
  for (int k = 0; k < n; ++k) e->P[at(p, k, n)] = e->P[at(k, p, n)] = 0.0;
  e->P[at(p, p, n)] = variance;
}

// Places an absent id at the position that keeps the ids in order; returns that position.
int place(ins_ekf *e, int id) {
  int d = count_below(e, id);
  shift_positions(e, d, 1);
  e->ind[id] = static_cast<int16_t>(d);
  return d;
}

void full_message(const char *fmt, const char *name) { log_ins(NVXLIB_LOG_FATAL, fmt, name); }

// Keeps the entries of ids[0 .. n) that `keep` accepts and that are not repeated, in order;
// `mark` and `unmark` flag an accepted id in ind while the list is walked. Returns the new n.
template <typename Keep, typename Mark, typename Unmark>
int filter_list(int32_t *ids, int n, Keep keep, Mark mark, Unmark unmark) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (keep(ids[i])) {
      mark(ids[i]);
      ids[k++] = ids[i];
    }
  for (int i = 0; i < k; ++i) unmark(ids[i]);
  return k;
}

// ind must give each of the positions 0 .. nx - 1 to exactly one of its maxind ids; `seen` has
// room for nx flags.
bool map_is_complete(const int16_t *ind, int maxind, int nx, double *seen) {
  for (int p = 0; p < nx; ++p) seen[p] = 0.0;
  int present = 0;
  for (int id = 0; id < maxind; ++id) {
    int p = ind[id];
    if (p < 0) continue;
    if (p >= nx || seen[p] != 0.0) return false;
    seen[p] = 1.0;
    ++present;
  }
  return present == nx;
}

bool row_ok(const ins_ekf *e, int i) { return i >= 0 && i < e->nz; }

int nz_index_error(const char *name, int i, int j) {
  log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] index(%i,%i) large than nz\r\n", name, i, j);
  return -2;
}

int z_index_error(const char *name, int i) {
  log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] index(%i) large than maxnz\r\n", name, i);
  return -2;
}

int id_error(const char *name, int id) {
  log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] index(%i) of ekf error\r\n", name, id);
  return -1;
}

bool scale_ok(const char *name, double scale) {
  if (scale >= 0.0 && scale <= 1.0) return true;  // NaN refused as well
  log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] feedback scalar should be 0~1(%f)\r\n", name, scale);
  return false;
}

}  // namespace

extern "C" {

// ---- life cycle ----------------------------------------------------------------------------

ins_ekf *ins_ekf_create(int32_t maxind, int32_t maxnx, int32_t maxnz) {
  auto *e = static_cast<ins_ekf *>(nvxlib_get_allocator_ins()->calloc(1, sizeof(ins_ekf)));
  if (!e) {
    log_ins(NVXLIB_LOG_FATAL, "FATAL[%s] ekf malloc failed\n\r\n", "ins_ekf_create");
    return nullptr;
  }
  ins_ekf_malloc(e, maxind, maxnx, maxnz);
  return e;
}

int ins_ekf_malloc(ins_ekf *e, int32_t maxind, int32_t maxnx, int32_t maxnz) {
  if (!e) return -1;
  memset(e, 0, sizeof *e);
  if (maxind < 0 || maxnx < 0 || maxnz < 0 || maxind > kMaxCount || maxnx > kMaxCount || maxnz > kMaxCount) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] capacity out of range: maxind=%d,maxnx=%d,maxnz=%d\r\n", "ins_ekf_malloc",
        maxind, maxnx, maxnz);
    return -1;
  }
  e->maxnQ = INS_EKF_MAXNQ;
  e->maxind = maxind;
  e->maxnx = maxnx;
  e->maxnz = maxnz;
  // No threshold set yet: the chi-square test passes every update.
  e->chi = HUGE_VAL;
  e->x = ins_array<double>(1, maxnx, true);
  e->P = ins_array<double>(maxnx, maxnx, true);
  e->Qind = ins_array<int16_t>(1, INS_EKF_MAXNQ, true);
  e->Qval = ins_array<double>(1, INS_EKF_MAXNQ, true);
  e->ind = ins_array<int16_t>(1, maxind);
  if (e->ind)
    for (int id = 0; id < maxind; ++id) e->ind[id] = -1;
  e->indb = ins_array<int16_t>(1, maxnx, true);
  e->fb_scale = ins_array<uint8_t>(1, maxind);
  if (e->fb_scale) memset(e->fb_scale, 100, maxind);
  if (maxnz >= 1) {
    e->z = ins_array<double>(1, maxnz, true);
    e->H = ins_array<double>(maxnz, maxnx, true);
    e->R = ins_array<double>(maxnz, maxnz, true);
    e->HPHt = ins_array<double>(maxnz, maxnz);
    e->S = ins_array<double>(maxnz, maxnz);
    e->PHt = ins_array<double>(maxnx, maxnz);
    e->K = ins_array<double>(maxnx, maxnz);
    e->HP = ins_array<double>(maxnz, maxnx);
    e->inv_index = ins_array<int32_t>(1, maxnz);
    e->inv_lu = ins_array<double>(maxnz, maxnz);
    e->inv_scale = ins_array<double>(1, maxnz);
    e->Swork = ins_array<double>(maxnz, maxnz);
  }
  e->xwork = ins_array<double>(1, maxnx);
  return 0;
}

void ins_ekf_free(ins_ekf *e) {
  if (!e) return;
  auto drop = [](auto *&p) {
    ins_free(p);
    p = nullptr;
  };
  drop(e->x), drop(e->P), drop(e->F), drop(e->Qind), drop(e->Qval), drop(e->R), drop(e->H), drop(e->z);
  drop(e->ind), drop(e->indb), drop(e->fb_scale);
  drop(e->HPHt), drop(e->S), drop(e->PHt), drop(e->K), drop(e->HP), drop(e->FP), drop(e->Pcol);
  drop(e->inv_index), drop(e->inv_lu), drop(e->inv_scale), drop(e->Swork), drop(e->xwork);
  e->nQ = e->maxnQ = e->nx = e->nz = e->nF = e->maxind = e->nFind = e->maxnx = e->maxnz = e->nF_room = 0;
}

int ins_ekf_release(ins_ekf *e) {
  if (!e) return 0;
  ins_ekf_free(e);
  ins_free(e);
  return 0;
}

// ---- states --------------------------------------------------------------------------------

int ins_ekf_addx(ins_ekf *e, int id, double value, double variance) {
  if (!states_ready(e)) return -1;
  if (!id_valid(e, id)) return id_error("ins_ekf_addx", id);
  int p = e->ind[id];
  if (p >= 0) {
    init_state(e, p, value, variance);
    return 0;
  }
  if (e->nx >= e->maxnx) {
    full_message("FATAL[%s] ekf->nx > ekf->maxnx, failed to addx\r\n", "ins_ekf_addx");
    return -1;
  }
  int n0 = e->nx;
  int d = place(e, id);
  relayout(e, n0, n0 + 1);
  e->nx = n0 + 1;
  init_state(e, d, value, variance);
  rebuild_indb(e);
  refresh_block(e);
  return 0;
}

int ins_ekf_setxP(ins_ekf *e, int id, double value, double variance) {
  int p = pos_of(e, id);
  if (p < 0 || !states_ready(e)) return -2;
  init_state(e, p, value, variance);
  return 0;
}

int ins_ekf_addnx(ins_ekf *e, int32_t *ids, int n) {
  if (!states_ready(e) || (!ids && n > 0)) return -1;
  // Absent, valid ids, each once: a kept id is flagged -2 in ind while the list is walked.
  n = filter_list(
      ids, n, [e](int id) { return id_valid(e, id) && e->ind[id] == -1; }, [e](int id) { e->ind[id] = -2; },
      [e](int id) { e->ind[id] = -1; });
  if (e->nx + n > e->maxnx) {
    full_message("FATAL[%s] ekf->nx > ekf->maxnx, faile to addx\r\n", "ins_ekf_addnx");
    return -1;
  }
  if (n == 0) return 0;
  int n0 = e->nx;
  for (int k = 0; k < n; ++k) place(e, ids[k]);
  relayout(e, n0, n0 + n);
  e->nx = n0 + n;
  for (int k = 0; k < n; ++k) init_state(e, e->ind[ids[k]], 0.0, 0.0);
  rebuild_indb(e);
  refresh_block(e);
  return n;
}

int ins_ekf_delx(ins_ekf *e, int id) {
  int p = pos_of(e, id);
  if (p < 0 || !states_ready(e)) return -2;
  int n0 = e->nx;
  e->ind[id] = kRemoved;
  shift_positions(e, p + 1, -1);
  relayout(e, n0, n0 - 1);
  e->nx = n0 - 1;
  rebuild_indb(e);
  refresh_block(e);
  return 0;
}

int ins_ekf_delnx(ins_ekf *e, int32_t *ids, int n) {
  if (!states_ready(e) || (!ids && n > 0)) return 0;
  // Present, valid ids, each once: a kept id's position p is held as -2 - p (which fits 16 bits
  // for every position) while the list is walked.
  auto flip = [e](int id) { e->ind[id] = static_cast<int16_t>(-2 - e->ind[id]); };
  n = filter_list(
      ids, n, [e](int id) { return id_valid(e, id) && e->ind[id] >= 0; }, flip, flip);
  if (n == 0) return 0;
  int n0 = e->nx;
  for (int k = 0; k < n; ++k) {
    int p = e->ind[ids[k]];
    e->ind[ids[k]] = kRemoved;
    shift_positions(e, p + 1, -1);
  }
  relayout(e, n0, n0 - n);
  e->nx = n0 - n;
  rebuild_indb(e);
  refresh_block(e);
  return n;
}

int ins_ekf_setnx(ins_ekf *e, const int32_t *ids, int n) {
  if (!states_ready(e)) return -1;
  if (!ids && n != 0) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] input ind == NULL but nx != 0\r\n", "ins_ekf_setnx");
    return -1;
  }
  bool ok = n >= 0 && n <= e->maxnx;
  for (int j = 0; ok && j < n; ++j) ok = id_valid(e, ids[j]);
  if (ok) {
    // Assign, and detect a repeated id on the way; the old map comes back from indb then.
    for (int id = 0; id < e->maxind; ++id) e->ind[id] = -1;
    for (int j = 0; ok && j < n; ++j) {
      ok = e->ind[ids[j]] < 0;
      e->ind[ids[j]] = static_cast<int16_t>(j);
    }
    if (!ok) {
      for (int id = 0; id < e->maxind; ++id) e->ind[id] = -1;
      for (int p = 0; p < e->nx; ++p) e->ind[e->indb[p]] = static_cast<int16_t>(p);
    }
  }
  if (!ok) {
    // An id outside 0 .. maxind - 1 or a count above maxnx would write past ind, indb or the
    // state arrays; a repeated id would leave two positions on one id.
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] invalid state list: n=%d\r\n", "ins_ekf_setnx", n);
    return -1;
  }
  e->nx = n;
  // indb and nF follow the new map at once (a later ins_ekf_update_indb finds indb already so):
  // with nF left at its old count the next time update would apply the transition block to the
  // wrong states, or beyond the block's allocation when the count grew.
  rebuild_indb(e);
  refresh_block(e);
  return 0;
}

int ins_ekf_update_ind(ins_ekf *e) {
  if (!states_ready(e)) return -1;
  for (int id = 0; id < e->maxind; ++id) e->ind[id] = -1;
  for (int p = 0; p < e->nx; ++p)
    if (e->indb[p] >= 0 && e->indb[p] < e->maxind) e->ind[e->indb[p]] = static_cast<int16_t>(p);
  return 0;
}

int ins_ekf_update_indb(ins_ekf *e) {
  if (!states_ready(e)) return -1;
  rebuild_indb(e);
  return 0;
}

int ins_ekf_importxP(ins_ekf *e, const double *x, const double *P, int32_t nx, const int16_t *ind,
                     int32_t maxind) {
  constexpr const char *name = "ins_ekf_importxP";
  if (!states_ready(e)) return -1;
  if (maxind > e->maxind) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] import x&P: maxind > ekf->maxind\r\n", name);
    return -1;
  }
  if (nx > e->maxnx) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] import x&P: nx > ekf->maxnx\r\n", name);
    return -1;
  }
  bool given = nx >= 0 && maxind >= 0 && (nx == 0 || (x && P)) && (maxind == 0 || ind);
  if (!given || (nx > 0 && !e->xwork) || !map_is_complete(ind, maxind, nx, e->xwork)) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] import x&P: index map does not match nx\r\n", name);
    return -1;
  }
  e->nx = nx;
  ins_matcpy(e->x, x, nx, 1);
  ins_matcpy(e->P, P, nx, nx);
  for (int id = maxind; id < e->maxind; ++id) e->ind[id] = -1;
  e->maxind = maxind;
  if (maxind > 0) memcpy(e->ind, ind, sizeof(int16_t) * maxind);
  rebuild_indb(e);
  // nF is recounted for the imported map, as after setnx: a stale count would mis-apply the
  // transition block in the next time update.
  refresh_block(e);
  return 0;
}

int ins_ekf_exportxP(const ins_ekf *e, double *x, double *P, int32_t *nx, int16_t *ind, int32_t *maxind) {
  if (!e) return -1;
  if (x && e->x) ins_matcpy(x, e->x, e->nx, 1);
  if (P && e->P) ins_matcpy(P, e->P, e->nx, e->nx);
  if (ind && e->ind && e->maxind > 0) memcpy(ind, e->ind, sizeof(int16_t) * e->maxind);
  if (nx) *nx = e->nx;
  if (maxind) *maxind = e->maxind;
  return 0;
}

// ---- element accessors ---------------------------------------------------------------------

int ins_ekf_setx(ins_ekf *e, int id, double value) {
  int p = pos_of(e, id);
  if (p < 0) return -1;
  e->x[p] = value;
  return 0;
}

int ins_ekf_getx(const ins_ekf *e, int id, double *value) {
  int p = pos_of(e, id);
  if (p < 0 || !value) return -1;
  *value = e->x[p];
  return 0;
}

int ins_ekf_setP(ins_ekf *e, int a, int b, double value) {
  int pa = pos_of(e, a), pb = pos_of(e, b);
  if (pa < 0 || pb < 0) return -1;
  e->P[at(pa, pb, e->nx)] = value;
  return 0;
}

int ins_ekf_getP(const ins_ekf *e, int a, int b, double *value) {
  int pa = pos_of(e, a), pb = pos_of(e, b);
  if (pa < 0 || pb < 0 || !value) return -1;
  *value = e->P[at(pa, pb, e->nx)];
  return 0;
}

int ins_ekf_setP_zero(ins_ekf *e) {
  if (!e || (e->nx > 0 && !e->P)) return -1;
  if (e->nx > 0) memset(e->P, 0, sizeof(double) * e->nx * e->nx);
  return 0;
}

int ins_ekf_setR(ins_ekf *e, int i, int j, double value) {
  if (!e || !e->R) return -1;
  if (!row_ok(e, i) || !row_ok(e, j)) return nz_index_error("ins_ekf_setR", i, j);
  e->R[at(i, j, e->nz)] = value;
  return 0;
}

int ins_ekf_getR(const ins_ekf *e, int i, int j, double *value) {
  if (!e || !e->R || !value) return -1;
  if (!row_ok(e, i) || !row_ok(e, j)) return nz_index_error("ins_ekf_getR", i, j);
  *value = e->R[at(i, j, e->nz)];
  return 0;
}

int ins_ekf_setR_zero(ins_ekf *e) {
  if (!e || (e->nz > 0 && !e->R)) return -1;
  if (e->nz > 0) memset(e->R, 0, sizeof(double) * e->nz * e->nz);
  return 0;
}

int ins_ekf_setH(ins_ekf *e, int row, int id, double value) {
  int p = pos_of(e, id);
  if (p < 0 || !e->H) return -2;
  if (!row_ok(e, row)) return nz_index_error("ins_ekf_setH", row, id);
  e->H[at(row, p, e->nz)] = value;
  return 0;
}

int ins_ekf_getH(const ins_ekf *e, int row, int id, double *value) {
  int p = pos_of(e, id);
  if (p < 0 || !e->H || !value) return -2;
  if (!row_ok(e, row)) return nz_index_error("ins_ekf_getH", row, id);
  *value = e->H[at(row, p, e->nz)];
  return 0;
}

int ins_ekf_setH_zero(ins_ekf *e) {
  if (!e || (e->nz > 0 && e->nx > 0 && !e->H)) return -1;
  if (e->nz > 0 && e->nx > 0) memset(e->H, 0, sizeof(double) * e->nz * e->nx);
  return 0;
}

int ins_ekf_setz(ins_ekf *e, int row, double value) {
  if (!e || !e->z) return -1;
  if (row < 0 || row >= e->maxnz) return z_index_error("ins_ekf_setz", row);
  e->z[row] = value;
  return 0;
}

int ins_ekf_getz(const ins_ekf *e, int row, double *value) {
  if (!e || !e->z || !value) return -1;
  if (row < 0 || row >= e->maxnz) return z_index_error("ins_ekf_getz", row);
  *value = e->z[row];
  return 0;
}

int ins_ekf_setchi(ins_ekf *e, int index, double value) {
  if (!e) return -1;
  if (index != 0) return id_error("ins_ekf_setchi", index);
  e->chi = value;
  return 0;
}

int ins_ekf_setz_tag(ins_ekf *e, const char *tag) {
  if (!e) return -1;
  if (!tag) {
    e->z_tag[0] = '\0';
    return 0;
  }
  size_t n = strlen(tag);
  if (n >= INS_EKF_TAG_SIZE) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] faild to set z_tag for ekf, too long length, %s\r\n", "ins_ekf_setz_tag", tag);
    return -1;
  }
  memcpy(e->z_tag, tag, n + 1);
  return 0;
}

int ins_ekf_setfb_scale(ins_ekf *e, int id, double scale) {
  constexpr const char *name = "ins_ekf_setfb_scale";
  if (!e || !e->fb_scale) return -1;
  if (!id_valid(e, id)) return id_error(name, id);
  if (!scale_ok(name, scale)) return -1;
  e->fb_scale[id] = static_cast<uint8_t>(scale * 100.0);
  return 0;
}

int ins_ekf_setfb_scale_range(ins_ekf *e, int first, int last, double scale) {
  constexpr const char *name = "ins_ekf_setfb_scale_range";
  if (!e || !e->fb_scale) return -1;
  if (last < first || first < 0 || last >= e->maxind) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] index(%i, %i) of ekf error\r\n", name, first, last);
    return -1;
  }
  if (!scale_ok(name, scale)) return -1;
  for (int id = first; id <= last; ++id) e->fb_scale[id] = static_cast<uint8_t>(scale * 100.0);
  return 0;
}

int ins_ekf_getfb_scale(const ins_ekf *e, int id, double *scale) {
  if (!e || !e->fb_scale || !scale) return -1;
  if (!id_valid(e, id)) return id_error("ins_ekf_getfb_scale", id);
  *scale = e->fb_scale[id] * 0.01;
  return 0;
}

int ins_ekf_getnx(const ins_ekf *e) { return e ? e->nx : 0; }

int ins_ekf_setnz(ins_ekf *e, int n) {
  if (!e) return -1;
  if (n > e->maxnz) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] failed to set nz > maxnz!\r\n", "ins_ekf_setnz");
    return -1;
  }
  if (n < 0) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] failed to set nz < 0!\r\n", "ins_ekf_setnz");
    return -1;
  }
  e->nz = n;
  return 0;
}

int ins_ekf_getnz(const ins_ekf *e) { return e ? e->nz : 0; }

}  // extern "C"
