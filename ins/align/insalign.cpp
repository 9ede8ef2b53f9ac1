/*
 * Accumulates IMU samples and navigation solutions over repeated passes until one configured
 * method yields an initial attitude, then freezes the result until a reset. A pass in
 * nvxlib_insalign_prc fills the specific-force window first, because insalign_set_result levels
 * roll and pitch from it whichever yaw method succeeds. Each method keeps its own evidence in
 * insalign_work, and those buffers are created on demand and dropped on success. Beside this runs
 * a one-state yaw filter: nvxlib_insalign_murough_yaw seeds and corrects it from the GNSS track,
 * nvxlib_insalign_turough_yaw carries it forward with the gyro. nvxlib_insalign_fast turns that
 * yaw into a result in a single call.
 */
#include "ins/align/insalign.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/gravity_nav.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/ins_utils.h"
#include "estimation/ins/kernels3.h"
#include "estimation/vector/vector.hpp"
#include "ins/align/wahba.hpp"

namespace {

using orbilink::vec::slot;

constexpr double kOmegaE = 7.292115e-05;
// Angles are in radians throughout; degrees appear only in the log text. kTenDeg also serves as a
// rate limit in rad/s in nvxlib_insalign_murough_yaw.
constexpr double kTenDeg = 0.17453292519943298, kFiveDeg = 0.08726646259971649;
constexpr double kRad2Deg = 57.29577951308232;
constexpr double kTiny = 2.2204e-16;
constexpr double kPi = 3.14159265358979323846;

template <typename... A>
void log_ins(int level, const char *fmt, A... args) {
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, level, fmt, args...);
}

bool sol_usable(const navsol *s) { return s && s->valid == 1 && s->stat != 0; }
// A solution without a position has no local level: the track and Wahba methods pass it over
// (it would put a not-a-number into their windows; the pass is cancelled anyway).
bool sol_located(const navsol *s) {
  return sol_usable(s) && (s->pos[0] != 0.0 || s->pos[1] != 0.0 || s->pos[2] != 0.0);
}
// An all-zero time stands for "not set"; the rough-yaw filter stops itself by storing one in
// rough_time.
bool time_set(const nvxlib_time &t) { return t.time != 0 || t.sec != 0.0; }

// North-east-down velocity and geodetic position of a solution.
void sol_ned(const navsol *s, double *geo, double *vn) {
  double Cen[9];
  ins_ecef2pos(s->pos, geo);
  ins_pos2cen(geo, Cen);
  ins_m3_mul_v3(Cen, s->vel, vn);
}

void clear(ins_vector *v) {
  if (v) ins_vector_clear(v);
}

// Null and empty windows both give 0, which avoids a division by a zero count.
double mean_of(const ins_vector *v) { return v && v->size ? ins_vector_double_mean(v) : 0.0; }

// The pointer is taken by reference so that the owner's field becomes null and the methods' null
// tests hold after a release.
void release(ins_vector *&v) {
  ins_vector_release(v);
  v = nullptr;
}

void create_vectors(insalign_work *w) {
  for (auto &v : w->acc) v = ins_vector_create(sizeof(double));
  for (auto &v : w->memory) v = ins_vector_create(sizeof(double));
  const inscfg *c = w->cfg;
  // Both velocity methods share this one window, so it is created if either is configured.
  if (c->method_align_velyaw || c->method_align_velyaw2) w->velyaw = ins_vector_create(sizeof(double));
  if (c->method_align_2ant) w->ant2 = ins_vector_create(sizeof(double));
  if (c->method_align_magyaw) w->magyaw = ins_vector_create(sizeof(double));
  if (c->method_align_velaid && !w->wahba) {
    // If this allocation fails, wahba stays null and by_wahba returns at once, while the other
    // methods carry on.
    auto *h = static_cast<insalign_wahba *>(ins_malloc(sizeof(insalign_wahba)));
    if (h) {
      memset(h, 0, sizeof *h);
      h->imu = ins_vector_create(sizeof(ins_imud));
      h->nav = ins_vector_create(3 * sizeof(double));
      h->body = ins_vector_create(3 * sizeof(double));
    }
    w->wahba = h;
  }
  w->created = 1;
}

void free_vectors(insalign_work *w) {
  for (auto &v : w->acc) release(v);
  for (auto &v : w->memory) release(v);
  release(w->velyaw);
  release(w->ant2);
  release(w->magyaw);
  if (w->wahba) {
    release(w->wahba->imu);
    release(w->wahba->nav);
    release(w->wahba->body);
    ins_free(w->wahba);
    w->wahba = nullptr;
  }
  w->created = 0;
}

// Appends at most `cap` values, then first-in-first-out.
void push_capped(ins_vector *v, double x, uint32_t cap) {
  if (!v) return;
  if (v->size <= cap)
    ins_vector_push_back(v, &x);
  else
    ins_vector_push_fifo(v, &x);
}

// Standard deviation and wrapped range of a window of angles.
void angle_spread(const ins_vector *v, double *std, double *range) {
  *std = ins_vector_double_std(v);
  *range = ins_limit_rad_pi(ins_vector_double_max(v, nullptr) - ins_vector_double_min(v, nullptr));
}

// 4. Dual-antenna heading.
void by_2ant(insalign *al, const navsol *s) {
  constexpr const char *name = "insalign_by2ant";
  insalign_work *w = al->work;
  if (!w->ant2 || !sol_usable(s)) return;
  const double sd = s->std_att[2];
  // A standard deviation of zero means that no accuracy was given, so it is refused like one above
  // 10 degrees. Clearing the window makes a new run of good headings necessary.
  if (sd > kTenDeg || fabs(sd) < kTiny) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] navsol ant2 yaw std is zero or more than 10 deg!\r\n", name);
    clear(w->ant2);
    return;
  }
  const double yaw = s->att[2];
  ins_vector_push_back(w->ant2, &yaw);
  // The window is judged from the 51st heading on; the oldest is dropped first, so the statistics
  // cover 50 values.
  if (w->ant2->size <= 50) return;
  ins_vector_pop_front(w->ant2);
  double std, range;
  angle_spread(w->ant2, &std, &range);
  log_ins(NVXLIB_LOG_INFO, "INFO[%s] std: %.3f, range: %.3f\r\n", name, std * kRad2Deg, range * kRad2Deg);
  // The limits are 3 degrees of range and 1 degree of standard deviation. The wrapped range can be
  // negative, hence fabs.
  if (fabs(range) < 0.0523598775598299 && std < 0.0174532925199433) {
    log_ins(NVXLIB_LOG_INFO, "INFO[%s] finish align by 2ant method\r\n", name);
    // The antenna heading is brought to the vehicle by removing the GNSS installation yaw, then to
    // the IMU by adding the IMU installation yaw.
    insalign_set_result(al, s, yaw - w->cfg->install_gnss2car[2] + w->cfg->install_imu2car[2]);
    al->aligned = 1;
  }
}

// 5 and 7. Track over ground; `reverse` adds pi when the carrier drives backward.
void by_velocity(insalign *al, const navsol *s, bool reverse) {
  constexpr const char *name = "insalign_prc";
  insalign_work *w = al->work;
  if (!w->velyaw || !sol_located(s)) return;
  // Three zero deviations mean that no velocity accuracy was delivered. That, an excluded status
  // or too low a speed empties the window, so the accepted tracks come from an uninterrupted run,
  // apart from solutions that are not usable or located, which are merely passed over.
  const bool no_std = s->std_vel[0] == 0.0 && s->std_vel[1] == 0.0 && s->std_vel[2] == 0.0;
  const bool bad_stat = reverse ? (s->stat == 2 || s->stat == 5) : (s->stat == 1 || s->stat == 2 || s->stat == 5);
  if (no_std || bad_stat) {
    clear(w->velyaw);
    return;
  }
  double geo[3], vn[3];
  sol_ned(s, geo, vn);
  double vmin = w->cfg->method_align_velyaw_min;
  // A configured minimum of practically zero selects the default: 0.5 for the reversing variant,
  // otherwise 2.78, which is 10 km/h expressed in m/s.
  if (vmin <= 0.001) vmin = reverse ? 0.5 : 2.7777777777777777;
  if (hypot(vn[0], vn[1]) < vmin) {
    clear(w->velyaw);
    return;
  }
  // The track is the angle from north towards east: a velocity of 1 north and 1 east gives pi/4.
  double track = atan2(vn[1], vn[0]);
  if (reverse && w->kinestate && w->kinestate->advance == -1) track = ins_limit_rad_2pi(track + kPi);
  ins_vector_push_back(w->velyaw, &track);
  // The 16th track is the first to be judged; after the pop the deviation is taken over 15 values.
  if (w->velyaw->size <= 15) return;
  ins_vector_pop_front(w->velyaw);
  if (ins_vector_double_std(w->velyaw) < kTenDeg) {
    log_ins(NVXLIB_LOG_INFO,
            reverse ? "INFO[%s] finish align by velocity method (back train)\r\n"
                    : "INFO[%s] finish align by velocity method\r\n",
            name);
    insalign_set_result(al, s, track + w->cfg->install_imu2car[2]);
    al->aligned = 1;
  }
}

// w_ie x v - g in north-east-down axes at the latitude and height of geo.
void coriolis_gravity(const double *geo, const double *vn, double *term) {
  // Earth rotation resolved in north-east-down: at the equator it points fully north, at the north
  // pole fully up, which is negative down.
  const double wie[3] = {kOmegaE * cos(geo[0]), 0.0, -kOmegaE * sin(geo[0])};
  double g[3];
  ins_gravity_ned(g, geo[0], geo[2]);
  ins_cross3(wie, vn, term);
  for (int k = 0; k < 3; ++k) term[k] -= g[k];
}

// Replaces C by C R, where R is the rotation of the vector rv. Multiplying on the right applies an
// increment measured in the current, already turned frame. The product goes through T because C is
// also an input.
void rotate_right(double *C, const double *rv) {
  double R[9], T[9];
  ins_rv2dcm(rv, R);
  ins_m3_mul(C, R, T);
  memcpy(C, T, sizeof T);
}

void push_unit(ins_vector *v, double *x) {
  ins_normalize(x, 3);
  ins_vector_push_back(v, x);
}

// Begins the Wahba integration at the sample that matches the solution time.
void wahba_begin(insalign_wahba *h, const navsol *s) {
  constexpr const char *name = "insalign_bywuhba";
  while (h->imu->size > 0) {
    const auto *u = reinterpret_cast<const ins_imud *>(slot(h->imu, 0));
    const double dt = nvxlib_time_diff(&u->time, &s->time);
    // Samples more than 5 ms older than the solution are discarded; one within 5 ms either way is
    // the match. If the front sample is later than that, the search stops and a later solution has
    // to try again.
    if (dt < -0.005) {
      ins_vector_pop_front(h->imu);
      continue;
    }
    if (dt > 0.005) break;
    log_ins(NVXLIB_LOG_INFO, "INFO[%s] begin align by wuhba method\r\n", name);
    // Both accumulated rotations start at identity, so the body and navigation frames of this
    // instant become the fixed frames in which all later vectors are expressed.
    ins_I3(h->Cb);
    ins_I3(h->Cn);
    double geo[3];
    sol_ned(s, geo, h->prev_vn);
    coriolis_gravity(geo, h->prev_vn, h->prev_term);
    // With Cn at identity, Cn v is just v, so the velocity can be copied.
    memcpy(h->prev_cnv, h->prev_vn, sizeof h->prev_cnv);
    h->start_time = h->sol_time = s->time;
    // The matched sample only marks the start of integration. Its time must be read before the
    // pop, since u points into the buffer, and the next sample's interval is counted from it.
    h->imu_time = u->time;
    ins_vector_pop_front(h->imu);
    h->started = 1;
    return;
  }
  log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] could not search imud time for navsol\r\n", name);
}

// One pair of vectors from the samples up to the solution and the solution's velocity change.
void wahba_pair(insalign_wahba *h, const navsol *s) {
  double body[3] = {0.0, 0.0, 0.0};
  while (h->imu->size > 0) {
    const auto *u = reinterpret_cast<const ins_imud *>(slot(h->imu, 0));
    if (nvxlib_time_diff(&u->time, &s->time) > 0.005) break;
    const double dti = nvxlib_time_diff(&u->time, &h->imu_time);
    double f[3], rv[3];
    // The specific force is turned into the start frame with the attitude before this sample's
    // gyro increment; only then is Cb advanced. The sum over the interval is the velocity change
    // sensed by the accelerometers.
    ins_m3_mul_v3(h->Cb, u->acc, f);
    for (int k = 0; k < 3; ++k) {
      body[k] += f[k] * dti;
      rv[k] = u->gyro[k] * dti;
    }
    rotate_right(h->Cb, rv);
    h->imu_time = u->time;
    ins_vector_pop_front(h->imu);
  }
  push_unit(h->body, body);
  double geo[3], vn[3];
  sol_ned(s, geo, vn);
  const double dt = nvxlib_time_diff(&s->time, &h->sol_time);
  // Half the inverse radius turns the sum of the old and new velocities into their mean divided by
  // the earth radius, in one product.
  constexpr double kHalfInvRe = 7.83927971443699e-08;  // 1 / (2 x 6378137 m)
  const double vN = (vn[0] + h->prev_vn[0]) * kHalfInvRe, vE = (vn[1] + h->prev_vn[1]) * kHalfInvRe;
  const double lat = geo[0];
  // Rotation of the local level over dt: earth rate plus the transport rate caused by moving over
  // the curved earth. Cn must take it up before the vectors below are turned into the start frame.
  const double dth[3] = {(vE + kOmegaE * cos(lat)) * dt, -vN * dt, (-kOmegaE * sin(lat) - tan(lat) * vE) * dt};
  rotate_right(h->Cn, dth);
  double cnv[3], cw[3], cg[3], g[3], wie[3] = {kOmegaE * cos(lat), 0.0, -kOmegaE * sin(lat)};
  double cwie[3];
  ins_gravity_ned(g, lat, geo[2]);
  ins_m3_mul_v3(h->Cn, vn, cnv);
  ins_m3_mul_v3(h->Cn, wie, cwie);
  ins_m3_mul_v3(h->Cn, g, cg);
  ins_cross3(cwie, cnv, cw);
  double term[3], nav[3];
  for (int k = 0; k < 3; ++k) {
    term[k] = cw[k] - cg[k];
    // The same velocity change as seen by GNSS: the difference of Cn v plus the trapezoidal
    // integral of the Coriolis and gravity term. Differencing in the turning frame already
    // accounts for one earth-rate and the transport-rate cross product, so a single w_ie x v
    // remains in the term.
    nav[k] = cnv[k] - h->prev_cnv[k] + 0.5 * dt * (h->prev_term[k] + term[k]);
  }
  push_unit(h->nav, nav);
  // The values of this epoch become the start of the next interval; they have to be replaced
  // together with sol_time.
  memcpy(h->prev_vn, vn, sizeof h->prev_vn);
  memcpy(h->prev_term, term, sizeof h->prev_term);
  memcpy(h->prev_cnv, cnv, sizeof h->prev_cnv);
  h->sol_time = s->time;
}

// 6. Velocity-aided Wahba alignment.
void by_wahba(insalign *al, const ins_imud *imu, const navsol *s) {
  constexpr const char *name = "insalign_bywuhba";
  insalign_wahba *h = al->work->wahba;
  if (!h || !h->imu) return;
  // Samples are buffered before the solution is looked at, so those arriving between solutions are
  // kept. Beyond 1000 the oldest is lost.
  if (imu && imu->valid) {
    if (h->imu->size >= 1000) ins_vector_pop_front(h->imu);
    ins_vector_push_back(h->imu, imu);
  }
  if (!sol_located(s)) return;
  for (double sd : s->std_vel)
    if (!(sd > 0.0 && sd <= 1.0)) return;
  if (!h->started) {
    wahba_begin(h, s);
    return;
  }
  wahba_pair(h, s);
  const uint32_t n = h->nav->size;
  if (n < 5) return;
  double B[9] = {0};
  for (uint32_t k = 0; k < n; ++k) {
    const auto *a = reinterpret_cast<const double *>(slot(h->nav, k));
    const auto *b = reinterpret_cast<const double *>(slot(h->body, k));
    // Sums nav times body transposed, stored by columns, over all pairs. It is rebuilt from the
    // stored vectors at each solution.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) B[i + 3 * j] += a[i] * b[j];
  }
  double smin = 0.0;
  orbilink::align::wahba_solve(B, h->Cw, &smin);
  // The smallest singular value shows how well the directions are spread: if all pairs were
  // parallel, B would have rank one and smin would be 0. With 6 to 24 pairs the method waits for
  // 0.01; at 25 it stops waiting and decides.
  if (!((smin >= 0.01 && n > 5) || n >= 25)) return;
  clear(h->nav);
  clear(h->body);
  clear(h->imu);
  // Success and failure both discard the evidence, so a further attempt begins with wahba_begin.
  // Cb, Cn and Cw are left intact, as the result below still needs them.
  h->started = 0;
  if (smin <= 0.01) {
    log_ins(NVXLIB_LOG_INFO, "INFO[%s] failed to align(most because of static)\r\n", name);
    return;
  }
  log_ins(NVXLIB_LOG_INFO, "INFO[%s] finish align by velocity aid wuhba method\r\n", name);
  double T[9], Cbn[9], rpy[3];
  // Chains the rotations from right to left: current body to start body (Cb), start body to start
  // navigation frame (Cw), and from there to the current navigation frame (Cn transposed).
  ins_m3_mul(h->Cw, h->Cb, T);
  ins_m3_mulTN(h->Cn, T, Cbn);
  ins_cbn2rpy(Cbn, rpy);
  insalign_set_result(al, s, rpy[2]);
  al->aligned = 1;
}

// 9. Stored position and attitude.
void by_memory(insalign *al, const ins_alignmemory *m) {
  constexpr const char *name = "insalign_bymemory";
  insalign_work *w = al->work;
  if (!m || al->aligned_memory) return;
  // The stored state is used only if it was nearly at rest and carries an attitude accuracy; three
  // zero deviations count as none.
  if (ins_norm(m->vel, 3) > 0.5) return;
  if (m->std_att[0] == 0.0 && m->std_att[1] == 0.0 && m->std_att[2] == 0.0) return;
  if (m->pos[0] == 0.0 || m->pos[1] == 0.0 || m->pos[2] == 0.0) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] aligninfo pos may include zero!\r\n", name);
    return;
  }
  for (int k = 0; k < 3; ++k) {
    // The bias values are not evaluated here; the window serves as a counter. The method finishes
    // on the 501st accepted pass.
    const double b = w->kinestate ? w->kinestate->gyo_bias[k] : 0.0;
    if (w->memory[k]) ins_vector_push_back(w->memory[k], &b);
  }
  if (!w->memory[0] || w->memory[0]->size <= 500) return;
  for (auto *v : w->memory) ins_vector_pop_front(v);
  log_ins(NVXLIB_LOG_INFO, "INFO[%s] finish align by location memory method\r\n", name);
  insalign_result &r = al->result;
  memcpy(r.pos, m->pos, sizeof r.pos);
  memcpy(r.vel, m->vel, sizeof r.vel);
  memcpy(r.att, m->att, sizeof r.att);
  memcpy(r.std_pos, m->std_pos, sizeof r.std_pos);
  memcpy(r.std_vel, m->std_vel, sizeof r.std_vel);
  memcpy(r.std_att, m->std_att, sizeof r.std_att);
  log_ins(NVXLIB_LOG_INFO,
          "INFO[%s] ALIGNRESULT,%.3f,%.3f.%.3f, %.3f,%.3f,%.3f, %.3f,%.3f,%.3f, %.3f,%.3f,%.3f, %.3f,%.3f,%.3f, "
          "%.3f,%.3f,%.3f\r\n",
          name, r.pos[0], r.pos[1], r.pos[2], r.vel[0], r.vel[1], r.vel[2], r.att[0] * kRad2Deg, r.att[1] * kRad2Deg,
          r.att[2] * kRad2Deg, r.std_pos[0], r.std_pos[1], r.std_pos[2], r.std_vel[0], r.std_vel[1], r.std_vel[2],
          r.std_att[0] * kRad2Deg, r.std_att[1] * kRad2Deg, r.std_att[2] * kRad2Deg);
  // The memory has no solution time, so the result is stamped with the last IMU sample. Its
  // deviations are taken over unscaled, unlike in insalign_set_result.
  r.time = w->imu_time;
  al->aligned = 1;
  al->aligned_memory = 1;
}

// Levelling for forward-right-down axes, where a level IMU at rest senses (0, 0, -g): both angles
// are then 0. For ax = g/2 and az = -0.866 g the pitch is atan2(0.5, 0.866), or 30 degrees.
void roll_pitch(double ax, double ay, double az, double *rp) {
  rp[0] = atan2(-ay, -az);
  rp[1] = atan2(ax, sqrt(ay * ay + az * az));
}

// Leaves the deviations to the callers: insalign_set_result doubles them, nvxlib_insalign_fast
// copies them as they are.
void copy_solution(insalign_result &r, const navsol *s) {
  r.time = s->time;
  r.stat = s->stat;
  memcpy(r.pos, s->pos, sizeof r.pos);
  memcpy(r.vel, s->vel, sizeof r.vel);
}

}  // namespace

namespace orbilink::align {

// Finds the rotation C that best maps the body vectors onto the navigation vectors, from the
// singular value decomposition of B. smin is zeroed first: by_wahba ignores the return value, and
// a failed decomposition then reads as poor geometry, so the unwritten C is not used.
bool wahba_solve(const double *B, double *C, double *smin) {
  double U[9], s[3], V[9];
  *smin = 0.0;
  if (ins_mat_svddcmp(B, 3, 3, U, s, V) != 0) return false;
  // The product of the determinants is +1 or -1; putting its sign into D keeps C a proper rotation
  // rather than a reflection.
  const double d = ins_m3_det(U) * ins_m3_det(V);
  double D[9] = {1, 0, 0, 0, 1, 0, 0, 0, d > 0.0 ? 1.0 : -1.0}, T[9];
  ins_m3_mul(U, D, T);
  ins_m3_mulNT(T, V, C);
  *smin = fmin(fmin(s[0], s[1]), s[2]);
  return true;
}

}  // namespace orbilink::align

extern "C" {

// Keeps cfg and ks by pointer, so both must outlive the object. The windows are not allocated here
// but in the first nvxlib_insalign_prc. Returns null, with nothing left allocated, if either
// allocation fails.
insalign *nvxlib_create_insalign(const inscfg *cfg, ins_kinestate *ks) {
  auto *al = static_cast<insalign *>(ins_malloc(sizeof(insalign)));
  if (!al) return nullptr;
  memset(al, 0, sizeof *al);
  al->work = static_cast<insalign_work *>(ins_malloc(sizeof(insalign_work)));
  if (!al->work) {
    ins_free(al);
    return nullptr;
  }
  memset(al->work, 0, sizeof *al->work);
  al->work->cfg = cfg;
  al->work->kinestate = ks;
  return al;
}

void insalign_free_work(insalign_work *w) {
  if (!w) return;
  free_vectors(w);
  ins_free(w);
}

int nvxlib_release_insalign(insalign *al) {
  if (!al) return 0;
  insalign_free_work(al->work);
  ins_free(al);
  return 0;
}

// Makes a new alignment possible; the next pass creates the windows afresh. The rough yaw, its
// variance, the filtered rate and the confidence are kept.
int nvxlib_insalign_reset(insalign *al) {
  if (!al) return 0;
  if (al->work && al->work->created) free_vectors(al->work);
  al->aligned = 0;
  al->aligned_memory = 0;
  memset(&al->result, 0, sizeof al->result);
  return 0;
}

// Needs the specific-force windows still filled, so it must run before free_vectors. It does not
// set the aligned flag; that is left to the calling method.
void insalign_set_result(insalign *al, const navsol *s, double yaw) {
  insalign_work *w = al->work;
  insalign_result &r = al->result;
  double rp[2];
  roll_pitch(mean_of(w->acc[0]), mean_of(w->acc[1]), mean_of(w->acc[2]), rp);
  r.att[0] = rp[0];
  r.att[1] = rp[1];
  r.att[2] = yaw;
  r.std_att[0] = r.std_att[1] = kTenDeg;
  r.std_att[2] = kFiveDeg;
  copy_solution(r, s);
  for (int k = 0; k < 3; ++k) {
    // Doubled deviations give the filter that starts from this result a more cautious view than
    // the solution's own.
    r.std_pos[k] = 2.0 * s->std_pos[k];
    r.std_vel[k] = 2.0 * s->std_vel[k];
  }
}

// Returns 1 in the pass that completes the alignment; once aligned, further calls do nothing and
// return 0 until a reset.
int nvxlib_insalign_prc(insalign *al, const ins_imud *imu, const navsol *sol, const ins_alignmemory *memory) {
  constexpr const char *name = "nvxlib_insalign_prc";
  if (!al || !al->work || !al->work->cfg) return 0;
  insalign_work *w = al->work;
  const inscfg *c = w->cfg;
  // 1-2.
  if (!w->created) create_vectors(w);
  if (al->aligned) {
    log_ins(NVXLIB_LOG_WARN, "WARN[%s] NOT process align after finish align!\r\n", name);
    return 0;
  }
  // 3. Specific force.
  if (imu && imu->valid) {
    w->imu_time = imu->time;
    for (int k = 0; k < 3; ++k) push_capped(w->acc[k], imu->acc[k], 100);
  }
  // Without a sample there is nothing to level with, so no method may run yet.
  if (!w->acc[0] || w->acc[0]->size == 0) return al->aligned;
  // 4-7. The yaw methods in their order; a later success replaces an earlier one.
  if (c->method_align_2ant) by_2ant(al, sol);
  if (c->method_align_velyaw) by_velocity(al, sol, false);
  if (c->method_align_velaid) by_wahba(al, imu, sol);
  if (c->method_align_velyaw2) by_velocity(al, sol, true);
  // 8. A solution without position cancels.
  if (sol && sol->pos[0] == 0.0 && sol->pos[1] == 0.0 && sol->pos[2] == 0.0) al->aligned = 0;
  // 9.
  if (c->method_align_memory) by_memory(al, memory);
  // 10.
  if (al->aligned) {
    const insalign_result &r = al->result;
    log_ins(NVXLIB_LOG_INFO, "INFO[%s] ALIGNRESULT,%.3f,%.3f.%.3f, %.3f,%.3f,%.3f, %.3f,%.3f,%.3f\r\n", name, r.pos[0],
            r.pos[1], r.pos[2], r.vel[0], r.vel[1], r.vel[2], r.att[0] * kRad2Deg, r.att[1] * kRad2Deg,
            r.att[2] * kRad2Deg);
    // The result has been copied into al by now, so the evidence can go.
    free_vectors(w);
  }
  return al->aligned;
}

int nvxlib_insalign_turough_yaw(insalign *al, nvxlib_time t, int is_static, double gyro_z, double bias_z) {
  constexpr const char *name = "nvxlib_insalign_turough_yaw";
  if (!al) return -1;
  const double rate = gyro_z - bias_z;
  // First-order low-pass, updated even before the rough yaw is seeded. A step to 0.1 rad/s gives
  // 0.005 after one sample and 0.00975 after two.
  al->yaw_rate = 0.95 * al->yaw_rate + 0.05 * rate;
  // Integration waits until nvxlib_insalign_murough_yaw has seeded the yaw and its time.
  if (!time_set(al->rough_time)) return 0;
  const double dt = nvxlib_time_diff(&t, &al->rough_time);
  if (dt < 0.005) return -1;
  // After a gap of more than 1 s the missed rotation is unknown, so the yaw is dropped and must be
  // seeded again from a track.
  if (dt > 1.0) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] rough yaw restart\r\n", name);
    al->rough_valid = 0;
    al->rough_time = nvxlib_time{};
    al->rough_yaw = al->rough_var = al->yaw_rate = 0.0;
    return 0;
  }
  al->rough_time = t;
  // The time has already been advanced, so a standstill adds neither yaw drift nor variance when
  // motion resumes.
  if (is_static) return 0;
  al->rough_yaw = ins_limit_rad_2pi(al->rough_yaw + rate * dt);
  // The variance grows by (0.01 degree) squared per second.
  al->rough_var += 3.046174197867087e-8 * dt;
  if (al->steps < 100000) ++al->steps;
  return 0;
}

int nvxlib_insalign_murough_yaw(insalign *al, const navsol *s) {
  if (!al || !s) return -1;
  double geo[3], vn[3];
  sol_ned(s, geo, vn);
  const double n = hypot(vn[0], vn[1]), t = atan2(vn[1], vn[0]);
  // The track says little about direction at low speed. The negative codes tell the rejections
  // apart: -1 missing input or too slow, -2 too few satellites, -3 poor velocity, -4 no recent
  // track, -5 turn rate in conflict with the gyro.
  if (n < 0.3) return -1;
  if (s->ns < 6) return -2;
  if (s->std_vel[0] > 1.0 || s->std_vel[1] > 1.0 || s->std_vel[2] > 1.0) return -3;
  const double dt = nvxlib_time_diff(&s->time, &al->track_time);
  // Also taken on the first call, when track_time is still zero: the track is only remembered.
  // Confidence is lost only if more than 3000 gyro steps have passed without a correction.
  if (dt > 1.0) {
    al->track_time = s->time;
    al->last_track = t;
    if (al->steps > 3000) al->confidence = 0;
    return -4;
  }
  const double d = ins_limit_rad_pi(t - al->last_track);
  // Stored before the rate check, so that after a rejection the next solution is compared with
  // this one.
  al->track_time = s->time;
  al->last_track = t;
  if (fabs(d / dt - al->yaw_rate) > kTenDeg) return -5;
  // Above (30 degrees) squared the yaw is worthless; it is invalidated and seeded again from the
  // current track just below, with a deviation of 10 degrees.
  if (al->rough_var > 0.2741556778080378) {
    al->rough_valid = 0;
    al->rough_time = nvxlib_time{};
    al->rough_yaw = al->rough_var = 0.0;
  }
  if (!al->rough_valid) {
    al->rough_yaw = ins_limit_rad_2pi(t);
    al->rough_var = 0.030461741978670867;
    al->rough_time = s->time;
    al->rough_valid = 1;
    return 0;
  }
  // Compares the track, moved by the filtered rate to the time of the gyro yaw plus 0.2 s, with
  // that yaw. If the gyro is 0.1 s ahead and the rate is 0.1 rad/s, 0.03 rad is added.
  const double e =
      ins_limit_rad_pi(t + al->yaw_rate * (nvxlib_time_diff(&al->rough_time, &s->time) + 0.2) - al->rough_yaw);
  const double g = fabs(e);
  // Track variance falls with the square of the speed: a deviation of 2 degrees at 1 m/s, 1 degree
  // at 2 m/s.
  double h = 0.001218469679146835 / (n * n);
  constexpr double k3 = 0.05235987755982988, k5 = 0.08726646259971649;
  bool now = false;
  // Agreement builds confidence faster the closer it is; a miss of 10 degrees or more costs 5.
  if (g < k3) {
    al->confidence += 5;
  } else if (g < k5) {
    al->confidence += 2;
  } else if (g < kTenDeg) {
    al->confidence += 1;
  } else if (al->confidence <= 0) {
    now = true;
  } else {
    al->confidence -= 5;
  }
  if (al->confidence > 2500) al->confidence = 2500;
  // A confident filter ignores large misses until they persist: from 2500, 489 in a row are
  // skipped and the 490th, which lowers confidence to 50, is applied.
  if (!now && al->confidence > 50) {
    if (g > kTenDeg) return 0;
    // Raises the measurement variance until the error fits the total. With e = 0.05 and a yaw
    // variance of 0.0001, h becomes at least 0.0024, the gain at most 0.04 and the correction at
    // most 0.002 rad.
    h = fmax(e * e - al->rough_var, h);
  }
  const double k = al->rough_var / (al->rough_var + h);
  al->rough_yaw = ins_limit_rad_2pi(al->rough_yaw + k * e);
  al->rough_var -= k * al->rough_var;
  al->steps = 0;
  return 0;
}

// Completes the alignment in one call without the windows of the other methods, using rough_yaw
// and yaw_rate as they stand. An existing alignment is left untouched and also returns 0.
int nvxlib_insalign_fast(insalign *al, const navsol *s, const ins_vector *imu) {
  constexpr const char *name = "nvxlib_insalign_fast";
  if (!al || !s) return -1;
  if (al->aligned) return 0;
  insalign_result &r = al->result;
  copy_solution(r, s);
  memcpy(r.std_pos, s->std_pos, sizeof r.std_pos);
  memcpy(r.std_vel, s->std_vel, sizeof r.std_vel);
  r.att[0] = r.att[1] = 0.0;
  nvxlib_time newest = s->time;
  // The element size is checked because the vector is untyped and is read here as ins_imud. With
  // fewer than 20 samples roll and pitch stay 0, but the newest sample's time is still used.
  if (imu && imu->size > 0 && imu->elem_size == sizeof(ins_imud)) {
    newest = reinterpret_cast<const ins_imud *>(slot(imu, imu->size - 1))->time;
    if (imu->size >= 20) {
      double m[3] = {0, 0, 0};
      for (uint32_t k = 0; k < imu->size; ++k) {
        const auto *u = reinterpret_cast<const ins_imud *>(slot(imu, k));
        for (int i = 0; i < 3; ++i) m[i] += u->acc[i];
      }
      double rp[2];
      roll_pitch(m[0] / imu->size, m[1] / imu->size, m[2] / imu->size, rp);
      r.att[0] = rp[0];
      r.att[1] = rp[1];
    }
  }
  const double install = al->work && al->work->cfg ? al->work->cfg->install_imu2car[2] : 0.0;
  // Takes the yaw back from the newest sample to the solution time, the time the result carries:
  // 0.2 s at 0.5 rad/s subtracts 0.1 rad.
  r.att[2] = ins_limit_rad_2pi(al->rough_yaw - al->yaw_rate * nvxlib_time_diff(&newest, &s->time) + install);
  r.std_att[0] = r.std_att[1] = 0.17453292519943295;
  r.std_att[2] = 0.05235987755982988;
  log_ins(NVXLIB_LOG_INFO, "INFO[%s] ALIGNRESULT_FAST,%.3f,%.3f.%.3f, %.3f,%.3f,%.3f, %.3f,%.3f,%.3f\r\n", name,
          r.pos[0], r.pos[1], r.pos[2], r.vel[0], r.vel[1], r.vel[2], r.att[0] * kRad2Deg, r.att[1] * kRad2Deg,
          r.att[2] * kRad2Deg);
  al->aligned = 1;
  return 0;
}

}  // extern "C"
