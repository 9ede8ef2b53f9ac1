// Measurement updates of the error-state filter. States are errors (computed minus true); a
// measurement is measured minus computed, so that the navigation states enter H with a minus
// sign, and the vehicle constraints compare the computed vehicle-frame velocity with zero.
// An update whose callback raises R weighs with the raised R: the common update reads S back
// after the callback, and the robust callback forms S again from the R it raised.
#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_utils.h"
#include "estimation/ins/kernels3.h"
#include "ins/filter/inskf.h"
#include "ins/filter/inskf_detail.hpp"

namespace {

namespace d = orbilink::inskf_detail;

constexpr double kTenDeg = 0.17453292519943298;

// Begins each update with empty H and R, so the row builders write just their non-zero elements.
// Coefficients of an earlier update would otherwise remain and couple unrelated states.
void begin(ins_ekf *e, int n) {
  ins_ekf_setnz(e, n);
  ins_ekf_setH_zero(e);
  ins_ekf_setR_zero(e);
}

// Rows of a 3 x 3 noise argument into R row by row.
void set_R3(ins_ekf *e, const double *R) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ins_ekf_setR(e, i, j, R[3 * i + j]);
}

int run(ins_ekf *e, void *user, ins_ekf_mu_cb cb) {
  const int r = ins_ekf_mucmn(e, user, cb);
  // The row count goes back to zero after the update, so no measurement is left set up in the
  // filter between updates.
  ins_ekf_setnz(e, 0);
  return r;
}

// Row `row` of the 3 x 3 column-major M.
double at(const double *M, int row, int col) { return M[row + 3 * col]; }

// The snapshot's attitude, antenna position and velocity, or the mechanization's.
void snapshot_nav(const inskf *kf, const nvxlib_ekf_state *s, double *cbe, double *pos, double *vel) {
  if (s) {
    nvxlib_ekf_state_get_nav(s, cbe, pos, vel, nullptr);
    return;
  }
  // Without a snapshot the antenna position and velocity are used, not those of the IMU, because
  // both are compared with antenna measurements.
  memcpy(cbe, kf->mech->cbe, 9 * sizeof(double));
  memcpy(pos, kf->mech->ant_pos, 3 * sizeof(double));
  memcpy(vel, kf->mech->ant_vel, 3 * sizeof(double));
}

// Yaw rows: H = -(D C_e^b) row 2, D the Euler-rate matrix of the attitude.
bool yaw_row(ins_ekf *e, const double *cbe, const double *rpy) {
  double D[9], DC[9];
  // The Euler-rate matrix is singular at 90 degrees of pitch, where yaw is undefined. The caller
  // must then drop the rows it has begun.
  if (ins_dotrpy(rpy, D) != 0) return false;
  ins_m3_mulNT(D, cbe, DC);
  for (int j = 0; j < 3; ++j) ins_ekf_setH(e, 0, j, -at(DC, 2, j));
  return true;
}

// The learned pitch coefficient and its sample count are deliberately not touched: they describe
// the vehicle, not the interval being averaged.
void clear_nhc(nhc_record *n) {
  memset(n->vel_sum, 0, sizeof n->vel_sum);
  memset(n->acc_sum, 0, sizeof n->acc_sum);
  memset(n->rate_sum, 0, sizeof n->rate_sum);
  n->nhc_count = 0;
  memset(&n->block, 0, sizeof n->block);
}

// The projection block is left as it is, since it is shared with the vehicle constraints and not
// part of the odometer sums.
void clear_odo(nhc_record *n) {
  n->odo_sum = 0.0;
  n->fwd_sum = 0.0;
  n->odo_count = 0;
}

// A state that is absent makes ins_ekf_getP fail and counts as not known, so a quantity that is
// not estimated does not pass as a well-estimated one.
bool state_var_below(const ins_ekf *e, int id, double limit) {
  double p;
  return ins_ekf_getP(e, id, id, &p) == 0 && p < limit;
}

// The adaptive lateral noise of the NHC, made on first use.
ins_ekf_sagehusa *nhc_sage(inskf *kf) {
  if (!kf->sage) {
    // The settings are read once, at creation. A later change of the configuration does not reach
    // an object that already exists.
    const inscfg *c = kf->cfg;
    kf->sage = ins_ekf_sagehusa_create(kf->ekf, 1, c->method_nhc_sage_len, c->method_nhc_sage_minstd,
                                       c->method_nhc_sage_maxstd, c->method_nhc_sage_limitstd);
  }
  return kf->sage;
}

}  // namespace

namespace orbilink::inskf_detail {

void fill_pos(inskf *kf, const double *pos, const double *R, const nvxlib_ekf_state *snap) {
  ins_ekf *e = kf->ekf;
  double cbe[9], ant[3], antv[3];
  snapshot_nav(kf, snap, cbe, ant, antv);
  begin(e, 3);
  for (int k = 0; k < 3; ++k) {
    // The minus sign follows from the definitions: with a true position of 10.0 and a computed one
    // of 10.3 the error state is +0.3, while measured minus computed is -0.3.
    ins_ekf_setH(e, k, 6 + k, -1.0);
    if (kf->cfg->est_lever_imu2gnss[k])
      for (int j = 0; j < 3; ++j) ins_ekf_setH(e, k, 21 + j, -at(cbe, k, j));
    ins_ekf_setz(e, k, pos[k] - ant[k]);
  }
  set_R3(e, R);
}

void fill_vel(inskf *kf, const double *vel, const double *R, const nvxlib_ekf_state *snap) {
  ins_ekf *e = kf->ekf;
  double cbe[9], ant[3], antv[3], W[9], M[9];
  snapshot_nav(kf, snap, cbe, ant, antv);
  // The antenna moves with v + C_b^e [w x] l, so the derivative by the lever arm is M = C_b^e [w
  // x]. It vanishes without rotation, when velocity says nothing about the lever arm.
  ins_askew(kf->mech->rate_b, W);
  ins_m3_mul(cbe, W, M);
  begin(e, 3);
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setH(e, k, 3 + k, -1.0);
    if (kf->cfg->est_lever_imu2gnss[k])
      for (int j = 0; j < 3; ++j) ins_ekf_setH(e, k, 21 + j, -at(M, k, j));
    ins_ekf_setz(e, k, vel[k] - antv[k]);
  }
  set_R3(e, R);
}

int fill_yaw(inskf *kf, const double *cbe, const double *pos, double yaw, double var) {
  double geo[3], rpy[3];
  ins_ecef2pos(pos, geo);
  ins_cbe2rpy(geo, cbe, rpy);
  // The wrap keeps the difference small across the +-180 degree seam: 179 against -179 degrees
  // gives 358, which becomes -2 degrees.
  const double z = ins_limit_rad_pi(yaw - rpy[2]);
  // The test comes before begin, so a refused yaw leaves the filter's rows untouched.
  if (fabs(z) > kTenDeg) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] diffyaw too large: %f deg\r\n",
                       "nvxlib_inskf_muyaw", z * 57.29577951308232);
    return -1;
  }
  ins_ekf *e = kf->ekf;
  begin(e, 1);
  if (!yaw_row(e, cbe, rpy)) {
    // The row was already begun, so the count has to be cleared by hand on this path.
    ins_ekf_setnz(e, 0);
    return -1;
  }
  ins_ekf_setz(e, 0, z);
  ins_ekf_setR(e, 0, 0, var);
  return 0;
}

int fill_zaru(inskf *kf, const double *C0, const double *R, double dt) {
  // The interval divides the rotation below, so a very short or negative one is refused before
  // anything is set.
  if (dt < 1e-4) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] ZARU time difference abnormal, %.4G\r\n",
                       "nvxlib_inskf_muzaru", dt);
    return -1;
  }
  double D[9], rv[3];
  // D is the rotation that has built up since C0. For a vehicle that does not turn, its rotation
  // vector divided by dt is the residual gyro error: 0.001 rad in 2 s reads as 0.0005 rad/s. The
  // computed bias was subtracted from the rate, hence the -1 in H.
  ins_m3_mulTN(C0, kf->mech->dreg_att, D);
  ins_dcm2rv(D, rv);
  ins_ekf *e = kf->ekf;
  begin(e, 3);
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setH(e, k, 12 + k, -1.0);
    ins_ekf_setz(e, k, rv[k] / dt);
  }
  set_R3(e, R);
  return 0;
}

// Instantaneous vehicle-frame velocity v^v = C_e^v v^e + [w^v x] l of the uncalled constraint
// forms, and its rows for the listed axes: velocity and attitude as in the NHC; install angles
// -([(C_e^v v^e) x] - [l x][w^v x]) (the exact derivative: the lever part of v^v turns with
// w^v); gyro bias [l x] C_b^v and gyro scale factor -[l x] C_b^v diag(w)
// (w^v moves against a bias error and with a scale-factor error); lever arm [w^v x].
void instant_rows(inskf *kf, const int *axes, int n, double *vv) {
  const insecef *m = kf->mech;
  ins_ekf *e = kf->ekf;
  double cev[9], V[9], CV[9], W[9], L[9], LW[9], VX[9], LC[9], D[9], LCD[9];
  ins_m3_mulNT(m->cbv, m->cbe, cev);
  double a[3], b[3];
  ins_m3_mul_v3(cev, m->vel, a);
  ins_askew(m->rate_v, W);
  ins_m3_mul_v3(W, m->lever_imu2car, b);
  // All three components are returned whichever axes are listed. The caller forms z from them, and
  // must have called begin beforehand, since this function sets neither the row count nor z nor R.
  for (int k = 0; k < 3; ++k) vv[k] = a[k] + b[k];
  ins_askew(m->vel, V);
  ins_m3_mul(cev, V, CV);
  ins_askew(a, VX);
  ins_askew(m->lever_imu2car, L);
  ins_m3_mul(L, W, LW);
  ins_m3_mul(L, m->cbv, LC);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) D[i + 3 * j] = i == j ? m->rate_b[j] : 0.0;
  ins_m3_mul(LC, D, LCD);
  const inscfg *c = kf->cfg;
  for (int r = 0; r < n; ++r) {
    const int ax = axes[r];
    for (int i = 0; i < 3; ++i) {
      ins_ekf_setH(e, r, 3 + i, at(cev, ax, i));
      ins_ekf_setH(e, r, i, at(CV, ax, i));
      ins_ekf_setH(e, r, 24 + i, -(at(VX, ax, i) - at(LW, ax, i)));
      ins_ekf_setH(e, r, 12 + i, at(LC, ax, i));
      // Scale-factor and lever-arm columns are filled just for the axes the configuration
      // estimates.
      if (c->est_gyo_sf[i]) ins_ekf_setH(e, r, 18 + i, -at(LCD, ax, i));
      if (c->est_lever_imu2car[i]) ins_ekf_setH(e, r, 27 + i, at(W, ax, i));
    }
  }
}

// The signs are those of a computed velocity compared with zero: the velocity error enters with
// plus, unlike in fill_vel. z and R are left to the caller.
void vehicle_row(inskf *kf, const nhc_projection *b, int axis, int row) {
  ins_ekf *e = kf->ekf;
  for (int i = 0; i < 3; ++i) {
    ins_ekf_setH(e, row, 3 + i, at(b->cev, axis, i));
    ins_ekf_setH(e, row, i, at(b->cev_vex, axis, i));
    ins_ekf_setH(e, row, 24 + i, -at(b->vvx, axis, i));
    ins_ekf_setH(e, row, 27 + i, at(b->cbv_wx, axis, i));
  }
}

}  // namespace orbilink::inskf_detail

extern "C" {

int nvxlib_inskf_vehicle_projection(inskf *kf, nhc_projection *b, const double *rpy) {
  if (!kf || !b) return -1;
  const insecef *m = kf->mech;
  double cbv[9], W[9], V[9];
  if (rpy) {
    double R[9];
    ins_rpy2cbn(rpy, R);
    // The extra rotation acts on the body side, before the install matrix. The callers in this
    // file use it for a pitch that depends on acceleration.
    ins_m3_mul(m->cbv, R, cbv);
  } else {
    memcpy(cbv, m->cbv, sizeof cbv);
  }
  b->valid = 1;
  ins_m3_mulNT(cbv, m->cbe, b->cev);
  ins_askew(m->rate_b, W);
  ins_m3_mul(cbv, W, b->cbv_wx);
  double a[3], c[3];
  ins_m3_mul_v3(b->cev, m->vel, a);
  ins_m3_mul_v3(b->cbv_wx, m->lever_imu2car, c);
  // The second term moves the velocity from the IMU to the vehicle point: turning at 0.5 rad/s
  // with a lever of 2 m forward adds 1 m/s sideways when body and vehicle axes coincide. Without
  // it every turn would look like side slip.
  for (int k = 0; k < 3; ++k) b->vv[k] = a[k] + c[k];
  ins_askew(b->vv, b->vvx);
  ins_askew(m->vel, V);
  ins_m3_mul(b->cev, V, b->cev_vex);
  return 0;
}

// The result of the common update is handed back, whereas the velocity, yaw and zero-rate updates
// below return 0 once their rows have been built.
int nvxlib_inskf_mupos(inskf *kf, const double *pos, const double *R, const nvxlib_ekf_state *snap, void *user,
                       ins_ekf_mu_cb callback) {
  if (!kf || !pos || !R) return -1;
  d::fill_pos(kf, pos, R, snap);
  return run(kf->ekf, user, callback);
}

// With z = 0 the filter is told that a position of noise R agrees with the mechanization. This
// tightens the covariance without bringing in a new measured value.
int nvxlib_inskf_mupos_onlyR(inskf *kf, const double *R) {
  if (!kf || !R) return -1;
  ins_ekf *e = kf->ekf;
  begin(e, 3);
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setH(e, k, 6 + k, -1.0);
    ins_ekf_setz(e, k, 0.0);
  }
  set_R3(e, R);
  return run(e, nullptr, nullptr);
}

int nvxlib_inskf_muvel(inskf *kf, const double *vel, const double *R, const nvxlib_ekf_state *snap) {
  if (!kf || !vel || !R) return -1;
  d::fill_vel(kf, vel, R, snap);
  // The result is dropped, so a return of 0 means that the update was attempted, not that the
  // filter accepted the measurement.
  run(kf->ekf, nullptr, ins_ekf_murobust_cb_simple);
  return 0;
}

int nvxlib_inskf_muyaw(inskf *kf, const nvxlib_ekf_state *snap, double yaw, double var) {
  if (!kf) return -1;
  double cbe[9], pos[3], vel[3];
  snapshot_nav(kf, snap, cbe, pos, vel);
  if (d::fill_yaw(kf, cbe, pos, yaw, var) != 0) return -1;
  run(kf->ekf, nullptr, ins_ekf_murobust_cb_simple);
  return 0;
}

// The angles come from the mechanization itself, so there is no innovation to test against the
// ten-degree limit.
int nvxlib_inskf_muyaw_onlyR(inskf *kf, double var) {
  if (!kf) return -1;
  const insecef *m = kf->mech;
  double geo[3], rpy[3];
  ins_ecef2pos(m->pos, geo);
  ins_cbe2rpy(geo, m->cbe, rpy);
  ins_ekf *e = kf->ekf;
  begin(e, 1);
  if (!yaw_row(e, m->cbe, rpy)) {
    ins_ekf_setnz(e, 0);
    return -1;
  }
  ins_ekf_setz(e, 0, 0.0);
  ins_ekf_setR(e, 0, 0, var);
  run(e, nullptr, nullptr);
  return 0;
}

int nvxlib_inskf_muzaru(inskf *kf, const double *C0, const double *R, double dt) {
  if (!kf || !C0 || !R) return -1;
  if (d::fill_zaru(kf, C0, R, dt) != 0) return -1;
  run(kf->ekf, nullptr, ins_ekf_murobust_cb_simple);
  return 0;
}

// Meant to be called for successive samples with update = 0, which just adds to the sums, and then
// with update = 1, which also uses their means and clears them. It returns -1 when the adaptive
// noise refused the lateral row, though the vertical row may still have been applied.
int nvxlib_inskf_munhc(inskf *kf, const double *noise, int update) {
  if (!kf || !noise) return -1;
  nhc_record *n = kf->nhc;
  const insecef *m = kf->mech;
  ins_ekf *e = kf->ekf;
  // 1. Accumulate.
  nvxlib_inskf_vehicle_projection(kf, &n->block, nullptr);
  for (int k = 0; k < 3; ++k) {
    n->vel_sum[k] += n->block.vv[k];
    n->acc_sum[k] += m->acc_v[k];
    n->rate_sum[k] += m->rate_v[k];
  }
  // Counting before the division below guarantees a count of at least 1, even when the first call
  // after a clear asks for the update.
  ++n->nhc_count;
  // 2.
  if (!update) return 0;
  // 3. Means.
  double v[3], a[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = n->vel_sum[k] / n->nhc_count;
    a[k] = n->acc_sum[k] / n->nhc_count;
  }
  // Just the velocity becomes a mean. The matrices of the block remain those of the latest sample.
  memcpy(n->block.vv, v, sizeof v);
  // 4. Pitch per forward acceleration, once the install pitch is known.
  constexpr double kTenthDegVar = 3.0461741978670873e-6, kOneDeg = 0.0174532925199433;
  // Learning waits until the variance of state 25 corresponds to less than 0.1 degree, since an
  // unsettled install pitch would be mistaken for pitching. The acceleration limit keeps the
  // division below away from zero.
  if (state_var_below(e, 25, kTenthDegVar) && fabs(a[0]) > 0.5) {
    // Vertical speed over total speed is a small pitch angle, here taken per unit of acceleration:
    // 0.05 m/s at 10 m/s and 1 m/s^2 gives 0.005, which is accepted. Negative values and those of
    // one degree or more are discarded.
    const double c = v[2] / (a[0] * ins_norm(v, 3));
    if (c > 0.0 && c < kOneDeg) {
      // A running mean with a cautious start: the first sample weighs 1/10, so 0.005 moves a zero
      // coefficient to 0.0005. The count stops at 1000, so later samples keep a weight of 1/1010
      // and the coefficient can still follow slow changes.
      kf->nhc_coef += (c - kf->nhc_coef) / (n->coef_samples + 10);
      if (n->coef_samples <= 999) ++n->coef_samples;
    }
  }
  // 5. Block with the acceleration-dependent pitch when it explains the velocity better.
  if (n->coef_samples > 100) {
    nhc_projection b2;
    // The coefficient times the mean forward acceleration is the pitch angle: 0.005 at 2 m/s^2
    // gives 0.01 rad.
    const double r[3] = {0.0, kf->nhc_coef * a[0], 0.0};
    nvxlib_inskf_vehicle_projection(kf, &b2, r);
    if (ins_norm(b2.vv, 3) < ins_norm(v, 3)) n->block = b2;
  }
  // b refers to the record's own block, so the sums and the block may be cleared only after both
  // rows have used it.
  const nhc_projection &b = n->block;
  int result = 0;
  // 6. Lateral row.
  begin(e, 1);
  d::vehicle_row(kf, &b, 1, 0);
  ins_ekf_setz(e, 0, b.vv[1]);
  ins_ekf_setR(e, 0, 0, noise[0]);
  bool apply = true;
  if (kf->cfg->method_nhc_sage) {
    ins_ekf_sagehusa *sh = nhc_sage(kf);
    // The adaptive noise is asked for after H, z and the configured R are in place, because it
    // works on the filter's current rows. On refusal the lateral row is skipped and the vertical
    // one still gets its turn.
    if (!sh || ins_ekf_sagehusa_setR(sh) < 0) {
      apply = false;
      result = -1;
    }
  }
  if (apply) ins_ekf_mucmn(e, nullptr, nullptr);
  ins_ekf_setnz(e, 0);
  // 7. Vertical row, unless accelerating hard with a real vertical velocity.
  if (!(ins_norm(a, 3) >= 2.0 && fabs(b.vv[2]) >= 0.1)) {
    begin(e, 1);
    d::vehicle_row(kf, &b, 2, 0);
    ins_ekf_setz(e, 0, b.vv[2]);
    const double vz = b.vv[2];
    // Above 0.05 m/s the noise grows with the velocity itself: at 0.1 m/s it gains 0.09, a
    // deviation of three times the observed value, so a bump or ramp pulls little on the states.
    ins_ekf_setR(e, 0, 0, fabs(vz) > 0.05 ? noise[3] + 9.0 * vz * vz : noise[3]);
    run(e, nullptr, nullptr);
  }
  // 8.
  clear_nhc(n);
  return result;
}

// Discards a partly filled average, for example when its samples should no longer be combined with
// later ones. The learned coefficient stays.
int nvxlib_inskf_munhc_clean(inskf *kf) {
  if (kf) clear_nhc(kf->nhc);
  return 0;
}

// Returns 0 while accumulating and 1 at the end of an averaging interval, also when the update was
// disabled because of a large residual.
int nvxlib_inskf_muodo(inskf *kf, int est_sf, int update, double speed, double var) {
  if (!kf) return -1;
  nhc_record *n = kf->nhc;
  insecef *m = kf->mech;
  ins_ekf *e = kf->ekf;
  // 1. Projection block: with the acceleration-dependent pitch once known; without vehicle
  // constraints the odometer fills its own block (else it would compare with zero speed).
  if (n->coef_samples > 100) {
    // The acceleration is that of the present sample, not a mean, since this runs for each
    // odometer sample.
    const double r[3] = {0.0, kf->nhc_coef * m->acc_v[0], 0.0};
    nvxlib_inskf_vehicle_projection(kf, &n->block, r);
  } else if (kf->cfg->method_nhc == 0) {
    nvxlib_inskf_vehicle_projection(kf, &n->block, nullptr);
  }
  // 2. Accumulate.
  n->odo_sum += speed;
  // The forward velocity is summed at the same calls as the odometer speed, so both means cover
  // the same samples. With vehicle constraints on and the coefficient not yet learned, the block
  // must already have been filled by the constraint update.
  n->fwd_sum += n->block.vv[0];
  ++n->odo_count;
  if (!update) return 0;
  // 3. Means; a reversing vehicle counts the odometer speed as negative.
  const double u = n->fwd_sum / n->odo_count, s = m->odo_sf;
  double o = n->odo_sum / n->odo_count;
  // The odometer gives no direction, so the computed velocity supplies it: with a scale of 1, a
  // reading of 3 and a forward velocity of -2.9 m/s, o becomes -3 and z is 0.1 instead of -5.9.
  // The 0.02 m/s margins keep the sign from flipping at standstill.
  if (s * o > 0.02 && u < -0.02) o = -o;
  n->block.vv[0] = u;
  // 4. Row.
  const double z = u - s * o;
  begin(e, 1);
  d::vehicle_row(kf, &n->block, 0, 0);
  // z = u - s o, so an error in the computed scale factor enters multiplied by -o. A standing
  // vehicle therefore teaches nothing about it.
  if (est_sf) ins_ekf_setH(e, 0, 30, -o);
  ins_ekf_setz(e, 0, z);
  ins_ekf_setR(e, 0, 0, var);
  // 5. A well-known scale factor disagreeing with the odometer: no update.
  double p30;
  // Known here means a deviation below 0.01. The residual may then reach two deviations of the
  // measurement: 0.2 m/s for a variance of 0.01. While the scale factor is uncertain or not
  // estimated, the robust callback deals with large residuals instead.
  if (ins_ekf_getP(e, 30, 30, &p30) == 0 && p30 < 1e-4 && fabs(z) > 2.0 * sqrt(var)) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] disable mu update, v=%.3f,odo=%.3f,sf = %.3f\r\n",
                       "nvxlib_inskf_muodo", u, o, s);
    ins_ekf_setnz(e, 0);
  } else {
    run(e, nullptr, ins_ekf_murobust_cb_simple);
  }
  // 6.
  clear_odo(n);
  return 1;
}

int nvxlib_inskf_muodo_clean(inskf *kf) {
  if (kf) clear_odo(kf->nhc);
  return 0;
}

// Both constraints go into one update of two rows, from the present sample and without the sums of
// the record. The lateral variance is at index 0 and the vertical one at index 3, as in
// nvxlib_inskf_munhc.
int nvxlib_inskf_munhc2(inskf *kf, const double *noise) {
  if (!kf || !noise) return -1;
  ins_ekf *e = kf->ekf;
  const int axes[2] = {1, 2};
  double vv[3];
  begin(e, 2);
  d::instant_rows(kf, axes, 2, vv);
  ins_ekf_setz(e, 0, vv[1]);
  ins_ekf_setz(e, 1, vv[2]);
  ins_ekf_setR(e, 0, 0, noise[0]);
  ins_ekf_setR(e, 1, 1, noise[3]);
  if (kf->cfg->method_nhc_sage) {
    if (!kf->sage) {
      const inscfg *c = kf->cfg;
      kf->sage = ins_ekf_sagehusa_create(e, 2, c->method_nhc_sage_len, c->method_nhc_sage_minstd,
                                         c->method_nhc_sage_maxstd, c->method_nhc_sage_limitstd);
    }
    if (!kf->sage || ins_ekf_sagehusa_setR(kf->sage) < 0) {
      // This path does not reach run, so it has to clear the row count itself.
      ins_ekf_setnz(e, 0);
      return -1;
    }
  }
  run(e, nullptr, nullptr);
  return 0;
}

int nvxlib_inskf_muodo_vel(inskf *kf, const double *noise, int est_sf, double speed) {
  constexpr const char *name = "nvxlib_inskf_muodo_vel";
  if (!kf || !noise) return -1;
  ins_ekf *e = kf->ekf;
  const int axes[3] = {0, 1, 2};
  double vv[3];
  begin(e, 3);
  d::instant_rows(kf, axes, 3, vv);
  const double s = kf->mech->odo_sf;
  const double o = s * speed > 0.02 && vv[0] < -0.02 ? -speed : speed;
  // The forward row compares with the scaled odometer speed and the other two with zero. The noise
  // is read from indices 0 to 2 here, not from 0 and 3.
  const double z[3] = {vv[0] - s * o, vv[1], vv[2]};
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setz(e, k, z[k]);
    ins_ekf_setR(e, k, k, noise[k]);
  }
  if (est_sf) ins_ekf_setH(e, 0, 30, -o);
  double p30;
  // The test looks at the forward residual alone, but a refusal drops all three rows, the lateral
  // and vertical constraints included.
  if (ins_ekf_getP(e, 30, 30, &p30) == 0 && p30 < 1e-4 && fabs(z[0]) > 2.0 * sqrt(noise[0])) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] odo---: %lf, %lf, %lf\r\n", name, vv[0], o, s);
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] disable mu update, dz: %.3f, %.3f, %.3fm/s\r\n",
                       name, z[0], z[1], z[2]);
    ins_ekf_setnz(e, 0);
    return 0;
  }
  run(e, nullptr, nullptr);
  return 0;
}

int nvxlib_inskf_muhgt(inskf *kf, double measured, double computed, double var) {
  if (!kf) return -1;
  double geo[3], Cen[9];
  ins_ecef2pos(kf->mech->pos, geo);
  ins_pos2cen(geo, Cen);
  ins_ekf *e = kf->ekf;
  begin(e, 1);
  // The third row of the matrix maps an ECEF position error to the local vertical. The plus sign
  // fits an axis pointing down: a computed position that is too low has a positive error there,
  // and measured minus computed height is positive as well.
  for (int j = 0; j < 3; ++j) ins_ekf_setH(e, 0, 6 + j, at(Cen, 2, j));
  ins_ekf_setz(e, 0, measured - computed);
  ins_ekf_setR(e, 0, 0, var);
  run(e, nullptr, nullptr);
  return 0;
}

// Uses the rates about the first two vehicle axes, expected to be near zero on a road, as a
// measurement. The caller's noise array is scaled in place, so it must be filled afresh before
// each call.
int nvxlib_inskf_munhc_ver(inskf *kf, double *noise) {
  if (!kf || !noise) return -1;
  const insecef *m = kf->mech;
  double wv[3], W[9];
  ins_m3_mul_v3(m->cbv, m->rate_b, wv);
  constexpr double kFiveDegPerSec = 0.08726646259971649, kPerDeg = 28.647889756541154;
  // Above 5 deg/s the vehicle is really rolling or pitching, so the assumption fails. The return
  // comes before the noise is changed.
  if (fabs(wv[0]) > kFiveDegPerSec || fabs(wv[1]) > kFiveDegPerSec) return -1;
  // The factor is half the turn rate in deg/s, but at least 1: 0.2 rad/s gives about 5.73 and
  // multiplies the variances by about 33. Fast turns thus weigh less, as an install error leaks
  // their rate into the other two axes.
  const double g = fmax(kPerDeg * fabs(wv[2]), 1.0);
  noise[0] *= g * g;
  noise[1] *= g * g;
  ins_askew(wv, W);
  ins_ekf *e = kf->ekf;
  begin(e, 2);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 3; ++j) {
      ins_ekf_setH(e, k, 12 + j, at(m->cbv, k, j));
      ins_ekf_setH(e, k, 24 + j, -at(W, k, j));
    }
    ins_ekf_setz(e, k, wv[k]);
    ins_ekf_setR(e, k, k, noise[k]);
  }
  ins_ekf_setchi(e, 0, 3.0);
  return run(e, nullptr, ins_ekf_chisuqrare_check_cb);
}

}  // extern "C"
