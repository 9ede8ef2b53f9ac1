// INS record files and the routing of log channel 0.
#include "ins/record/ins_record.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_utils.h"
#include "ins/filter/inskf.h"

namespace {

// The values index both kNames and g_files, so a new file needs its entry at the same place in the
// enum and in the name table, before F_N.
enum { F_ECEF, F_RAW, F_INSPLOT, F_GPSPLOT, F_LOG, F_NOVATEL, F_N };
constexpr const char *kNames[F_N] = {"ins_ecef.txt", "ins_raw.txt", "ins_insplot.txt",
                                     "ins_gpsplot.txt", "ins_log.nvxlog", "ins_novatel.txt"};
// A null entry means that this record is off. The writers test their entry first, which lets some
// files be missing while the others go on.
FILE *g_files[F_N];
// Path of the current record directory with a trailing slash, or an empty string when there is
// none.
char g_dir[4096];

constexpr double kG = 0.101971621297793;  // 1 / 9.80665
constexpr double kR2D = 57.29577951308232;

void file_writer(const char *text) {
  // The logger may call this before the log file is open or after it is closed; the text is then
  // dropped.
  if (g_files[F_LOG] && text) fputs(text, g_files[F_LOG]);
}

// A file of its own, created with 0600 and refused when it exists or is a link.
FILE *open_new(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "w");
  // fdopen takes over the descriptor just on success, so on failure it has to be closed here or it
  // would leak.
  if (!fp) close(fd);
  return fp;
}

// Makes "<dir>/<stamp>" (0700); when it exists, "<dir>/<stamp>_<n>" with the first free n.
bool make_stamp_dir(const char *dir, const char *stamp, char *out, size_t size) {
  // Tries the plain stamp and then the suffixes _1 to _99. mkdir itself is the test for a free
  // name, which leaves no gap between checking and creating. Errors other than an existing name,
  // such as a missing parent directory, end the search at once.
  for (int n = 0; n < 100; ++n) {
    int len = n == 0 ? snprintf(out, size, "%s/%s/", dir, stamp) : snprintf(out, size, "%s/%s_%d/", dir, stamp, n);
    // A cut-off path would name a different directory, so it is refused.
    if (len < 0 || static_cast<size_t>(len) >= size) return false;
    if (mkdir(out, 0700) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Maps the solution type to the quality number of the plot file: 4 (fixed) gives 1, 5 (float)
// gives 2, 2 gives 4 and 1 gives 5. Unknown types give 0, as type 3 does.
int quality_code(int stat) {
  switch (stat) {
    case 1: return 5;
    case 2: return 4;
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 6;
    default: return 0;
  }
}

// Square root that keeps the sign, for covariances, which may be negative: -0.0004 becomes -0.02.
double ssqrt(double x) { return x < 0.0 ? -sqrt(-x) : sqrt(x); }

// NED covariance elements of diagonal ECEF standard deviations: N, E, D, NE, DN, DE.
void ned_std(const double *pos_geo, const double *std, double *out) {
  // The inputs are taken as uncorrelated in ECEF; the rotation to north-east-down is what produces
  // the off-diagonal terms reported below.
  double P[9] = {std[0] * std[0], 0, 0, 0, std[1] * std[1], 0, 0, 0, std[2] * std[2]};
  double Q[9];
  ins_covned(pos_geo, P, Q);
  out[0] = sqrt(Q[0]);
  out[1] = sqrt(Q[4]);
  out[2] = sqrt(Q[8]);
  out[3] = ssqrt(Q[3]);  // north-east
  out[4] = ssqrt(Q[2]);  // down-north
  out[5] = ssqrt(Q[5]);  // down-east
}

}  // namespace

extern "C" {

void nvxlib_ins_record_cb(const char *text) {
  if (!text) return;
  const size_t n = strlen(text);
  nvxlib_sendbyport_func send = nvxlib_get_sendbyportfunc();
  if (!send) return;
  // Text of up to 1024 bytes is sent as it is. Longer text is not cut but replaced by a fixed
  // error message, sent with a different first argument; the - 1 leaves out its terminating zero.
  if (n <= 1024) {
    send(3, 2, text, static_cast<int>(n), 0);
  } else {
    static const char kLong[] = "ERROR: msg length large than 1024";
    send(2, 2, kLong, static_cast<int>(sizeof kLong - 1), 0);
  }
}

int nvxlib_ins_record_open(const char *dir, int, int) {
  // The channel is opened before the files exist. file_writer allows for that, but on a first open
  // the directory message below does not reach the log file.
  nvxlib_log_open(NVXLIB_LOG_CH_INS, nvxlib_ins_record_cb, file_writer);
  nvxlib_log_set_level(NVXLIB_LOG_CH_INS, 5);
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] log to directory: %s\r\n",
                     "nvxlib_ins_record_open_630", dir ? dir : "(null)");
  // With a null directory just the logging is set up and no files are created.
  if (dir) {
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char stamp[128];
    // Local time, for example 20240131_090507, so directory names sort by date.
    snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
             lt.tm_min, lt.tm_sec);
    char sub[4096];
    // If no directory can be made, the files and g_dir stay as they were and the function still
    // returns 0. A caller can look at nvxlib_ins_record_dir to see where records go.
    if (make_stamp_dir(dir, stamp, sub, sizeof sub)) {
      snprintf(g_dir, sizeof g_dir, "%s", sub);
      for (int k = 0; k < F_N; ++k) {
        // The extra 32 bytes hold the file name, so a directory path that fits sub also fits here
        // with the longest name.
        char path[4096 + 32];
        snprintf(path, sizeof path, "%s%s", sub, kNames[k]);
        // Opening again without a close in between would otherwise leak the earlier files. A file
        // that cannot be created leaves a null entry, and the remaining ones are still tried.
        if (g_files[k]) fclose(g_files[k]);
        g_files[k] = open_new(path);
      }
    }
  }
  nvxlib_log_set_stfmt(0, 0);
  nvxlib_log_set_stfmt(1, 1);
  nvxlib_log_set_stfmt(2, 0);
  return 0;
}

int nvxlib_ins_record_close(void) {
  for (int k = 0; k < F_N; ++k) {
    if (g_files[k]) fclose(g_files[k]);
    // Cleared after closing so that later writers return early and a second close does nothing.
    g_files[k] = nullptr;
  }
  g_dir[0] = '\0';
  return 0;
}

// Points to the static buffer, so the text changes with the next open or close; copy it to keep
// it.
const char *nvxlib_ins_record_dir(void) { return g_dir; }

int nvxlib_ins_record_imud(const ins_imud *imu) {
  FILE *fp = g_files[F_RAW];
  if (!fp || !imu) return -1;
  int week = 0;
  const double tow = nvxlib_time2gpst(imu->time, &week);
  // Accelerations are written in g and rates in degrees per second, in the sensor's own axes,
  // without the exchange used for solutions.
  fprintf(fp, "IMU,%i,%.3f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%d\r\n", week, tow, imu->acc[0] * kG, imu->acc[1] * kG,
          imu->acc[2] * kG, imu->gyro[0] * kR2D, imu->gyro[1] * kR2D, imu->gyro[2] * kR2D, imu->flags);
  return 0;
}

int nvxlib_ins_record_odod(const ins_odod *odo) {
  FILE *fp = g_files[F_RAW];
  if (!fp || !odo) return -1;
  int week = 0;
  const double tow = nvxlib_time2gpst(odo->time, &week);
  fprintf(fp, "ODO,%i,%.3f,%.4f\r\n", week, tow, odo->speed);
  return 0;
}

int nvxlib_ins_record_navsol(const navsol *s) {
  FILE *fp = g_files[F_RAW];
  if (!fp || !s) return -1;
  int week = 0;
  const double tow = nvxlib_time2gpst(s->time, &week);
  // Values go out in the units of navsol, without conversion, so angles and their deviations are
  // in radians here, unlike in the plot files.
  fprintf(fp,
          "NAVSOL,%i,%.3f, %.3f,%.3f,%.3f,%.3f,%.3f,%.3f, %.3f,%.3f,%.3f,%.3f,%.3f,%.3f, %.3f,%.3f,%.3f,%.3f,%.3f,%.3f, "
          "%i,%i,%.3f,%i\r\n",
          week, tow, s->pos[0], s->pos[1], s->pos[2], s->std_pos[0], s->std_pos[1], s->std_pos[2], s->vel[0], s->vel[1],
          s->vel[2], s->std_vel[0], s->std_vel[1], s->std_vel[2], s->att[0], s->att[1], s->att[2], s->std_att[0],
          s->std_att[1], s->std_att[2], s->valid, s->stat, s->aux, s->ns);
  return 0;
}

int nvxlib_ins_record_gpsplot(const navsol *s, const navsol *s2, const inscfg *cfg) {
  FILE *fp = g_files[F_GPSPLOT];
  if (!fp || !s) return -1;
  // A coordinate of exactly zero marks a solution without a position. Such an epoch is skipped and
  // counts as success.
  if (s->pos[0] == 0.0 || s->pos[1] == 0.0 || s->pos[2] == 0.0) return 0;
  int week = 0;
  const double tow = nvxlib_time2gpst(s->time, &week);
  double geo[3], vn[3], sp[6], sv[6];
  ins_ecef2pos(s->pos, geo);
  ins_ecef2ned(s->pos, s->vel, vn);
  ned_std(geo, s->std_pos, sp);
  ned_std(geo, s->std_vel, sv);
  // An optional second solution supplies the attitude and its deviations; position, velocity and
  // time still come from s.
  const navsol *a = s2 ? s2 : s;
  double Cb[9], Ci[9], C[9], rpy[3];
  ins_rpy2cbn(a->att, Cb);
  const double zero3[3] = {0, 0, 0};
  // Without a configuration the angles are zero, the matrix is the identity and the attitude
  // passes unchanged.
  ins_rpy2cbn(cfg ? cfg->install_gnss2car : zero3, Ci);
  // attitude matrix times the installation matrix transposed (column-major)
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The index j + 3 * k reads Ci transposed, which removes the installation rotation from the
      // measured attitude.
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += Cb[i + 3 * k] * Ci[j + 3 * k];
      C[i + 3 * j] = v;
    }
  ins_cbn2rpy(C, rpy);
  // Velocities are written east, north, up, hence the order 1, 0 and the minus on the down
  // component. Their deviations follow the same order without the sign.
  fprintf(fp,
          "%d %8.3f %12.9f %12.9f %.3f %d %d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %.2f 0.0 %8.3f %8.3f %8.3f %.3f %.3f "
          "%.3f %8.3f %8.3f %8.3f %.3f %.3f %.3f\n",
          week, tow, geo[0] * kR2D, geo[1] * kR2D, geo[2], quality_code(s->stat), s->ns, sp[0], sp[1], sp[2], sp[3],
          sp[4], sp[5], 0.0, vn[1], vn[0], -vn[2], rpy[0] * kR2D, rpy[1] * kR2D, rpy[2] * kR2D, sv[1], sv[0], sv[2],
          a->std_att[0] * kR2D, a->std_att[1] * kR2D, a->std_att[2] * kR2D);
  return 0;
}

int nvxlib_ins_record_insecef(const insecef *m, const ins_kinestate *ks) {
  FILE *fp = g_files[F_ECEF];
  if (!fp || !m) return -1;
  // Limits the output rate. A skipped call returns -2 here, while nvxlib_ins_record_insplot
  // returns 0 in the same case.
  if (!nvxlib_log_trigger(NVXLIB_LOG_CH_INS, 1.0)) return -2;
  int week = 0;
  const double tow = nvxlib_time2gpst(m->time, &week);
  double geo[3], vn[3], cbn[9], rpy[3], inst[3];
  ins_pva_ecef2ned(m->ant_pos, m->vel, m->cbe, geo, vn, cbn);
  // Replaces the velocity from the call above, which was needed for the position and the attitude
  // matrix, by that of the antenna point, so that position and velocity in the row belong to the
  // same point.
  ins_ecef2ned(m->ant_pos, m->ant_vel, vn);
  ins_cbn2rpy(cbn, rpy);
  ins_cbn2rpy(m->cbv, inst);
  fprintf(fp, "%.3f,%.8f,%.8f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f", tow, geo[0] * kR2D, geo[1] * kR2D, geo[2], vn[0],
          vn[1], -vn[2], rpy[0] * kR2D, rpy[1] * kR2D, rpy[2] * kR2D);
  fprintf(fp, ",%.3G,%.3G,%.3G,%.3G,%.3G,%.3G", m->acc_bias[0], m->acc_bias[1], m->acc_bias[2], m->gyo_bias[0],
          m->gyo_bias[1], m->gyo_bias[2]);
  fprintf(fp, ",%.3G,%.3G,%.3G", m->lever_imu2gnss[0], m->lever_imu2gnss[1], m->lever_imu2gnss[2]);
  fprintf(fp, ",%.3f,%.3f,%.3f", ins_limit_deg_180(inst[0] * kR2D), ins_limit_deg_180(inst[1] * kR2D),
          ins_limit_deg_180(inst[2] * kR2D));
  // IMU scale factors are written as their difference from 1, so 1.0005 appears as 0.0005. The
  // odometer factor below is written as it is.
  fprintf(fp, ",%.3G,%.3G,%.3G,%.3G,%.3G,%.3G", m->acc_sf[0] - 1, m->acc_sf[1] - 1, m->acc_sf[2] - 1,
          m->gyo_sf[0] - 1, m->gyo_sf[1] - 1, m->gyo_sf[2] - 1);
  fprintf(fp, ",%i", ks ? ks->is_static : 0);
  fprintf(fp, ",%.3f", m->odo_sf);
  fprintf(fp, ",%.3f,%.3f,%.3f\n", m->lever_imu2car[0], m->lever_imu2car[1], m->lever_imu2car[2]);
  return 0;
}

int nvxlib_ins_record_insplot(const struct inskf *kf, int postype, int ins_stat) {
  FILE *fp = g_files[F_INSPLOT];
  if (!fp || !kf || !kf->mech) return -1;
  if (!nvxlib_log_trigger(NVXLIB_LOG_CH_INS, 10.0)) return 0;
  const insecef *m = kf->mech;
  int week = 0;
  const double tow = nvxlib_time2gpst(m->time, &week);
  double geo[3], vn[3], cbv_n[9], rpy[3];
  ins_ecef2pos(m->ant_pos, geo);
  ins_ecef2ned(m->ant_pos, m->ant_vel, vn);
  // Same numbers as quality_code for types 1, 2, 4 and 5. Other types give 6 while the INS runs in
  // state 13 or 14, so a stretch without GNSS still shows as a solution, and 0 otherwise.
  int q = 0;
  switch (postype) {
    case 1: q = 5; break;
    case 2: q = 4; break;
    case 4: q = 1; break;
    case 5: q = 2; break;
    default: q = (ins_stat == 13 || ins_stat == 14) ? 6 : 0; break;
  }
  // Without a filter the covariance stays zero and the deviations are written as 0. Ids 6 to 8 are
  // the ECEF position, stored column-major.
  double P[9] = {0}, Q[9] = {0};
  if (kf->ekf) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ins_ekf_getP(kf->ekf, 6 + i, 6 + j, &P[i + 3 * j]);
  }
  ins_covned(geo, P, Q);
  double cen[9];
  ins_pos2cen(geo, cen);
  // vehicle attitude: C_v^n = C_e^n C_v^e
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += cen[i + 3 * k] * m->cve[k + 3 * j];
      cbv_n[i + 3 * j] = v;
    }
  ins_cbn2rpy(cbv_n, rpy);
  // fabs keeps the root real when rounding makes a variance slightly negative. The off-diagonal
  // terms use ssqrt and follow the order of ned_std: north-east, down-north, down-east.
  fprintf(fp, "%4d %10.3f %12.9f %12.9f %6.3f %3d %3d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f", week, tow, geo[0] * kR2D,
          geo[1] * kR2D, geo[2], q, 20, sqrt(fabs(Q[0])), sqrt(fabs(Q[4])), sqrt(fabs(Q[8])), ssqrt(Q[3]), ssqrt(Q[2]),
          ssqrt(Q[5]));
  fprintf(fp, " %i %i %.3f %.3f %.3f %.3f %.3f %.3f\n", 0, 0, vn[1], vn[0], -vn[2], rpy[0] * kR2D, rpy[1] * kR2D,
          rpy[2] * kR2D);
  return 0;
}

int nvxlib_ins_record_inscfg(const inscfg *cfg) {
  FILE *fp = g_files[F_LOG];
  if (!fp || !cfg) return -1;
  // Static to keep 10 KB off the stack, so two threads must not run this function at the same
  // time.
  static char buf[10240];
  const int n = nvxlib_inscfg_dump(cfg, 10240, buf, 1);
  // One byte is kept for the terminating zero, so a dump of 10239 characters is the longest
  // accepted. A longer one is logged and nothing is written.
  if (n > 10239) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] nvxlib_inscfg_dump error, buff to small!\r\n",
                       "nvxlib_ins_record_inscfg");
    return -1;
  }
  if (n > 0) fwrite(buf, 1, static_cast<size_t>(n), fp);
  return 0;
}

// These texts go into the record rows as they stand, so changing a spelling changes the file
// format for its readers. States 15 and 21 share one text.
const char *nvxlib_ins_stat_text(int s) {
  switch (s) {
    case 10: return "INS_INACTIVE";
    case 11: return "INS_ALIGNING";
    case 12: return "INS_HIGH_VARINACE";
    case 13: return "INS_SOLUTION_GOOD";
    case 14: return "INS_SOLUTION_FREE";
    case 15: case 21: return "INS_ALIGNMENT_COMPLETE";
    case 16: return "INS_DETERMING_ORIENTATION";
    case 17: return "INS_WAITING_INITIALPOS";
    case 18: return "INS_WAITING_AZIMUTH";
    case 19: return "INS_INITALIZING_BIASES";
    case 20: return "INS_MOTION_DETECT";
    default: return "UNKNOWN";
  }
}

const char *nvxlib_ins_postype_text(int p) {
  switch (p) {
    case 0: return "NONE";
    case 1: return "INS_PSRSP";
    case 2: return "INS_PSRDIFF";
    case 4: return "INS_RTKFIXED";
    case 5: return "INS_RTKFLOAT";
    default: return "UNKNOWN";
  }
}

int nvxlib_ins_record_inssol(const inssol *s) {
  FILE *fp = g_files[F_NOVATEL];
  if (!fp || !s) return 0;
  if (s->time.time == 0) return 0;
  // Rounded to the nearest millisecond, because a time such as 0.3 s may be stored slightly low
  // and plain truncation would give 299.
  const int ms = static_cast<int>(s->imu_time.sec * 1000.0 + 0.5);
  // Writes rows just on multiples of 100 ms, at most ten different epochs per second, and none
  // while the INS is aligning. Skipped rows return 0 like written ones.
  if (ms % 100 != 0 || s->ins_stat == 11) return 0;
  int week = 0;
  const double tow = nvxlib_time2gpst(s->time, &week);
  // The row takes position and velocity at the output point but the attitude of the vehicle.
  // Velocity is written north, east, up, so entries 1 and 0 change places, and the deviations 10,
  // 9 and 11 of std_copy follow the same order.
  fprintf(fp, "#%s,COM1,0,0,FINESTEERING,%i,%.3f,0,0,0;", "INSPVAXA", week, tow);
  // row 52 holds the position std (ECEF, NED) and the velocity std (ECEF, ENU)
  fprintf(fp,
          "%s,%s,%.8f,%.8f,%.3f,0,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,0,0*000000\r\n",
          nvxlib_ins_stat_text(s->ins_stat), nvxlib_ins_postype_text(s->postype), s->out_blh[0], s->out_blh[1],
          s->out_blh[2], s->out_vel_enu[1], s->out_vel_enu[0], s->out_vel_enu[2], s->att_v[0], s->att_v[1],
          s->att_v[2], s->std_copy[3], s->std_copy[4], s->std_copy[5], s->std_copy[10], s->std_copy[9],
          s->std_copy[11], s->std_att[0], s->std_att[1], s->std_att[2]);
  return 0;
}

int nvxlib_ins_record_integsol(const void *) { return -1; }
int nvxlib_ins_record_inskf(const void *) { return -1; }
int nvxlib_ins_record_v3(const void *) { return -1; }
int nvxlib_ins_record_insplotlc(const void *) { return -1; }
int nvxlib_ins_record_fastprc_insplot(const void *) { return -1; }

}  // extern "C"
