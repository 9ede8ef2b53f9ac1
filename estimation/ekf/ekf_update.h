// Arithmetic of the run-time-state filter: the time update over a transition block that covers
// the leading ids (the identity beyond it) with a sparse process-noise list, the common
// measurement update with an accept-or-reject callback, a chi-square and a robust callback,
// three further update forms, covariance surgery, feedback of error states and a text dump.
//
// Measurement updates read nz, H, z and R as the caller set them (ins_ekf_setnz, ins_ekf_setH,
// ins_ekf_setz, ins_ekf_setR); afterwards z holds the innovation z - H x and nz is left for the
// caller to set back to 0.
#pragma once

#include <stddef.h>

#include "estimation/ekf/ekf.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Check of the common update: called after the innovation (z), P H^T, H P H^T and
// S = H P H^T + R are formed and before S is inverted. It may change R and S; a negative result
// cancels the update and is returned by ins_ekf_mucmn.
typedef int (*ins_ekf_mu_cb)(void *user, ins_ekf *ekf);

// ---- transition and process noise ------------------------------------------------------------

// F(pos(a), pos(b)): the weight of b's old value in a's new one. Setting a coefficient other than
// the identity's outside the block grows the block to the ids 0 .. max(a, b). -2 for an absent
// id, -1 when memory is short.
ORBILINK_API int ins_ekf_setF(ins_ekf *ekf, int a, int b, double value);
// F(pos(a), pos(b)) inside the block, the identity's value outside; -2 for an absent id.
ORBILINK_API int ins_ekf_getF(const ins_ekf *ekf, int a, int b, double *value);
// Recounts the block for the present states and sets F to the identity.
ORBILINK_API int ins_ekf_setF_eye(ins_ekf *ekf);
// Appends one process-noise element (a, b); -2 for an absent id, -1 (logged) when the list is
// full or the element's flat index does not fit the list.
ORBILINK_API int ins_ekf_setQ(ins_ekf *ekf, int a, int b, double value);
// Value of the last entry for (a, b) under the current state count, 0 when none; -2 when absent.
ORBILINK_API int ins_ekf_getQ(const ins_ekf *ekf, int a, int b, double *value);
ORBILINK_API int ins_ekf_setQ_zero(ins_ekf *ekf);
// x := F x over the block; 0, or -1 (logged) without work memory.
ORBILINK_API int ins_ekf_tu_update_x(ins_ekf *ekf);
// x := F x, P := F P F^T + Q, the block of states outside F unchanged.
ORBILINK_API int ins_ekf_tu(ins_ekf *ekf);

// ---- measurement updates ---------------------------------------------------------------------

// Common update P := P - K H P, kept exactly symmetric; 0, the callback's negative result, or
// the inversion's nonzero result (x and P unchanged). Clears the tag.
ORBILINK_API int ins_ekf_mucmn(ins_ekf *ekf, void *user, ins_ekf_mu_cb callback);
// Callbacks: -1 when v^T S^-1 v reaches the threshold set by ins_ekf_setchi; the robust rule
// (-1 beyond 5 sigma, inflated R beyond 2 sigma).
ORBILINK_API int ins_ekf_chisuqrare_check_cb(void *user, ins_ekf *ekf);
ORBILINK_API int ins_ekf_murobust_cb_simple(void *user, ins_ekf *ekf);
// Update that reports innovations beyond 5 sigma and refuses beyond 20 (-1); clears the tag.
ORBILINK_API int ins_ekf_mu(ins_ekf *ekf);
// Update with the robust rule built in; -1 when refused. Keeps the tag.
ORBILINK_API int ins_ekf_mu_robust(ins_ekf *ekf);
// State-only update, P unchanged. Keeps the tag.
ORBILINK_API int ins_ekf_mu_onlyx(ins_ekf *ekf);
// P H^T (nx x nz) and the symmetric H P H^T (nz x nz) for H nz x nx and P nx x nx.
ORBILINK_API void ins_ekf_hpht(double *PHt, double *HPHt, int nz, int nx, const double *H, const double *P);

// ---- covariance surgery, feedback, dump ------------------------------------------------------

// Zeroes the cross-covariances among the listed ids (every off-diagonal element for a null
// list); -1 (logged) when a listed id is absent, the others still processed.
ORBILINK_API int ins_ekf_remove_covariance(ins_ekf *ekf, const int32_t *ids, int n);
// quantity -= s x_id and x_id -= s x_id with s the id's feedback scale; -2 when absent.
ORBILINK_API int ins_ekf_fb(ins_ekf *ekf, int id, double *quantity);
// quantity -= s x_id, the state unchanged; -2 when absent.
ORBILINK_API int ins_ekf_correct(const ins_ekf *ekf, int id, double *quantity);
// Text of the map, x, P and either F and Q (between updates) or H, z and R, into buf of `size`
// bytes (cut, and terminated, when it does not fit). Returns the characters stored, -1 for a
// null buffer or a zero size.
ORBILINK_API int ins_ekf_print(const ins_ekf *ekf, char *buf, size_t size);

ORBILINK_C_END
