// Life cycle, initialisation, time update, synchronisation correction and feedback of the
// error-state filter.
#include "ins/filter/inskf.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/kernels3.h"
#include "ins/filter/inskf_detail.hpp"

namespace {

using orbilink::inskf_detail::kEps;

// Earth rotation rate in rad/s, taken as a rotation about the ECEF z axis in the transition.
constexpr double kOmegaE = 7.292115e-05;
constexpr double kMinInterval = 0.005 - 1e-9;  // 5 ms, less a rounding allowance
// The states added here use ids 0 to 30. A measurement update must not set more than kMaxRows
// rows.
constexpr int kIds = 287, kMaxStates = 120, kMaxRows = 6;

template <typename T>
T *zeroed() {
  // T must be a plain record, since memset stands in for construction. The zero fill also leaves
  // inskf::sage null, which is how the updates see that the adaptive noise has not been made yet.
  auto *p = static_cast<T *>(ins_malloc(sizeof(T)));
  if (p) memset(p, 0, sizeof(T));
  return p;
}

// Adds the 3 x 3 matrix M (column-major) times s to the transition at rows r0.., columns c0..
void set_F_block(ins_ekf *e, int r0, int c0, const double *M, double s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ins_ekf_setF(e, r0 + i, c0 + j, M[i + 3 * j] * s);
}

// The full block is written, not just its diagonal, because noise given per sensor axis becomes
// correlated once it is rotated into ECEF.
void set_Q_block(ins_ekf *e, int id0, const double *Q) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ins_ekf_setQ(e, id0 + i, id0 + j, Q[i + 3 * j]);
}

// Q = C diag(q) C^T.
void rotate_diag(const double *C, const double *q, double *Q) {
  // When the three variances are equal the rotation cancels and Q is that variance times the
  // identity.
  double D[9] = {q[0], 0, 0, 0, q[1], 0, 0, 0, q[2]}, T[9];
  ins_m3_mul(C, D, T);
  ins_m3_mulNT(T, C, Q);
}

// Variance of a white noise of density s over dt. A gap of n >= 2 samples adds s^2 n^2: an
// inflation for lost samples rather than a dimension-correct term, kept as the filter's tuning.
double white_var(float s, double dt, int n) {
  // For s = 0.01, a single sample of 0.01 s gives 1e-4 * 0.01 = 1e-6. A gap of 0.03 s at 100 Hz (n
  // = 3) gives 3e-6 + 1e-4 * 9 = 9.03e-4, so the inflation dominates as soon as samples are lost.
  const double s2 = static_cast<double>(s) * static_cast<double>(s);
  return n <= 1 ? s2 * dt : s2 * dt + s2 * n * n;
}

// Builds Q anew for one step from the mechanization's present attitude and position. The
// mechanization must therefore have been updated before.
void process_noise(inskf *kf, double dt) {
  ins_ekf *e = kf->ekf;
  const inscfg *c = kf->cfg;
  const insecef *m = kf->mech;
  // Number of IMU periods in the step, rounded: 0.03 s at 100 Hz gives 3. With a frequency of 0 it
  // is 0, which white_var treats like a single sample.
  const int n = static_cast<int>(fabs(dt) * c->imu_freq + 0.5);
  ins_ekf_setQ_zero(e);
  double q[3], Q[9];
  for (int k = 0; k < 3; ++k) q[k] = white_var(c->acc_vrw[k], dt, n);
  rotate_diag(m->cbe, q, Q);
  set_Q_block(e, 3, Q);
  for (int k = 0; k < 3; ++k) q[k] = white_var(c->gyo_arw[k], dt, n);
  rotate_diag(m->cbe, q, Q);
  set_Q_block(e, 0, Q);
  double geo[3], Cne[9];
  // The position random walk is configured along local-level axes, so it is rotated with the frame
  // at the present position rather than with the body attitude.
  ins_ecef2pos(m->pos, geo);
  ins_pos2cne(geo, Cne);
  for (int k = 0; k < 3; ++k) q[k] = static_cast<double>(c->prw[k]) * c->prw[k] * dt;
  rotate_diag(Cne, q, Q);
  set_Q_block(e, 6, Q);
  for (int k = 0; k < 3; ++k) {
    const double sa = c->acc_stability[k], sg = c->gyo_stability[k];
    // Bias noise grows by variance over correlation time: 0.01 for the stability, 100 s and dt =
    // 0.01 s give 1e-8. A correlation time of zero or less adds no noise and avoids the division.
    // The transition keeps the bias rows at identity, so the biases follow a random walk without
    // decay.
    if (c->acc_cortime[k] > 0.0f) ins_ekf_setQ(e, 9 + k, 9 + k, dt * sa * sa / c->acc_cortime[k]);
    if (c->gyo_cortime[k] > 0.0f) ins_ekf_setQ(e, 12 + k, 12 + k, dt * sg * sg / c->gyo_cortime[k]);
  }
}

void add_state(ins_ekf *e, int id, double var) { ins_ekf_addx(e, id, 0.0, var); }

double sq(double x) { return x * x; }

}  // namespace

extern "C" {

inskf *nvxlib_create_inskf(void) {
  inskf *kf = zeroed<inskf>();
  if (!kf) return nullptr;
  kf->nhc = zeroed<nhc_record>();
  kf->cfg = zeroed<inscfg>();
  kf->cfg_raw = zeroed<inscfg>();
  kf->mech = nvxlib_create_insecef();
  kf->ekf = ins_ekf_create(kIds, kMaxStates, kMaxRows);
  // The release function receives kf with some members possibly null here, so each release it
  // calls has to accept null.
  if (!kf->nhc || !kf->cfg || !kf->cfg_raw || !kf->mech || !kf->ekf) {
    nvxlib_release_inskf(kf);
    return nullptr;
  }
  return kf;
}

// Everything released here belongs to kf, the converted and raw configurations included, so
// callers must not keep pointers taken from it.
int nvxlib_release_inskf(inskf *kf) {
  if (!kf) return 0;
  ins_ekf_release(kf->ekf);
  ins_free(kf->cfg);
  ins_free(kf->cfg_raw);
  nvxlib_release_insecef(kf->mech);
  ins_ekf_sagehusa_release(kf->sage);
  ins_free(kf->nhc);
  ins_free(kf);
  return 0;
}

// kf->cfg must already hold the converted configuration, because it decides which states exist and
// how large their first variances are.
int nvxlib_inskf_init(inskf *kf, const insalign_result *a) {
  if (!kf || !a) return -1;
  const inscfg *c = kf->cfg;
  // 1. Mechanization.
  double geo[3], cbe[9], Cne[9];
  ins_ecef2pos(a->pos, geo);
  ins_rpy2cbe(geo, a->att, cbe);
  nvxlib_insecef_init(kf->mech, a->time, a->pos, a->vel, cbe, c);
  // 2. Filter time.
  kf->time = a->time;
  // 3. States in the order of the configuration, each with value 0.
  ins_ekf *e = kf->ekf;
  // Starting from an empty state set lets the filter be initialised again without keeping states
  // of an earlier configuration.
  ins_ekf_setnx(e, nullptr, 0);
  // The alignment gives its attitude deviations along local-level axes while states 0 to 2 are an
  // ECEF rotation vector, so the variances are rotated first.
  double q[3] = {sq(a->std_att[0]), sq(a->std_att[1]), sq(a->std_att[2])}, Patt[9];
  ins_pos2cne(geo, Cne);
  rotate_diag(Cne, q, Patt);
  for (int k = 0; k < 3; ++k) {
    add_state(e, 6 + k, sq(a->std_pos[k]));
    add_state(e, 3 + k, sq(a->std_vel[k]));
    // A state is added with a single variance, so just the diagonal of Patt (elements 0, 4 and 8)
    // enters. The correlations between the ECEF axes are left out.
    add_state(e, k, Patt[k + 3 * k]);
    // From here on a state exists only for an axis whose flag is set. An axis without one keeps
    // the value the mechanization was initialised with.
    if (c->est_acc_bias[k]) add_state(e, 9 + k, sq(c->acc_bias_std[k]));
    if (c->est_gyo_bias[k]) add_state(e, 12 + k, sq(c->gyo_bias_std[k]));
    if (c->est_lever_imu2gnss[k]) add_state(e, 21 + k, sq(c->lever_imu2gnss_std[k]));
    if (c->est_install_imu2car[k]) add_state(e, 24 + k, sq(c->install_imu2car_std[k]));
    if (c->est_acc_sf[k]) add_state(e, 15 + k, sq(c->acc_sf_std[k]));
    if (c->est_gyo_sf[k]) add_state(e, 18 + k, sq(c->gyo_sf_std[k]));
    if (c->est_lever_imu2car[k]) add_state(e, 27 + k, sq(c->lever_imu2car_std[k]));
  }
  if (c->est_odo_sf) add_state(e, 30, sq(c->odo_sf_std[0]));
  return 0;
}

// Starts the install-angle estimation over: error states 24 to 26 go to zero with a wide variance
// while the matrix returns to the configured angles. Both must change together, since a small
// variance would hold the filter to angles that have just been replaced.
int nvxlib_inskf_init_recalib(inskf *kf) {
  if (!kf) return -1;
  constexpr double kVar = 0.0027415567780803784;  // (3 deg)^2
  for (int k = 0; k < 3; ++k) ins_ekf_setxP(kf->ekf, 24 + k, 0.0, kVar);
  nvxlib_insecef_set_cbv(kf->mech, kf->cfg->install_imu2car);
  return 0;
}

// Builds the first-order transition I + A dt for errors defined as computed minus true. Force,
// rate and attitude are read from the mechanization, so they should belong to the interval dt
// covers. A negative dt leaves the previous transition in place.
void nvxlib_inskf_transition(inskf *kf, double dt) {
  if (!kf || dt < 0.0) return;
  ins_ekf *e = kf->ekf;
  const insecef *m = kf->mech;
  ins_ekf_setF_eye(e);
  const double wie[3] = {0.0, 0.0, kOmegaE};
  double W[9], A[9], fe[3], D[9];
  ins_askew(wie, W);
  // Attitude rows.
  ins_I3(A);
  for (int i = 0; i < 9; ++i) A[i] -= W[i] * dt;
  set_F_block(e, 0, 0, A, 1.0);
  // The minus sign follows from the error definition: a computed gyro bias that is too large takes
  // too much off the rate, so the attitude error shrinks.
  set_F_block(e, 0, 12, m->cbe, -dt);
  // Column j of the attitude matrix is scaled by the rate about body axis j, which is C_b^e
  // diag(w): a scale-factor error matters in proportion to the rate.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) D[i + 3 * j] = m->cbe[i + 3 * j] * m->rate_b[j];
  set_F_block(e, 0, 18, D, dt);
  // Velocity rows; the gravity gradient (position columns) is left 0.
  ins_m3_mul_v3(m->cbe, m->force_b, fe);
  ins_askew(fe, A);
  // An attitude error tilts the measured force. With 9.8 m/s^2, 0.001 rad and 0.01 s the velocity
  // error changes by about 9.8e-5 m/s.
  set_F_block(e, 3, 0, A, -dt);
  ins_I3(A);
  // The factor 2 is the Coriolis term of a velocity expressed in the rotating Earth frame. The
  // attitude rows above carry the Earth rate once.
  for (int i = 0; i < 9; ++i) A[i] -= 2.0 * W[i] * dt;
  set_F_block(e, 3, 3, A, 1.0);
  set_F_block(e, 3, 9, m->cbe, -dt);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) D[i + 3 * j] = m->cbe[i + 3 * j] * m->force_b[j];
  set_F_block(e, 3, 15, D, dt);
  // Position rows.
  for (int k = 0; k < 3; ++k) ins_ekf_setF(e, 6 + k, 3 + k, dt);
}

int nvxlib_inskf_tu(inskf *kf, const ins_imud *imu, int32_t navsol_stat, uint8_t align_mode) {
  constexpr const char *name = "nvxlib_inskf_tu";
  if (!kf || !imu) return -1;
  // An unset IMU frequency falls back to 100 Hz. The upper limit of 30 periods then is 0.3 s.
  const double T = kf->cfg->imu_freq > 0 ? 1.0 / kf->cfg->imu_freq : 0.01;
  // 1-3. Interval.
  double dt = nvxlib_time_diff(&imu->time, &kf->mech->time);
  if (align_mode) {
    if (navsol_stat == 4) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] aligninfo reboot!\r\n", name);
      return -1;
    }
    if (dt < kMinInterval || dt >= 30.0 * T) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] reset inskf time to imud time!\r\n", name);
      // In this mode a bad interval is repaired instead of refused: the mechanization's time moves
      // to one period before the sample, so a sample at 100.00 s with T = 0.01 s is integrated
      // from 99.99 s.
      nvxlib_time_add_sec(&imu->time, &kf->mech->time, -T);
      dt = T;
    }
  } else {
    if (dt < kMinInterval) {
      // The text names 0.01 s; one IMU period is what is used.
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu interval error: %.3fs, reset it to 0.01s\r\n",
                         name, dt);
      // Just dt is replaced here, not the mechanization's time. The covariance thus grows by one
      // period although the mechanization, which measures the interval for itself, makes no step.
      dt = T;
    } else if (dt >= 30.0 * T) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] too large imu interval: %.3fs\r\n", name, dt);
      // Nothing has been advanced at this point. As the mechanization's time stays behind, the
      // following samples meet the same refusal until it is set anew.
      return -1;
    }
  }
  // 4. Mechanization (it refuses intervals below 5 ms itself).
  nvxlib_insecef_update(kf->mech, imu);
  // 5-6. Transition, process noise, propagation.
  nvxlib_inskf_transition(kf, dt);
  // The order matters: the mechanization step supplies the force, rate and attitude from which
  // both F and Q are formed, and the propagation needs both.
  process_noise(kf, dt);
  ins_ekf_tu(kf->ekf);
  // 7. Filter time.
  kf->time = imu->time;
  return 0;
}

int nvxlib_inskf_correct_tsync(inskf *kf, ins_vector *window, const nvxlib_ekf_state *ref) {
  if (!kf || !window || window->size == 0 || window->elem_size != sizeof(nvxlib_ekf_state)) return 0;
  // Without a reference state the mechanization's own time decides which snapshots are corrected.
  const nvxlib_time tref = ref ? ref->time : kf->mech->time;
  for (uint32_t k = 0; k < window->size; ++k) {
    auto *s = reinterpret_cast<nvxlib_ekf_state *>(window->data +
                                                   static_cast<size_t>((window->head + k) % window->capacity) *
                                                       window->elem_size);
    // With a reference at 10.000 s a snapshot at 9.990 s is left alone and one at 9.996 s is
    // corrected.
    if (nvxlib_time_diff(&s->time, &tref) < -0.005) continue;
    // Since c starts at zero, the correction leaves the negated attitude error in it, the rotation
    // that removes the error. The conversions to the IMU and back use the same rate, so they
    // cancel where neither attitude nor lever arm changes.
    double cbe[9], ant[3], antv[3], lever[3], r[3], v[3], c[3] = {0.0, 0.0, 0.0};
    nvxlib_ekf_state_get_nav(s, cbe, ant, antv, lever);
    // 1. IMU position and velocity from the stored antenna ones.
    ins_pva_lever_back(ant, antv, cbe, kf->mech->rate, lever, r, v);
    // 2. Pending correction.
    for (int i = 0; i < 3; ++i) {
      ins_ekf_correct(kf->ekf, 6 + i, &r[i]);
      ins_ekf_correct(kf->ekf, 3 + i, &v[i]);
      ins_ekf_correct(kf->ekf, i, &c[i]);
      ins_ekf_correct(kf->ekf, 21 + i, &lever[i]);
    }
    // 3. Attitude.
    if (ins_norm(c, 3) > kEps) orbilink::inskf_detail::rotate_left(c, cbe);
    // 4. Antenna back.
    ins_pva_lever(r, v, cbe, kf->mech->rate, lever, ant, antv);
    nvxlib_ekf_state_set_nav(s, cbe, ant, antv, lever);
  }
  return 0;
}

int nvxlib_inskf_feedback(inskf *kf, double delay) {
  if (!kf) return -1;
  ins_ekf *e = kf->ekf;
  insecef *m = kf->mech;
  // 1. State carried over the delay.
  if (delay > 0.0 && kf->cfg->method_fbt) {
    // This overwrites the transition in the filter, so the next time update has to build its own,
    // as nvxlib_inskf_tu does.
    nvxlib_inskf_transition(kf, delay);
    ins_ekf_tu_update_x(e);
  }
  // 2. Every present state into its quantity.
  double c[3] = {0, 0, 0}, d[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    ins_ekf_fb(e, 6 + k, &m->pos[k]);
    ins_ekf_fb(e, 3 + k, &m->vel[k]);
    // Attitude and install errors are gathered in zeroed vectors instead of being subtracted in
    // place, because a rotation matrix is corrected by multiplication.
    ins_ekf_fb(e, k, &c[k]);
    ins_ekf_fb(e, 9 + k, &m->acc_bias[k]);
    ins_ekf_fb(e, 12 + k, &m->gyo_bias[k]);
    ins_ekf_fb(e, 15 + k, &m->acc_sf[k]);
    ins_ekf_fb(e, 18 + k, &m->gyo_sf[k]);
    ins_ekf_fb(e, 21 + k, &m->lever_imu2gnss[k]);
    ins_ekf_fb(e, 24 + k, &d[k]);
    ins_ekf_fb(e, 27 + k, &m->lever_imu2car[k]);
  }
  ins_ekf_fb(e, 30, &m->odo_sf);
  // 3. Attitude.
  if (ins_norm(c, 3) > kEps) orbilink::inskf_detail::rotate_left(c, m->cbe);
  // 4. Install angles: only the corrected Euler angles change.
  if (ins_norm(d, 3) > kEps) {
    double R[9], N[9], old_rpy[3], new_rpy[3];
    ins_rv2dcm(d, R);
    ins_m3_mul(R, m->cbv, N);
    ins_cbn2rpy(m->cbv, old_rpy);
    ins_cbn2rpy(N, new_rpy);
    // A rotation about one axis slightly changes the other Euler angles too. An axis without a
    // correction, such as one not estimated, gets its old angle back so that it cannot drift
    // through repeated feedbacks.
    for (int k = 0; k < 3; ++k)
      if (fabs(d[k]) < kEps) new_rpy[k] = old_rpy[k];
    ins_rpy2cbn(new_rpy, m->cbv);
  }
  // 5. Antenna, and the values at this feedback.
  nvxlib_insecef_update_feedback(m);
  memcpy(kf->fb_pos, m->pos, sizeof kf->fb_pos);
  memcpy(kf->fb_vel, m->vel, sizeof kf->fb_vel);
  kf->fb_time = m->time;
  return 0;
}

void nvxlib_ekf_state_get_nav(const nvxlib_ekf_state *s, double *cbe, double *pos, double *vel, double *lever) {
  if (!s) return;
  if (cbe) {
    // The attitude is stored in two parts: nav_block from element 0 and nav_values from element 2.
    // The setter must split it the same way. Null outputs are skipped, which lets a caller ask for
    // just some of the values.
    memcpy(cbe, s->nav_block, sizeof s->nav_block);
    memcpy(cbe + 2, s->nav_values, sizeof s->nav_values);
  }
  if (pos) memcpy(pos, s->aid_pos, sizeof s->aid_pos);
  if (vel) memcpy(vel, s->aid_vel, sizeof s->aid_vel);
  if (lever) memcpy(lever, s->aid_triple, sizeof s->aid_triple);
}

void nvxlib_ekf_state_set_nav(nvxlib_ekf_state *s, const double *cbe, const double *pos, const double *vel,
                              const double *lever) {
  // A null argument leaves the corresponding stored part unchanged.
  if (!s) return;
  if (cbe) {
    memcpy(s->nav_block, cbe, sizeof s->nav_block);
    memcpy(s->nav_values, cbe + 2, sizeof s->nav_values);
  }
  if (pos) memcpy(s->aid_pos, pos, sizeof s->aid_pos);
  if (vel) memcpy(s->aid_vel, vel, sizeof s->aid_vel);
  if (lever) memcpy(s->aid_triple, lever, sizeof s->aid_triple);
}

}  // extern "C"

namespace orbilink::inskf_detail {

void rotate_left(const double *c, double *C) {
  double R[9], T[9];
  ins_rv2dcm(c, R);
  // The product goes through T because C is both an input and the result.
  ins_m3_mul(R, C, T);
  memcpy(C, T, sizeof T);
}

}  // namespace orbilink::inskf_detail
