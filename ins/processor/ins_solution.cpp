// Solutions of the INS processor: the INS solution from the filter's mechanization (or from the
// last GNSS solution while the INS is not usable), its low-latency twin from the fast
// mechanization, and the alignment memory. None of them changes the filter.
#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/ins_utils.h"
#include "estimation/ins/kernels3.h"
#include "ins/calib/ins_calib_detail.hpp"
#include "ins/processor/ins_processor.h"

namespace {

// Degrees per radian. Angles from the frame and attitude helpers are in radians, so they are
// multiplied by this on the way out and divided by it in the alignment memory.
constexpr double kR2D = 57.29577951308232;
// Metres per second squared in one g. Dividing by it gives g, and the factor 1000.0 / kG used for
// accelerometer biases gives thousandths of a g.
constexpr double kG = 9.80665;

// Body, vehicle and lever vectors leave with x and y exchanged and z negated; standard
// deviations and scale-factor errors with x and y exchanged only.
void out_axes(const double *in, double s, double *out) {
  // With s = 1 the vector (1, 2, 3) leaves as (2, 1, -3), and applying the mapping twice gives the
  // input back. in and out must be different arrays, because out[0] is written before in[0] is
  // read.
  out[0] = in[1] * s;
  out[1] = in[0] * s;
  out[2] = -in[2] * s;
}
void out_std(const double *in, double s, double *out) {
  // No sign change on z, since a deviation has no direction. As in out_axes, in and out must not
  // be the same array.
  out[0] = in[1] * s;
  out[1] = in[0] * s;
  out[2] = in[2] * s;
}

double floor_abs(double v, double lo) { return fabs(v) < lo ? lo : v; }

// GNSS type code of the status word.
int status_word(int ins_stat, int p, const navsol &last) {
  // The mode takes the two lowest bits, and the codes below are multiples of 16, so the OR at the
  // end cannot mix them. For example, ins_stat 13 with p = 4 gives 2 | 64 = 66.
  int mode = ins_stat == 13 ? 2 : ins_stat == 14 ? 3 : ins_stat == 21 ? 0 : 1;
  int code = 0;
  if (ins_stat == 13 || ins_stat == 14 || ins_stat == 21) {
    static const int t[6] = {48, 16, 32, 0, 64, 80};
    // A type outside the table leaves code at 0, so the word then carries the mode alone.
    if (p >= 0 && p <= 5) code = t[p];
  } else if (p >= 1 && p <= 5) {
    static const int a[5] = {16, 32, 0, 64, 80}, b[5] = {96, 112, 0, 128, 144};
    // 0.1745 rad is 10 degrees. A heading deviation of exactly zero counts as no heading, so table
    // b needs a non-zero deviation below that limit. With mode 1 and p = 4 the word is 129 in that
    // case, otherwise 65.
    const bool dual = last.std_att[2] != 0.0 && last.std_att[2] < 0.17453292519943298;
    code = dual ? b[p - 1] : a[p - 1];
  }
  return mode | code;
}

// Track angle and its standard deviation (deg) from east/north velocity and their deviations.
void track(double e, double n, double se, double sn, double *trk, double *trk_std) {
  // Below 0.1 m/s the direction is mostly noise, so the track is reported as 0. Above it atan2(e,
  // n) counts clockwise from north: equal east and north speeds give 45 degrees.
  const double hs = hypot(e, n);
  *trk = hs >= 0.1 ? ins_limit_deg_360(atan2(e, n) * kR2D) : 0.0;
  // Error propagation through atan(e / n), where u is the derivative of the arctangent. The small
  // offset keeps the division defined at n = 0; callers also pass n with a magnitude of at least
  // 0.001, so the offset cannot cancel it. With e = 0, n = 10 and se = 0.1 the result is 0.01 rad,
  // about 0.57 degrees.
  const double nn = n + 1e-05, u = 1.0 / (1.0 + (e / nn) * (e / nn));
  *trk_std = sqrt((u * se / nn) * (u * se / nn) + (e * sn * u / (nn * nn)) * (e * sn * u / (nn * nn))) * kR2D;
}

// Turns an ECEF position and velocity into latitude and longitude in degrees, height, and
// east-north-up velocity. The horizontal components go through floor_abs, so a standing receiver
// shows 0.001 in east and north instead of zero; the vertical one is just negated from down to up.
void geodetic(const double *r, const double *v, double *blh_deg, double *enu) {
  double blh[3], ned[3];
  ins_ecef2pos(r, blh);
  ins_ecef2ned(r, v, ned);
  blh_deg[0] = blh[0] * kR2D;
  blh_deg[1] = blh[1] * kR2D;
  blh_deg[2] = blh[2];
  enu[0] = floor_abs(ned[1], 0.001);
  enu[1] = floor_abs(ned[0], 0.001);
  enu[2] = -ned[2];
}

// A lever in body axes brought into vehicle axes by the installation matrix C_b^v, then into
// output axes; its deviations rotated the same way and exchanged.
void lever_out(const double *Cbv, const double *l, const double *sd, double *lo, float *so) {
  // The deviations are copied into s because ins_covstd puts its result in the same array; the
  // caller's values must stay as they are.
  double lv[3], s[3] = {sd[0], sd[1], sd[2]}, o[3];
  ins_m3_mul_v3(Cbv, l, lv);
  out_axes(lv, 1.0, lo);
  ins_covstd(Cbv, s);
  out_std(s, 1.0, o);
  for (int k = 0; k < 3; ++k) so[k] = static_cast<float>(o[k]);
}

void to_f32(const double *in, float *out) {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(in[k]);
}

// Brings an angle into the range above -180 up to and including 180. fmod keeps the sign of its
// input, so both ends need a correction: 190 becomes -10, -190 becomes 170, and -180 becomes 180.
double wrap180(double deg) {
  double d = fmod(deg, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

// The calibration quantities of a solution: the dynamic calibration's results when it is
// enabled and has one; otherwise the mechanization's values with the deviations of their filter
// states, or the configured deviations (0 for the biases) for states the filter does not hold.
void calib_quantities(const nvxlib_ins_processor *p, ins_calib *q) {
  // Both flags are needed: an enabled calibration without a result yet must not replace the
  // filter's values. The choice is made for the whole structure, so the two sources are not mixed.
  if (p->calib->enabled && p->calib->valid) {
    *q = *p->calib;
    return;
  }
  memset(q, 0, sizeof *q);
  orbilink::calib::from_filter(q, p->kf, p->kf->cfg, false);
}

// Fills the solution from the filter's mechanization. It expects o already cleared and the fields
// common to both paths already set by nvxlib_get_inssol; lever may be null.
void ins_path(nvxlib_ins_processor *p, const double *lever, inssol *o) {
  inskf *kf = p->kf;
  const insecef *e = kf->mech;
  const ins_monitor *m = p->monitor;
  const inscfg *c = kf->cfg;
  const ins_ekf *ekf = kf->ekf;
  o->time = e->time;
  // Replaces the time of the last IMU sample set by the caller, so that both times belong to the
  // mechanization's state.
  o->imu_time = e->time;
  o->ins_stat = m->ins_stat;
  o->odo_stat = m->odo_stat;
  o->postype = m->postype;
  o->stat = status_word(m->ins_stat, m->postype, p->sol_kind1);
  double pos[3], vn[3], cbn[9];
  // pos is geodetic in radians, which is the form ins_covned needs further down; the degree values
  // for output come from geodetic().
  ins_pva_ecef2ned(e->ant_pos, e->ant_vel, e->cbe, pos, vn, cbn);
  memcpy(o->pos, e->ant_pos, sizeof o->pos);
  memcpy(o->vel, e->ant_vel, sizeof o->vel);
  geodetic(o->pos, o->vel, o->blh, o->vel_enu);
  double rpy[3];
  ins_cbn2rpy(cbn, rpy);
  for (int k = 0; k < 3; ++k) o->att[k] = rpy[k] * kR2D;
  o->att[2] = ins_limit_deg_360(o->att[2]);
  // Vehicle attitude: C_v^n = C_b^n C_b^v^T.
  double cvn[9], rv[3];
  ins_matmul("NT", 3, 3, 3, 1.0, cbn, e->cbv, 0.0, cvn);
  ins_cbn2rpy(cvn, rv);
  for (int k = 0; k < 3; ++k) o->att_v[k] = rv[k] * kR2D;
  o->att_v[2] = ins_limit_deg_360(o->att_v[2]);
  // Covariances of ids 6-8, 3-5 and 0-2 in north-east-down.
  const int first[3] = {6, 3, 0};
  // The first index follows the groups of ids: 0 is position, 1 velocity, 2 attitude. Vehicle axes
  // have no attitude row.
  double sd_n[3][3], sd_e[3][3], sd_v[2][3];
  for (int g = 0; g < 3; ++g) {
    double Pe[9], Pn[9];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // Preset to zero so that an element the filter does not deliver counts as no covariance
        // instead of an undefined value. The matrices are column-major, hence a + 3 * b.
        Pe[a + 3 * b] = 0.0;
        ins_ekf_getP(ekf, first[g] + a, first[g] + b, &Pe[a + 3 * b]);
      }
    ins_covned(pos, Pe, Pn);
    for (int k = 0; k < 3; ++k) {
      // Indices 0, 4 and 8 are the diagonal. Rounding can push a small variance below zero, and
      // fmax keeps the square root from turning that into NaN.
      sd_e[g][k] = sqrt(fmax(Pe[4 * k], 0.0));
      sd_n[g][k] = sqrt(fmax(Pn[4 * k], 0.0));
    }
    // Position and velocity also in vehicle axes: C_v^e^T P C_v^e.
    if (g < 2) {
      double T[9], Pv[9];
      ins_matmul("TN", 3, 3, 3, 1.0, e->cve, Pe, 0.0, T);
      ins_matmul("NN", 3, 3, 3, 1.0, T, e->cve, 0.0, Pv);
      for (int k = 0; k < 3; ++k) sd_v[g][k] = sqrt(fmax(Pv[4 * k], 0.0));
    }
  }
  memcpy(o->std_pos_v, sd_v[0], sizeof o->std_pos_v);
  memcpy(o->std_vel_v, sd_v[1], sizeof o->std_vel_v);
  memcpy(o->std_pos, sd_e[0], sizeof o->std_pos);
  memcpy(o->std_pos_ned, sd_n[0], sizeof o->std_pos_ned);
  memcpy(o->std_vel, sd_e[1], sizeof o->std_vel);
  // North-east-down becomes east-north-up, so indices 0 and 1 change places. The horizontal
  // deviations get a floor of 0.005, which also keeps the track deviation computed from them from
  // becoming too small; the vertical one has no floor.
  o->std_vel_enu[0] = fmax(sd_n[1][1], 0.005);
  o->std_vel_enu[1] = fmax(sd_n[1][0], 0.005);
  o->std_vel_enu[2] = sd_n[1][2];
  for (int k = 0; k < 3; ++k) o->std_att[k] = sd_n[2][k] * kR2D;
  // Sensor errors, levers and installation angles: the dynamic calibration's when it has a
  // result, else the mechanization's with the filter's deviations (or the configured ones).
  ins_calib q;
  calib_quantities(p, &q);
  double sf[3];
  // Biases leave in degrees per second for the gyros and thousandths of a g for the
  // accelerometers.
  out_axes(q.gyo_bias, kR2D, o->gyo_bias);
  out_std(q.gyo_bias_std, kR2D, o->gyo_bias_std);
  out_axes(q.acc_bias, 1000.0 / kG, o->acc_bias);
  out_std(q.acc_bias_std, 1000.0 / kG, o->acc_bias_std);
  // A scale factor is held as a multiplier around 1 and leaves as an error in percent: 1.002
  // becomes 0.2. Reversing an axis does not change its scale, so out_std is the right mapping
  // here, without the minus on z. The deviations need the factor 100 but no subtraction.
  for (int k = 0; k < 3; ++k) sf[k] = (q.gyo_sf[k] - 1.0) * 100.0;
  out_std(sf, 1.0, o->gyo_sf);
  out_std(q.gyo_sf_std, 100.0, o->gyo_sf_std);
  for (int k = 0; k < 3; ++k) sf[k] = (q.acc_sf[k] - 1.0) * 100.0;
  out_std(sf, 1.0, o->acc_sf);
  out_std(q.acc_sf_std, 100.0, o->acc_sf_std);
  o->odo_sf = (q.odo_sf - 1.0) * 100.0;
  o->odo_sf_std = q.odo_sf_std * 100.0;
  double Cbv[9];
  // Built from the angles in q and not taken from the mechanization, so that levers and
  // installation angles come from the same source when the dynamic calibration supplies them.
  ins_rpy2cbn(q.install_imu2car, Cbv);
  float fs[3];
  lever_out(Cbv, q.lever_imu2gnss, q.lever_imu2gnss_std, o->lever_imu2gnss, fs);
  for (int k = 0; k < 3; ++k) o->lever_imu2gnss_std[k] = fs[k];
  lever_out(Cbv, q.lever_imu2car, q.lever_imu2car_std, o->lever_imu2car, fs);
  for (int k = 0; k < 3; ++k) o->lever_imu2car_std[k] = fs[k];
  // Components configured tighter than 1 cm are reported as configured (vehicle output axes).
  const inscfg *raw = kf->cfg_raw;
  // The limit is tested for each component on its own: with deviations 0.005, 0.05 and 0.05 just
  // the first lever component is replaced. Override and difference share one pass, because
  // lever_gnss2car must be formed from the values finally reported.
  for (int k = 0; k < 3; ++k) {
    if (raw->lever_imu2gnss_std[k] < 0.01f) {
      o->lever_imu2gnss[k] = raw->lever_imu2gnss[k];
      o->lever_imu2gnss_std[k] = raw->lever_imu2gnss_std[k];
    }
    if (raw->lever_imu2car_std[k] < 0.01f) {
      o->lever_imu2car[k] = raw->lever_imu2car[k];
      o->lever_imu2car_std[k] = raw->lever_imu2car_std[k];
    }
    o->lever_gnss2car[k] = o->lever_imu2car[k] - o->lever_imu2gnss[k];
    // The deviations are added directly, not as a root of squares, which gives an upper bound:
    // 0.03 and 0.04 give 0.07, not 0.05.
    o->lever_gnss2car_std[k] = o->lever_imu2car_std[k] + o->lever_imu2gnss_std[k];
    o->install_imu2car[k] = q.install_imu2car[k] * kR2D;
    o->install_imu2car_std[k] = q.install_imu2car_std[k] * kR2D;
  }
  // The output z axis points the other way, so the yaw changes sign, and negating can leave the
  // range: 190 becomes -190 and is wrapped to 170. This must follow the loop that converts the
  // angle to degrees.
  o->install_imu2car[2] = wrap180(-o->install_imu2car[2]);
  // Raw and corrected sample quantities.
  out_axes(p->imu.gyro, kR2D, o->raw_gyro);
  out_axes(p->imu.acc, 1.0 / kG, o->raw_acc);
  out_axes(e->rate_b, kR2D, o->rate_b);
  out_axes(e->force_b, 1.0 / kG, o->force_b);
  out_axes(e->rate_v, kR2D, o->rate_v);
  out_axes(e->acc_v, 1.0 / kG, o->acc_v);
  out_axes(e->irate_v, kR2D, o->irate_v);
  out_axes(e->force_v, 1.0 / kG, o->force_v);
  // Multiplies by the transpose of the vehicle-to-ECEF matrix, one column per component. Unlike
  // the vectors above, the result stays in vehicle axes without the exchange of x and y.
  for (int i = 0; i < 3; ++i)
    o->vel_v[i] = e->cve[3 * i] * e->ant_vel[0] + e->cve[3 * i + 1] * e->ant_vel[1] + e->cve[3 * i + 2] * e->ant_vel[2];
  o->imu_extra = 0;
  // Copies the bytes as they are; an assignment would convert the number and lose the bit pattern.
  memcpy(&o->imu_extra, &p->imu.aux, sizeof o->imu_extra);
  o->export_ns[0] = m->export_ns[0];
  o->export_ns[1] = m->export_ns[1];
  memcpy(&o->export_q[0], &m->export_f, 4);
  memcpy(&o->export_q[1], m->export_q, 20);
  o->nx = ins_ekf_getnx(ekf);
  // Taken from the velocity before the floor, so it can be exactly zero at standstill, while the
  // track below works with at least 0.001 in each direction.
  o->hspeed = hypot(vn[0], vn[1]);
  const double east = floor_abs(vn[1], 0.001), north = floor_abs(vn[0], 0.001);
  track(east, north, o->std_vel_enu[0], o->std_vel_enu[1], &o->track, &o->track_std);
  // The heading is the yaw of the body axes. The direction of travel is in track and the vehicle's
  // yaw in att_v[2].
  o->heading = o->att[2];
  // Output point: the lever in output axes, brought to body axes.
  double r_out[3], v_out[3];
  // Starting from the antenna point means that a null lever leaves the output point at the
  // antenna.
  memcpy(r_out, e->ant_pos, sizeof r_out);
  memcpy(v_out, e->ant_vel, sizeof v_out);
  if (lever) {
    // Undoes the output exchange, which is its own inverse: (0.5, 1.0, -1.2) becomes (1.0, 0.5,
    // 1.2) in vehicle axes. The transposed installation matrix then takes it to body axes.
    const double lv[3] = {lever[1], lever[0], -lever[2]};
    double lb[3];
    ins_matmul("TN", 3, 1, 3, 1.0, e->cbv, lv, 0.0, lb);
    // The lever relation takes the rate relative to the Earth in ECEF axes.
    ins_pva_lever(e->ant_pos, e->ant_vel, e->cbe, e->rate, lb, r_out, v_out);
  }
  memcpy(o->out_pos, r_out, sizeof r_out);
  memcpy(o->out_vel, v_out, sizeof v_out);
  geodetic(r_out, v_out, o->out_blh, o->out_vel_enu);
  // Twelve doubles from std_pos on: position deviations in ECEF and NED, then velocity deviations
  // in ECEF and ENU. This must come after those four groups are filled, and it depends on their
  // order in inssol; nvxlib_ins_record_inssol reads the copy by index.
  memcpy(o->std_copy, o->std_pos, 12 * sizeof(double));
  double rb[3] = {rpy[0], rpy[1], rpy[2]};
  // Three quaternions of four values follow each other: body attitude, vehicle attitude and
  // installation. They are built from radians, not from the degree values in o, and the
  // installation one uses the configured angles, not those in q.
  ins_euler2quat(rb, o->quat);
  ins_euler2quat(rv, o->quat + 4);
  ins_euler2quat(c->install_imu2car, o->quat + 8);
  o->calib_epochs = (p->calib->enabled && p->calib->valid) ? static_cast<int32_t>(p->calib->progress) : 0;
}

int gnss_path(nvxlib_ins_processor *p, inssol *o) {
  const navsol &s = p->sol_kind1;
  // A zero time means that no GNSS solution has been stored. The caller then gets -1, with just
  // the common fields set in o.
  if (s.time.time == 0 && s.time.sec == 0.0) return -1;
  const ins_monitor *m = p->monitor;
  o->time = s.time;
  o->ins_stat = m->ins_stat;
  o->odo_stat = m->odo_stat;
  o->postype = s.stat;
  o->stat = status_word(m->ins_stat, s.stat, s);
  memcpy(o->pos, s.pos, sizeof o->pos);
  memcpy(o->vel, s.vel, sizeof o->vel);
  memcpy(o->std_pos, s.std_pos, sizeof o->std_pos);
  memcpy(o->std_vel, s.std_vel, sizeof o->std_vel);
  geodetic(o->pos, o->vel, o->blh, o->vel_enu);
  double blh[3], Pe[9] = {0}, Pn[9];
  ins_ecef2pos(s.pos, blh);
  // The GNSS solution brings deviations without correlations, so the ECEF covariance is diagonal.
  // The second use below overwrites the diagonal and relies on the other elements still being
  // zero.
  for (int k = 0; k < 3; ++k) Pe[4 * k] = s.std_pos[k] * s.std_pos[k];
  ins_covned(blh, Pe, Pn);
  for (int k = 0; k < 3; ++k) o->std_pos_ned[k] = sqrt(fmax(Pn[4 * k], 0.0));
  for (int k = 0; k < 3; ++k) Pe[4 * k] = s.std_vel[k] * s.std_vel[k];
  ins_covned(blh, Pe, Pn);
  o->std_vel_enu[0] = sqrt(fmax(Pn[4], 0.0));
  o->std_vel_enu[1] = sqrt(fmax(Pn[0], 0.0));
  o->std_vel_enu[2] = sqrt(fmax(Pn[8], 0.0));
  // Roll and pitch from the direction of gravity, which holds while the receiver is not
  // accelerating much. Level and at rest the reading is (0, 0, -1) and both angles are 0; fx =
  // 0.174 with fz = -0.985 gives a pitch of about 10 degrees. With fz exactly zero both angles
  // stay at the cleared 0.
  const double fx = p->imu.acc[0] / kG, fy = p->imu.acc[1] / kG, fz = p->imu.acc[2] / kG;
  if (fz != 0.0) {
    o->att[0] = atan2(-fy, -fz) * kR2D;
    o->att[1] = atan2(fx, sqrt(fy * fy + fz * fz)) * kR2D;
  }
  const double east = o->vel_enu[0], north = o->vel_enu[1];
  o->hspeed = hypot(east, north);
  double trk = 0.0, trk_std = 0.0;
  track(east, north, o->std_vel_enu[0], o->std_vel_enu[1], &trk, &trk_std);
  trk = o->hspeed > 0.1 ? trk : 0.0;
  // There is no usable inertial yaw on this path, so the course over ground stands in for it, also
  // for the vehicle. That fits forward travel; at 0.1 m/s or less the value is 0.
  o->att[2] = o->track = o->heading = o->att_v[2] = trk;
  o->track_std = trk_std;
  o->att_v[0] = o->att[0];
  o->att_v[1] = o->att[1];
  // The output point is the antenna itself, as no lever is applied on this path. Fields not set
  // here, such as the quaternions and std_copy, keep the zeros from the caller's memset.
  memcpy(o->out_pos, o->pos, sizeof o->out_pos);
  memcpy(o->out_blh, o->blh, sizeof o->out_blh);
  memcpy(o->out_vel, o->vel, sizeof o->out_vel);
  memcpy(o->out_vel_enu, o->vel_enu, sizeof o->out_vel_enu);
  o->out_extra = o->std_vel_enu[0] + o->std_vel_enu[1];
  out_axes(p->imu.gyro, kR2D, o->raw_gyro);
  out_axes(p->imu.acc, 1.0 / kG, o->raw_acc);
  return 0;
}

}  // namespace

extern "C" {

int nvxlib_is_valid_inssol(int ins_stat) {
  // Zero is rejected quietly, while other values outside 10 to 29 are also logged. Inside the
  // range 10, 11 and 15 are not usable, but 21 is, although it shares its text with 15.
  if (ins_stat < 10 || ins_stat > 29) {
    if (ins_stat != 0)
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] ins_stat = %i, out of range!\r\n",
                         "nvxlib_is_valid_inssol", ins_stat);
    return 0;
  }
  return !(ins_stat == 10 || ins_stat == 11 || ins_stat == 15);
}

int nvxlib_get_inssol(void *h, const nvxlib_time *t, const double *lever, inssol *o) {
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  // Checked before the pointers: a request for a given time is refused with -1 and o is left
  // untouched. Pass null to get the current solution.
  if (t) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] do not support specific time solution\r\n",
                       "nvxlib_get_inssol");
    return -1;
  }
  if (!p || !o) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] input NULL pointer!\r\n", "nvxlib_get_inssol");
    return -1;
  }
  // Both paths rely on this clearing, since neither sets the full structure. It also means that o
  // has lost its old content even when -1 comes back from the GNSS path.
  memset(o, 0, sizeof *o);
  o->imu_time = p->imu.time;
  o->fast_heading[0] = p->fast->heading;
  o->fast_heading[1] = p->fast->heading_c[0];
  o->fast_heading[2] = p->fast->heading_c[1];
  o->calib_flags = p->calib->flags;
  o->odo_plausible = p->monitor->odo_plausible;
  const inscfg *c = p->kf->cfg;
  // The static calibration takes precedence over the configured angles once it has a result. In
  // both branches the yaw is negated to suit the reversed output z axis; roll and pitch share one
  // deviation in the calibrated case.
  if (p->scalib->valid) {
    o->scalib_state = p->scalib->progress;
    o->install_imu[0] = p->scalib->roll * kR2D;
    o->install_imu[1] = p->scalib->pitch * kR2D;
    o->install_imu[2] = -p->scalib->yaw * kR2D;
    o->install_imu_std[0] = o->install_imu_std[1] = p->scalib->rp_std * kR2D;
    o->install_imu_std[2] = p->scalib->yaw_std * kR2D;
  } else {
    for (int k = 0; k < 3; ++k) {
      o->install_imu[k] = c->install_imu[k] * kR2D;
      o->install_imu_std[k] = c->install_imu_std[k] * kR2D;
    }
    o->install_imu[2] = -o->install_imu[2];
  }
  if (nvxlib_is_valid_inssol(p->monitor->ins_stat)) {
    ins_path(p, lever, o);
    return 0;
  }
  return gnss_path(p, o);
}

int nvxlib_get_inssol_ex(void *h, const nvxlib_time *t, const double *lever, inssol *o) {
  // Builds the normal solution first. What the fast mechanization does not supply, such as
  // deviations, biases and levers, stays from it. This call also rejects null pointers, so p can
  // be used below.
  if (nvxlib_get_inssol(h, t, lever, o) != 0) return -1;
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  const insecef *f = p->fast->mech;
  const double dt = timediff(f->time, o->time);
  if (o->postype == 4 && (p->monitor->fixed_used == 1 || p->monitor->fixed_used == 2)) {
    // Less than 5 ms apart, the fast state brings nothing newer, so the filter's solution is
    // returned unchanged.
    if (fabs(dt) < 0.005) return 0;
    const double d[3] = {o->pos[0] - f->ant_pos[0], o->pos[1] - f->ant_pos[1], o->pos[2] - f->ant_pos[2]};
    // A fixed solution more than 0.1 m away from the fast position is lowered to type 5. Adding 16
    // does the same in the status word, because the codes for 4 and 5 differ by 16 in each table:
    // 66 becomes 82.
    if (sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > 0.1) {
      o->postype = 5;
      o->stat += 16;
    }
  }
  // Without a usable INS or an initialised fast mechanization the normal solution stands,
  // including a lowered type from above.
  if (!nvxlib_is_valid_inssol(p->monitor->ins_stat) || !f->init) return 0;
  // The navigation part from the fast mechanization and its last sample.
  o->time = f->time;
  o->imu_time = p->fast->imu.time;
  memcpy(o->pos, f->ant_pos, sizeof o->pos);
  memcpy(o->vel, f->ant_vel, sizeof o->vel);
  geodetic(o->pos, o->vel, o->blh, o->vel_enu);
  double pos[3], vn[3], cbn[9], rpy[3], cvn[9], rv[3];
  ins_pva_ecef2ned(f->ant_pos, f->ant_vel, f->cbe, pos, vn, cbn);
  ins_cbn2rpy(cbn, rpy);
  ins_matmul("NT", 3, 3, 3, 1.0, cbn, f->cbv, 0.0, cvn);
  ins_cbn2rpy(cvn, rv);
  for (int k = 0; k < 3; ++k) {
    o->att[k] = rpy[k] * kR2D;
    o->att_v[k] = rv[k] * kR2D;
  }
  o->att[2] = ins_limit_deg_360(o->att[2]);
  o->att_v[2] = ins_limit_deg_360(o->att_v[2]);
  ins_euler2quat(rpy, o->quat);
  ins_euler2quat(rv, o->quat + 4);
  o->hspeed = hypot(vn[0], vn[1]);
  // The velocity comes from the fast mechanization, but its deviations are still those of the
  // filter's solution.
  track(floor_abs(vn[1], 0.001), floor_abs(vn[0], 0.001), o->std_vel_enu[0], o->std_vel_enu[1], &o->track,
        &o->track_std);
  o->heading = o->att[2];
  for (int i = 0; i < 3; ++i)
    o->vel_v[i] = f->cve[3 * i] * f->ant_vel[0] + f->cve[3 * i + 1] * f->ant_vel[1] + f->cve[3 * i + 2] * f->ant_vel[2];
  out_axes(f->rate_v, kR2D, o->rate_v);
  out_axes(f->acc_v, 1.0 / kG, o->acc_v);
  out_axes(f->rate_b, kR2D, o->rate_b);
  out_axes(f->force_b, 1.0 / kG, o->force_b);
  out_axes(f->irate_v, kR2D, o->irate_v);
  out_axes(f->force_v, 1.0 / kG, o->force_v);
  out_axes(p->fast->imu.gyro, kR2D, o->raw_gyro);
  out_axes(p->fast->imu.acc, 1.0 / kG, o->raw_acc);
  // Default for a null lever; otherwise ins_pva_lever overwrites both fields with the shifted
  // point.
  memcpy(o->out_pos, o->pos, sizeof o->out_pos);
  memcpy(o->out_vel, o->vel, sizeof o->out_vel);
  if (lever) {
    const double lv[3] = {lever[1], lever[0], -lever[2]};
    double lb[3];
    ins_matmul("TN", 3, 1, 3, 1.0, f->cbv, lv, 0.0, lb);
    ins_pva_lever(f->ant_pos, f->ant_vel, f->cbe, f->rate, lb, o->out_pos, o->out_vel);
  }
  geodetic(o->out_pos, o->out_vel, o->out_blh, o->out_vel_enu);
  return 0;
}

int nvxlib_ins_get_alignmemory(void *h, ins_alignmemory *mem) {
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  // Returns -10 for a null pointer and -13 while there is no alignment or no solution to store.
  if (!p || !mem) return -10;
  if (!p->align->aligned) return -13;
  // The solution is built in the processor's own buffer, so each successful pass through here
  // replaces what solbuf held. s below refers to that buffer.
  if (nvxlib_get_inssol_ex(p, nullptr, nullptr, &p->solbuf) != 0) return -13;
  const inssol &s = p->solbuf;
  memset(mem, 0, sizeof *mem);
  mem->time = p->imu.time;
  for (int k = 0; k < 3; ++k) {
    mem->pos[k] = s.pos[k];
    mem->vel[k] = s.vel[k];
    // Angles go back to radians here, while the biases below keep the output units and axes. A
    // reader of this structure has to treat the two differently.
    mem->att[k] = s.att[k] / kR2D;
    mem->std_pos[k] = s.std_pos[k];
    mem->std_vel[k] = s.std_vel[k];
    mem->std_att[k] = s.std_att[k] / kR2D;
  }
  // Biases of the dynamic calibration once it has a result, else of the mechanization.
  ins_calib q;
  calib_quantities(p, &q);
  out_axes(q.acc_bias, 1000.0 / kG, mem->acc_bias);
  out_std(q.acc_bias_std, 1000.0 / kG, mem->acc_bias_std);
  out_axes(q.gyo_bias, kR2D, mem->gyo_bias);
  out_std(q.gyo_bias_std, kR2D, mem->gyo_bias_std);
  return 0;
}

}  // extern "C"


extern "C" {

int nvxlib_ins_get_calib(void *h, ins_calib_out *out) {
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  // Needs a finished dynamic calibration. Unlike calib_quantities there is no fallback to the
  // filter, so -1 means no result and out is not written.
  if (!p || !out || !p->calib || !p->calib->enabled || !p->calib->valid) return -1;
  const ins_calib *c = p->calib;
  const inscfg *cfg = p->kf->cfg;
  memset(out, 0, sizeof *out);
  // Clamped to fit one byte: -1 becomes 0 and 300 becomes 255, where a plain cast would wrap
  // around.
  out->state = static_cast<uint8_t>(c->progress < 0 ? 0 : c->progress > 255 ? 255 : c->progress);
  double Cbv[9];
  ins_rpy2cbn(c->install_imu2car, Cbv);
  lever_out(Cbv, c->lever_imu2gnss, c->lever_imu2gnss_std, out->lever_imu2gnss, out->lever_imu2gnss_std);
  lever_out(Cbv, c->lever_imu2car, c->lever_imu2car_std, out->lever_imu2car, out->lever_imu2car_std);
  for (int k = 0; k < 3; ++k) {
    out->lever_gnss2car[k] = out->lever_imu2car[k] - out->lever_imu2gnss[k];
    out->lever_gnss2car_std[k] = out->lever_imu2car_std[k] + out->lever_imu2gnss_std[k];
  }
  out->install_imu2car[0] = c->install_imu2car[0] * kR2D;
  out->install_imu2car[1] = c->install_imu2car[1] * kR2D;
  // The yaw is not reported here but added to the IMU installation yaw below, so the sum of the
  // two stays right for the user.
  out->install_imu2car[2] = 0.0;
  for (int k = 0; k < 3; ++k) {
    out->install_imu2car_std[k] = static_cast<float>(c->install_imu2car_std[k] * kR2D);
    out->install_imu_std[k] = 0.1f;
  }
  out->install_imu[0] = cfg->install_imu[0] * kR2D;
  out->install_imu[1] = cfg->install_imu[1] * kR2D;
  // Both yaw angles are added in radians, negated for the output axes and wrapped: 2 and 179
  // degrees give -181, which leaves as 179.
  out->install_imu[2] = wrap180(-(c->install_imu2car[2] + cfg->install_imu[2]) * kR2D);
  // The axis mappings write doubles and the output fields are floats, so each triple passes
  // through these buffers and to_f32.
  double v[3], s[3];
  out_axes(c->acc_bias, 1000.0 / kG, v);
  to_f32(v, out->acc_bias);
  out_std(c->acc_bias_std, 1000.0 / kG, s);
  to_f32(s, out->acc_bias_std);
  out_axes(c->gyo_bias, kR2D, v);
  to_f32(v, out->gyo_bias);
  out_std(c->gyo_bias_std, kR2D, s);
  to_f32(s, out->gyo_bias_std);
  double sf[3];
  for (int k = 0; k < 3; ++k) sf[k] = (c->acc_sf[k] - 1.0) * 100.0;
  out_std(sf, 1.0, v);
  to_f32(v, out->acc_sf);
  out_std(c->acc_sf_std, 100.0, s);
  to_f32(s, out->acc_sf_std);
  for (int k = 0; k < 3; ++k) sf[k] = (c->gyo_sf[k] - 1.0) * 100.0;
  out_std(sf, 1.0, v);
  to_f32(v, out->gyo_sf);
  out_std(c->gyo_sf_std, 100.0, s);
  to_f32(s, out->gyo_sf_std);
  out->odo_sf[0] = static_cast<float>((c->odo_sf - 1.0) * 100.0);
  out->odo_sf_std[0] = static_cast<float>(c->odo_sf_std * 100.0);
  return 0;
}

int nvxlib_ins_get_scalib(void *h, ins_scalib_out *out) {
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  // As with the dynamic calibration, out is written just when the static calibration is enabled
  // and has a result.
  if (!p || !out || !p->scalib || !p->scalib->enabled || !p->scalib->valid) return -1;
  const ins_scalib *s = p->scalib;
  memset(out, 0, sizeof *out);
  out->state = static_cast<uint8_t>(s->progress < 0 ? 0 : s->progress > 255 ? 255 : s->progress);
  out->roll = s->roll * kR2D;
  out->pitch = s->pitch * kR2D;
  // Negated like the other yaw outputs, so it agrees with install_imu[2] in nvxlib_get_inssol.
  out->yaw = -s->yaw * kR2D;
  out->roll_std = out->pitch_std = static_cast<float>(s->rp_std * kR2D);
  out->yaw_std = static_cast<float>(s->yaw_std * kR2D);
  return 0;
}

}  // extern "C"
