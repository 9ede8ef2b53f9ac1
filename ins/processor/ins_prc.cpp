// The main step of the INS processor: cached inputs in arrival order drive alignment, the ECEF
// mechanization and the error-state filter's updates, the export of the INS EKF state for the
// RTK filter and the record files. One call makes at most five passes and takes at most one
// IMU sample; nothing here allocates once the exchange states exist.
#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/ins_utils.h"
#include "ins/integrity/integrity.h"
#include "ins/processor/ins_prc_detail.hpp"
#include "ins/processor/ins_processor.h"
#include "ins/record/ins_record.h"

namespace {

// Runs the INS filter from queued inputs. A pass fetches records, updates the standstill detector
// and the alignment, and once aligned imports an RTK state, propagates the IMU sample, exports,
// and applies GNSS, odometer and motion-constraint updates. A solution is compared with the
// snapshot kept for its own epoch, since the state may have moved on by the time it arrives. The
// monitor's block_ins links export and import: a tight-coupling export can hold the queue until
// the RTK filter answers for that epoch. Monitor calls frame the updates, and their order within
// the pass must stay.
constexpr double kEps = 2.2204e-16;
constexpr double kWie = 7.292115e-05;
// Number of snapshots kept for matching; a solution older than the oldest of them finds no partner
// in fetch_tsync.
constexpr int kWindow = 6;
constexpr int kImuWindow = 100;

#define INSLOG(level, ...) nvxlib_log_printfp(NVXLIB_LOG_CH_INS, level, __VA_ARGS__)

double norm3(const double *v) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

// Queues at most ten packed records, dropping the oldest for a new one; a record that does not
// pack is not queued.
void pack_mid(nvxlib_ins_processor *p, int type, const void *r1, const void *r2) {
  if (!p->midinfo || !p->midbuf) return;
  memset(p->midbuf, 0, NVX_MIDINFO_MAXSZ);
  if (nvxlib_pack_midinfo_time(r1, type, r2, nullptr, p->midbuf) <= 0) return;
  if (p->midinfo->size >= 10) ins_vector_pop_front(p->midinfo);
  ins_vector_push_back(p->midinfo, p->midbuf);
}

nvxlib_ekf_state *window_at(ins_vector *w, uint32_t k) {
  // Index k counts from the oldest entry and wraps: head 4, capacity 6 and k = 3 give slot 1. The
  // pointer lies inside the window's own storage.
  return reinterpret_cast<nvxlib_ekf_state *>(w->data + static_cast<size_t>((w->head + k) % w->capacity) * w->elem_size);
}

// The snapshots own their arrays; the window releases them as they leave.
void snapshot_free(nvxlib_ekf_state *s) {
  // Frees the arrays but not the record, whose storage belongs to the window; the caller still has
  // to pop the entry.
  ins_free(s->x);
  ins_free(s->P);
  ins_free(s->P2);
  ins_free(s->index);
}

// Step 2: fetch the inputs of this pass; returns the work mask.
int fetch(nvxlib_ins_processor *p, int imu_count) {
  ins_monitor *m = p->monitor;
  ins_prc_state *st = p->state;
  // Work bits: 1 valid IMU sample, 2 navigation solution, 4 RTK state, 8 valid odometer sample.
  // Each is added at most once, so the sums stay unambiguous. An aux record alone gives 0.
  int work = 0;
  if (p->rtkmsg && p->rtkmsg->msg == 1) {
    p->rtkmsg->msg = -1;
    if (m->block_ins == 1) {
      m->block_ins = 2;
      INSLOG(NVXLIB_LOG_INFO, "INFO[%s] receive rtkmsg, set block_ins = 2, imu_count = %i\r\n", "insprc_fetch_data",
             imu_count);
    }
  }
  // A backlog lifts the block, so a missing RTK answer cannot hold the INS for good. An announced
  // answer (block 2) is given 36 waiting samples instead of 19; at 100 Hz that would be 0.36 s
  // against 0.19 s.
  if (imu_count >= 19 && m->block_ins == 1) m->block_ins = 0;
  if (imu_count >= 36 && m->block_ins == 2) m->block_ins = 0;
  if (p->rq && !nvxlib_rq_ekf_state_isempty(p->rq)) {
    if (!p->popped) p->popped = nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND);
    if (p->popped && nvxlib_rq_ekf_state_pop(p->rq, p->popped) == 0) {
      const double dt = timediff(p->popped->time, p->kf->mech->time);
      // The answer must belong to the epoch at which the INS is held. Any other state is marked
      // invalid, adds no work and leaves the block in place.
      if (fabs(dt) < 0.005) {
        m->block_ins = 0;
      } else {
        INSLOG(NVXLIB_LOG_WARN, "WARN[%s] disable udmeas, dt: %.3fs\r\n", "insprc_fetch_data", dt);
        p->popped->valid = 0;
        p->popped->ins_stat = 0;
      }
      nvxlib_ins_monitor_sendmsg(m, 1, &dt);
      if (p->popped->valid) {
        work += 4;
        st->has_rtk = 1;
      }
    }
  }
  // A solution for the current epoch whose filter_due is 0 also ends the wait.
  if (m->block_ins != 0 && nvxlib_ins_datacache_get_count(p->cache, INS_DATA_NAVSOL) > 0) {
    navsol next;
    if (nvxlib_ins_datacache_pop_type(p->cache, &next, INS_DATA_NAVSOL, 0) == INS_DATA_NAVSOL &&
        fabs(timediff(next.time, p->kf->mech->time)) < 0.005 && next.filter_due == 0)
      m->block_ins = 0;
  }
  // In tight coupling, or without an integrity monitor, block_ins holds the queue; in loose
  // coupling with one its pause flag does. An RTK state fetched above still counts as work.
  const bool run = (!p->im || p->tc_mode != 0) ? m->block_ins == 0 : p->im->pause == 0;
  if (!run) return work;
  // Stops at the first record that would overwrite an IMU sample, an odometer sample or a usable
  // solution of this pass; it stays queued, which preserves arrival order.
  for (;;) {
    const int type = nvxlib_ins_datacache_get_nextpop_type(p->cache);
    if (type == INS_DATA_IMUD) {
      if (st->has_imu) break;
      nvxlib_ins_datacache_pop(p->cache, &p->imu);
      st->has_imu = 1;
      // This window feeds the replay after alignment. Invalid samples enter it too, though they
      // give no work bit.
      if (p->imu_window->size >= kImuWindow) ins_vector_pop_front(p->imu_window);
      ins_vector_push_back(p->imu_window, &p->imu);
      if (p->imu.valid == 1) work += 1;
    } else if (type == INS_DATA_ODOD) {
      if (st->has_odo) break;
      nvxlib_ins_datacache_pop(p->cache, &p->odo);
      st->has_odo = 1;
      if (p->odo.valid == 1) {
        work += 8;
        if (p->im && p->tc_mode == 0) nvxlib_im_add_odod_func(p->im, &p->odo);
      }
    } else if (type == INS_DATA_NAVSOL) {
      if (p->sol.stat != 0) break;
      nvxlib_ins_datacache_pop(p->cache, &p->sol);
      st->has_navsol = p->sol.stat != 0;
      if (p->sol.stat != 0) work += 2;
      // Kept across passes: the status of the last kind 1 solution goes into later time updates.
      if (p->sol.valid == 1) p->sol_kind1 = p->sol;
      if (p->sol.valid == 2) p->sol_kind2 = p->sol;
    } else if (type == INS_DATA_AUX) {
      // The last record taken decides: a record with a clear flag lifts the block again.
      nvxlib_ins_datacache_pop(p->cache, &p->aux);
      st->has_aux = p->aux.gnss_block != 0;
    } else {
      break;
    }
  }
  return work;
}

// The dynamic calibration is still collecting: fewer than 100 of its epochs.
bool calibrating(const nvxlib_ins_processor *p) { return p->calib && p->calib->enabled && p->calib->progress < 100; }

// Step 9b: snapshot and EKF export after the time update.
void export_state(nvxlib_ins_processor *p) {
  inskf *kf = p->kf;
  insecef *e = kf->mech;
  ins_monitor *m = p->monitor;
  ins_prc_state *st = p->state;
  const ins_imud &u = p->imu;
  // Bit 1 of the flags asks for a snapshot and bit 2 for an export; gnss_block stops both.
  if (u.flags == 0 || m->gnss_block == 1) return;
  if (u.flags & 1) {
    ins_vector *w = p->tsync_window;
    if (w->size >= kWindow) {
      snapshot_free(window_at(w, 0));
      ins_vector_pop_front(w);
    }
    nvxlib_ekf_state snap;
    memset(&snap, 0, sizeof snap);
    snap.valid = 1;
    snap.time = e->time;
    // The velocity stored is that of the snapshot before, or the current one for the first
    // snapshot, so ant_vel_prev must be renewed after this call.
    nvxlib_ekf_state_set_nav(&snap, e->cbe, e->ant_pos, st->ant_vel_set ? st->ant_vel_prev : e->ant_vel,
                             e->lever_imu2gnss);
    memcpy(st->ant_vel_prev, e->ant_vel, sizeof st->ant_vel_prev);
    st->ant_vel_set = 1;
    ins_vector_push_back(w, &snap);
  }
  // With more than 34 samples waiting nothing is exported, and so no new wait for an RTK state
  // begins while the INS is catching up.
  if (calibrating(p) || nvxlib_ins_datacache_get_count(p->cache, INS_DATA_IMUD) > 34 || !(u.flags & 2)) return;
  const bool stat = p->ks->is_static != 0;
  if (stat && m->postype != 4) {
    int32_t ids[NVX_EKF_MAXNX];
    int n = 0;
    // Ids are collected first because deleting states changes the list being walked. This happens
    // at standstill without a fix, where the export below ends up invalid.
    for (int k = 0; k < kf->ekf->nx; ++k)
      if (kf->ekf->indb[k] >= 35) ids[n++] = kf->ekf->indb[k];
    if (n > 0) ins_ekf_delnx(kf->ekf, ids, n);
    // Renewing the time keeps the monitor's GNSS timeout from running out while the vehicle
    // stands.
    m->postype_time = u.time;
  }
  if (!p->exported) p->exported = nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND);
  nvxlib_ekf_state *x = p->exported;
  if (!x) return;
  x->valid = 0;
  int32_t maxind = 0;
  ins_ekf_exportxP(kf->ekf, x->x, x->P, &x->nx, x->index, &maxind);
  x->time = e->time;
  x->update_time = kf->import_time;
  nvxlib_ekf_state_set_nav(x, e->cbe, e->ant_pos, e->ant_vel, e->lever_imu2gnss);
  // The antenna's accumulated displacement and its reference time: the float filters move their
  // datum and prior position by the change of this displacement between two states.
  memcpy(x->pos2, e->dreg_e, sizeof x->pos2);
  static_assert(sizeof x->ins_members == sizeof e->dreg_time, "reference time in the INS members");
  memcpy(x->ins_members, &e->dreg_time, sizeof x->ins_members);
  x->aid_flags = 0;
  x->aid_flags2 = 0;
  x->gnss_stat = m->postype;
  // These figures come from nvxlib_ins_monitor_prc_post of an earlier pass, as this pass's call
  // follows only after the export.
  x->sol_ns = m->export_ns[0];
  x->sol_age = m->export_ns[1];
  memcpy(x->sol_std, m->export_q, sizeof x->sol_std);
  x->ins_member = stat ? 1 : 0;
  double p66 = 0, p77 = 0, p88 = 0;
  ins_ekf_getP(kf->ekf, 6, 6, &p66);
  ins_ekf_getP(kf->ekf, 7, 7, &p77);
  ins_ekf_getP(kf->ekf, 8, 8, &p88);
  // Total spread of the three position states: variances of 0.01, 0.01 and 0.02 give 0.2 m.
  x->ins_values[0] = sqrt(p66 + p77 + p88);
  x->ins_ints[0] = 0;
  if (m->tc_flag) {
    x->ins_ints[0] = 12;
    x->ins_ints[1] = static_cast<uint8_t>(m->msg2);
    nvxlib_ins_monitor_sendmsg_int(m, 2, 0);
    // Holds the queue so that the RTK answer meets an INS still at this epoch. An export within 5
    // ms of asked_time starts no wait.
    if (timediff(e->time, m->asked_time) > 0.005) m->block_ins = 1;
  } else {
    m->block_ins = 0;
  }
  if (!stat || m->postype == 4) {
    x->valid = 1;
    // Status 13 is one the RTK side refuses as a fix-level aid. While RTK-filter states are
    // being imported (tight coupling: the two filters share one state) the state carries the
    // GNSS type it follows instead, fixed 4 or float 5, which the RTK side takes as usable for
    // coupling and the slip repair as fix or float level. In loose coupling the INS only
    // follows the controller's fixes: handing them back at fix level lets the two hold each
    // other's offset (a static real run's fixed rows went from 2.0 to 5.8 cm H p95).
    const bool importing = m->pos_mode == 1;
    x->ins_stat = importing && (m->postype == 4 || m->postype == 5) ? m->postype : 13;
    // Every valid state may feed the float filter's RTD update and the prior's fusion; while
    // importing, filter 0 takes its position from the state itself.
    x->aid_flags = NVX_EKF_AID_RTD | (importing ? NVX_EKF_AID_POS : 0);
    x->aid_flags2 = 8;
  } else {
    x->valid = 0;
    x->ins_stat = 0;
    x->ins_ints[0] = 0;
    // Releases the block that tight coupling may just have set, because an invalid state must not
    // leave the INS waiting.
    m->block_ins = 0;
  }
}

// Step 10a-b: the snapshot matched to the solution; 1 found.
int fetch_tsync(nvxlib_ins_processor *p) {
  ins_vector *w = p->tsync_window;
  p->tsync->valid = 0;
  // Snapshots are in time order. For a solution at 10.2 and snapshots at 10.0, 10.2 and 10.4, the
  // first is freed, the second copied and freed, the third kept. Solutions must therefore come in
  // time order too, as passed snapshots are gone.
  while (w->size > 0) {
    nvxlib_ekf_state *s = window_at(w, 0);
    const double dt = timediff(s->time, p->sol.time);
    if (dt > 0.005) break;
    if (dt > -0.005) {
      double cbe[9], pos[3], vel[3], lev[3];
      // The navigation values are copied into p->tsync because the snapshot's arrays are freed
      // right after.
      nvxlib_ekf_state_get_nav(s, cbe, pos, vel, lev);
      nvxlib_ekf_state_set_nav(p->tsync, cbe, pos, vel, lev);
      p->tsync->time = s->time;
      p->tsync->valid = 1;
    }
    snapshot_free(s);
    ins_vector_pop_front(w);
  }
  if (p->tsync->valid) return 1;
  int week = 0;
  INSLOG(NVXLIB_LOG_WARN, "WARN[%s] NOT found tysnc_ni for time, %.3f\r\n", "insprc_fetch_tsync",
         nvxlib_time2gpst(p->sol.time, &week));
  return 0;
}

}  // namespace

namespace orbilink::insprc {

// Position gate of a navigation solution by status, satellites and the fast path's figures.
int position_gate(const navsol &s, int mode, double d) {
  const double sd = norm3(s.std_pos);
  bool q1 = s.stat == 1 && s.ns >= 15 && s.pred_cnt > 7;
  // With enough satellites and predictions, ratio 1.5, sd 1.8 and d 1.2 pass; d 1.9 fails, because
  // the offset from the INS must stay below the solution's own spread.
  bool q2 = s.stat == 2 && s.ns >= 29 && s.ratio < 2.0f && sd >= s.ratio && sd > d && d < 2.0 &&
            s.pred_cnt >= 16 && s.nonfix_cnt <= 2 && s.pred_dist < 1.5;
  bool ok;
  // In mode 0 statuses other than 1 and 2 pass without a quality test; in mode 1 only 4 or a good
  // 2 does. Any other mode refuses the position.
  if (mode == 0) ok = (s.stat == 1) ? q1 : (s.stat == 2) ? q2 : true;
  else if (mode == 1) ok = s.stat == 4 || (s.stat == 2 && q2);
  else ok = false;
  // A zero spread is refused, as it would give the update a noise matrix of zeros.
  return ok && sd > kEps;
}

}  // namespace orbilink::insprc

using orbilink::insprc::position_gate;

extern "C" {

double nvxlib_ins_nhc_factor(double r) {
  if (r > 10.0) return 2.2 + 0.05 * r;
  if (r > 5.0) return 1.7 + 0.1 * r;
  if (r > 3.0) return 1.2 + 0.2 * r;
  if (r > 1.0) return 0.6 + 0.4 * r;
  return 1.0;
}

// Compares heading with the direction of travel: 1 forwards, -1 reversing, 0 at 0.1 m/s or less or
// without a state. Heading 10 and track 185 degrees differ by -175 after wrapping, which gives -1.
int detect_advance(const insecef *e) {
  if (!e) return 0;
  double pos[3], vn[3], cbn[9], rpy[3];
  ins_pva_ecef2ned(e->ant_pos, e->ant_vel, e->cbe, pos, vn, cbn);
  ins_cbn2rpy(cbn, rpy);
  const double track = (vn[0] != 0.0 && vn[1] != 0.0) ? atan2(vn[1], vn[0]) : 0.0;
  const double d = rpy[2] == 0.0 ? 0.0 : ins_limit_rad_pi(rpy[2] - track);
  if (hypot(vn[0], vn[1]) > 0.1) return fabs(d) >= 1.570796326794897 ? -1 : 1;
  return 0;
}

// Returns 1 when the first pass found no work, 2 when an IMU sample ended the step, 3 otherwise
// and -1 for a null processor. The filter, its mechanization, the monitor, the alignment and the
// standstill detector must exist, as they are used untested.
int nvxlib_ins_processor_prc(nvxlib_ins_processor *p, nvxlib_ins_processor *peer) {
  if (!p) return -1;
  ins_prc_state *st = p->state;
  inskf *kf = p->kf;
  insecef *e = kf->mech;
  ins_monitor *m = p->monitor;
  const inscfg *c = kf->cfg;
  st->pass = 0;
  int result = 3;
  for (;;) {
    // 1.
    if (p->popped) p->popped->valid = 0;
    p->imu.valid = 0;
    p->sol.valid = 0;
    p->sol.stat = 0;
    p->sol.ns = 0;
    p->odo.valid = 0;
    st->has_imu = st->has_odo = st->has_navsol = st->has_rtk = 0;
    const int imu_count = nvxlib_ins_datacache_get_count(p->cache, INS_DATA_IMUD);
    // 2-3.
    const int work = fetch(p, imu_count);
    if (work == 0) {
      result = st->pass == 0 ? 1 : 3;
      break;
    }
    // 4.
    if (m->abnormal >= 1)
      INSLOG(NVXLIB_LOG_FATAL, "FATAL[%s] find inskf abnormal mask: 0x%x\r\n", "nvxlib_ins_processor_prc",
             static_cast<unsigned>(m->abnormal));
    if (nvxlib_log_trigger_fatal(NVXLIB_LOG_CH_INS)) {
      // The pointers taken at the top are used on after this, so the reboot has to reset those
      // objects in place. The peer restarts along with this processor.
      nvxlib_ins_processor_reboot(p);
      if (peer) nvxlib_ins_processor_reboot(peer);
    }
    const bool imu_ok = p->imu.valid == 1;
    const navsol *sol = p->sol.stat != 0 ? &p->sol : nullptr;
    const ins_odod *odo = p->odo.valid ? &p->odo : nullptr;
    // 5.
    if (imu_ok) nvxlib_log_set_time(NVXLIB_LOG_CH_INS, &p->imu.time);
    // Runs before the standstill detector, so it works with the verdict and bias of the previous
    // pass.
    nvxlib_insalign_turough_yaw(p->align, p->imu.time, p->ks->is_static, p->imu.gyro[2], p->ks->gyo_bias[2]);
    if (p->sol.valid == 1 && sol) nvxlib_insalign_murough_yaw(p->align, sol);
    nvxlib_ins_kinestate_prc(p->ks, imu_ok ? &p->imu : nullptr, sol, odo);
    nvxlib_ins_scalib_prc(p->scalib, imu_ok ? &p->imu : nullptr, p->ks->is_static);
    // 6.
    if (!p->align->aligned && nvxlib_insalign_prc(p->align, imu_ok ? &p->imu : nullptr, sol, &p->memory)) {
      pack_mid(p, 81, &p->imu, &p->align->result);
      double M[9];
      double blh[3];
      ins_ecef2pos(p->align->result.pos, blh);
      ins_rpy2cbe(blh, p->align->result.att, M);
      if (!is_zero(p->ks->bias_update_time)) {
        // Column-major C_b^e: element (2, i), the Earth rate's share on gyro i, sits at M[3 i + 2].
        inscfg *w = kf->cfg;
        for (int i = 0; i < 3; ++i) {
          w->gyo_bias_std[i] = static_cast<float>(sqrt(p->ks->gyo_bias_var[i]) + 8.72664625997165e-06);
          // A standing gyro senses its bias plus a share of the Earth's rotation, which is removed
          // here: with a matrix element of 0.5 the share is 3.646e-05 rad/s. This comes before
          // nvxlib_inskf_init so that the filter can start from the cleaned bias.
          w->gyo_bias[i] = static_cast<float>(p->ks->gyo_bias[i] - M[3 * i + 2] * kWie);
        }
      }
      nvxlib_inskf_init(kf, &p->align->result);
      ins_vector *iw = p->imu_window;
      // Replays the samples newer than the alignment's epoch to bring the filter up to date. The
      // newest is left out because step 9 propagates it when valid. Writing k + 1 < size avoids
      // unsigned wrap-around on an empty window.
      for (uint32_t k = 0; k + 1 < iw->size; ++k) {
        const ins_imud *u = reinterpret_cast<const ins_imud *>(iw->data + static_cast<size_t>((iw->head + k) % iw->capacity) *
                                                                              iw->elem_size);
        if (timediff(u->time, e->time) > 0.0) nvxlib_inskf_tu(kf, u, p->sol_kind1.stat, p->align->aligned_memory);
      }
      nvxlib_ins_record_insecef(e, p->ks);
    }
    // 7.
    nvxlib_ins_monitor_prc(m);
    if (p->align->aligned) {
      // 8.
      nvxlib_ekf_state *r = p->popped;
      if (r && st->has_rtk && r->valid >= 2 && r->ins_stat != 0 && p->tc_mode == 1) {
        if (m->tc_flag == 0) {
          // Coupling has not started, so the state is dropped; the cleared flag also keeps it out
          // of the export quality in nvxlib_ins_monitor_prc_post.
          r->valid = 0;
        } else {
          const double dt = timediff(e->time, r->time);
          // fetch held the difference under 5 ms, but an alignment in this same pass may have
          // moved the filter's time since.
          if (fabs(dt) <= 0.1 &&
              ins_ekf_importxP(kf->ekf, r->x, r->P, r->nx, r->index, r->maxind) == 0) {
            // Wherever both are called, the kept snapshots are corrected before the feedback, so
            // that they receive the same correction as the live state.
            nvxlib_inskf_correct_tsync(kf, p->tsync_window, r);
            kf->import_time = r->time;
            kf->update_kind = 1;
            nvxlib_inskf_feedback(kf, dt);
          }
        }
      }
      // 9.
      if (imu_ok) {
        nvxlib_inskf_tu(kf, &p->imu, p->sol_kind1.stat, p->align->aligned_memory);
        // Follows the time update, so the snapshot and the exported state belong to this sample's
        // epoch.
        export_state(p);
      }
      // 10.
      if (sol && m->gnss_block) {
        // Clearing the status drops the blocked solution here and also keeps it out of the export
        // quality at the end of the pass.
        p->sol.stat = 0;
      } else if (sol && p->sol.stat != 6 && fetch_tsync(p)) {
        const navsol &s = p->sol;
        const double dts = timediff(s.time, p->tsync->time);
        if (fabs(dts) >= 0.005) {
          INSLOG(NVXLIB_LOG_WARN, "WARN[%s] different time(dt %.3f) for tsync_ni & navsol\r\n", "insprc_mu_navsol", dts);
        } else {
          if (norm3(s.std_vel) > kEps) {
            double R[9] = {0};
            // The stated sigma is tripled: 0.1 m/s gives a variance of 0.09. Index 4 k walks the
            // diagonal of the 3 x 3 matrix.
            for (int k = 0; k < 3; ++k) R[4 * k] = 9.0 * s.std_vel[k] * s.std_vel[k];
            ins_ekf_setz_tag(kf->ekf, "VEL");
            nvxlib_inskf_muvel(kf, s.vel, R, p->tsync);
          }
          if (c->b_2ant_available && s.std_att[2] > kEps) {
            ins_ekf_setz_tag(kf->ekf, "2ANT");
            // Exchanges the antenna pair's installation yaw for the IMU's: in degrees, 90 measured
            // with 2 and 5 installed gives 93.
            nvxlib_inskf_muyaw(kf, p->tsync, s.att[2] - c->install_gnss2car[2] + c->install_imu2car[2],
                               s.std_att[2] * s.std_att[2]);
          }
          double cbe[9], apos[3], avel[3], lev[3];
          nvxlib_ekf_state_get_nav(p->tsync, cbe, apos, avel, lev);
          const double dv[3] = {s.pos[0] - apos[0], s.pos[1] - apos[1], s.pos[2] - apos[2]};
          if (position_gate(s, m->pos_mode, norm3(dv))) {
            double k = 1.0;
            if (calibrating(p)) {
              // Indexed by status while the calibration collects. Status 4 keeps its sigma and 5
              // gets ten times as much, so 0.02 m becomes 0.2 m, variance 0.04. Entry 0 is not
              // reached, as the test starts at 1.
              static const double ks[6] = {5, 30, 20, 5, 1, 10};
              k = (s.stat >= 1 && s.stat <= 5) ? ks[s.stat] : 5.0;
            }
            double R[9] = {0};
            for (int i = 0; i < 3; ++i) R[4 * i] = (k * s.std_pos[i]) * (k * s.std_pos[i]);
            int res = 0;
            if (nvxlib_ins_posrobust_prcpre(p->posrobust, R) >= 0) {
              ins_ekf_setz_tag(kf->ekf, "POS");
              res = nvxlib_inskf_mupos(kf, s.pos, R, p->tsync, p->posrobust, nvxlib_ins_posrobust_ekf_cb);
            }
            // The type follows a solution that passed the gate, whatever the filter made of its
            // position; 0.0 refuses only an older time.
            nvxlib_ins_monitor_set_gnss_postype(m, s.stat, s.time, 0.0);
            const int post = nvxlib_ins_posrobust_prcpost(p->posrobust, res);
            if (res >= 0 || post >= 1) m->pos_used = 1;
          }
          // Status 2 lowers a held type 5 even if the gate refused the position; the negative
          // interval waives the time tests.
          if (s.stat == 2 && m->postype == 5) nvxlib_ins_monitor_set_gnss_postype(m, 2, s.time, -1.0);
          // Runs even when the position was refused, because velocity or yaw may already have
          // updated the error state.
          nvxlib_inskf_correct_tsync(kf, p->tsync_window, p->tsync);
          kf->update_kind = 4;
          nvxlib_inskf_feedback(kf, timediff(e->time, p->tsync->time));
        }
      }
      // 11.
      if (p->odo.valid) {
        bool learnt = st->odo_sf_flag != 0;
        if (!learnt) {
          if (!st->odo_learn) {
            st->odo_learn = ins_vector_create(sizeof(double));
            if (st->odo_learn) ins_vector_reserve(st->odo_learn, 64);
          }
          double v[3];
          // The matrix is column-major and leads from vehicle to ECEF, so the product of its
          // column i with the velocity gives the component on vehicle axis i.
          for (int i = 0; i < 3; ++i) v[i] = e->cve[3 * i] * e->vel[0] + e->cve[3 * i + 1] * e->vel[1] + e->cve[3 * i + 2] * e->vel[2];
          // A ratio is taken only when driving forwards above 1 m/s and with the yaw rate below 5
          // deg/s. 10.2 m/s against an odometer speed of 10.0 gives 1.02.
          if (st->odo_learn && p->odo.speed > 0.001 && v[0] > 1.0 && e->rate_v[2] < 0.08726646259971649) {
            const double ratio = v[0] / p->odo.speed;
            if (st->odo_learn->size >= 64) ins_vector_pop_front(st->odo_learn);
            ins_vector_push_back(st->odo_learn, &ratio);
          }
          // The last 64 ratios slide on until their spread falls below 0.01. Their mean then
          // becomes the scale factor, the buffer is released, and the same sample goes on to the
          // update.
          if (st->odo_learn && st->odo_learn->size >= 64 && ins_vector_double_std(st->odo_learn) < 0.01) {
            st->odo_sf_flag = 1;
            e->odo_sf = ins_vector_double_mean(st->odo_learn);
            ins_vector_release(st->odo_learn);
            st->odo_learn = nullptr;
            INSLOG(NVXLIB_LOG_INFO, "INFO[%s] finish get start odo sf = %.3f\r\n", "insprc_mu_odod", e->odo_sf);
            learnt = true;
          }
        }
        if (learnt) {
          if (timediff(e->time, st->odo_update_time) > 3.0) {
            // Setting the time here as well keeps the cleaning from being repeated on the next
            // sample if no update is accepted.
            st->odo_update_time = e->time;
            nvxlib_inskf_muodo_clean(kf);
          }
          ins_ekf_setz_tag(kf->ekf, "ODO");
          kf->update_kind = 7;
          if (nvxlib_inskf_muodo(kf, 1, 1, p->odo.speed, static_cast<double>(c->odo_std[0]) * c->odo_std[0]) >= 1) {
            st->odo_update_time = e->time;
            nvxlib_inskf_correct_tsync(kf, p->tsync_window, nullptr);
            nvxlib_inskf_feedback(kf, 0.0);
          }
        }
      }
      // 12.
      if (imu_ok) {
        const bool stat = p->ks->is_static != 0;
        if (!stat) {
          st->static_entry = 0;
          if (c->method_nhc) {
            const double dt = timediff(e->time, st->nhc_time);
            int mode = 0;
            bool fb = false;
            // After a gap of more than 3 s the constraint starts afresh. Otherwise mode 1 with
            // feedback comes once per period, at a frequency of 10 after more than 0.095 s; the
            // samples between run in mode 0 without feedback.
            if (dt > 3.0) {
              st->nhc_time = e->time;
              nvxlib_inskf_munhc_clean(kf);
            } else if (c->method_nhc_freq > 0 && dt > 1.0 / c->method_nhc_freq - 0.005) {
              mode = 1;
              fb = true;
            }
            const double f = nvxlib_ins_nhc_factor(fabs(p->imu.gyro[2]) * 57.29577951308232);
            // Diagonal 2 x 2 noise, of which only the first element widens in turns: a std of 0.1
            // at 4 deg/s has factor 2.0 and variance 0.04 instead of 0.01.
            double noise[4] = {static_cast<double>(c->method_nhc_std[0]) * c->method_nhc_std[0] * f * f, 0.0, 0.0,
                               static_cast<double>(c->method_nhc_std[1]) * c->method_nhc_std[1]};
            ins_ekf_setz_tag(kf->ekf, "NHC");
            kf->update_kind = 9;
            const int res = nvxlib_inskf_munhc(kf, noise, mode);
            if (fb) {
              nvxlib_inskf_correct_tsync(kf, p->tsync_window, nullptr);
              nvxlib_inskf_feedback(kf, 0.0);
              st->nhc_time = e->time;
            }
            if (res < 0) {
              // The counter is tested before it is raised, so the fourth failure in a row sets the
              // bit, and the next pass that has work logs it as fatal.
              if (st->nhc_fail++ >= 3) {
                m->abnormal |= 0x80;
                INSLOG(NVXLIB_LOG_ERROR, "ERROR[%s] NHC failed!\r\n", "insprc_nhc");
              }
            } else {
              st->nhc_fail = 0;
            }
          }
        } else if (!st->static_entry) {
          static const int ids[12] = {24, 27, 15, 18, 25, 28, 16, 19, 26, 29, 17, 20};
          // On the first standing sample these states are set to their own value and variance.
          // static_entry prevents a repeat until the vehicle has moved.
          for (int id : ids) {
            double x = 0, var = 0;
            if (ins_ekf_getx(kf->ekf, id, &x) == 0 && ins_ekf_getP(kf->ekf, id, id, &var) == 0)
              ins_ekf_setxP(kf->ekf, id, x, var);
          }
          st->static_entry = 1;
        }
        double blh[3], rpy[3];
        if (c->method_zau && nvxlib_log_trigger(NVXLIB_LOG_CH_INS, c->method_zau_freq)) {
          ins_ecef2pos(e->pos, blh);
          ins_cbe2rpy(blh, e->cbe, rpy);
          // While moving, the held yaw follows the current one, so a stop is held to the last yaw
          // stored before it.
          if (stat && st->yaw_hold) {
            nvxlib_ekf_state rec;
            // The observation concerns the present, so a temporary record of the current state
            // takes the place of a kept snapshot.
            memset(&rec, 0, sizeof rec);
            nvxlib_ekf_state_set_nav(&rec, e->cbe, e->pos, e->vel, e->lever_imu2gnss);
            ins_ekf_setz_tag(kf->ekf, "ZAU");
            nvxlib_inskf_muyaw(kf, &rec, st->yaw_hold_value, static_cast<double>(c->method_zau_std) * c->method_zau_std);
            nvxlib_inskf_correct_tsync(kf, p->tsync_window, nullptr);
            kf->update_kind = 13;
            nvxlib_inskf_feedback(kf, 0.0);
          } else {
            st->yaw_hold_value = rpy[2];
            st->yaw_hold = 1;
          }
        }
        if (c->method_zvu && nvxlib_log_trigger(NVXLIB_LOG_CH_INS, c->method_zvu_freq)) {
          if (!stat) {
            st->pos_hold = 0;
          } else {
            nvxlib_ekf_state rec;
            memset(&rec, 0, sizeof rec);
            nvxlib_ekf_state_set_nav(&rec, e->cbe, e->pos, e->vel, e->lever_imu2gnss);
            const double zero[3] = {0, 0, 0};
            double R[9] = {0};
            for (int k = 0; k < 3; ++k) R[4 * k] = static_cast<double>(c->method_zvu_std) * c->method_zvu_std;
            ins_ekf_setz_tag(kf->ekf, "ZVU");
            nvxlib_inskf_muvel(kf, zero, R, &rec);
            // Zeroing the position error states before the feedback keeps the zero-velocity update
            // from shifting the position.
            for (int id = 6; id <= 8; ++id) ins_ekf_setx(kf->ekf, id, 0.0);
            kf->update_kind = 11;
            nvxlib_inskf_feedback(kf, 0.0);
            const int pt = m->postype;
            bool capture = false, compare = false;
            // A position is captured when none is held, and again when type 4 arrives for a hold
            // taken under another type. With type 4 both then and now nothing is forced; without
            // it the position is held.
            if (st->pos_hold == 0) capture = true;
            else if (st->pos_hold == 1 && pt != 4) compare = true;
            else if (st->pos_hold == 1 && pt == 4 && st->pos_hold_type != 4) {
              st->pos_hold = 0;
              capture = true;
            } else if (st->pos_hold != 1 && pt != 4) compare = true;
            if (capture) {
              memcpy(st->pos_hold_value, e->pos, sizeof st->pos_hold_value);
              for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) ins_ekf_getP(kf->ekf, 6 + a, 6 + b, &st->pos_hold_cov[a + 3 * b]);
              st->pos_hold = 1;
              st->pos_hold_type = pt;
              compare = pt != 4;
            }
            if (compare) {
              bool grown = false;
              for (int a = 0; a < 3; ++a) {
                double v = 0;
                ins_ekf_getP(kf->ekf, 6 + a, 6 + a, &v);
                // Entry 4 a is the diagonal of the held covariance. A held variance of 0.04 m^2
                // lets the current one grow to 0.06 before it is pulled back.
                if (v > 1.5 * st->pos_hold_cov[4 * a]) grown = true;
              }
              if (grown) nvxlib_inskf_mupos_onlyR(kf, st->pos_hold_cov);
              memcpy(e->pos, st->pos_hold_value, sizeof st->pos_hold_value);
              // The IMU position was just overwritten, so the antenna position and velocity have
              // to be derived from it again.
              nvxlib_insecef_update_feedback(e);
            }
          }
        }
        if (c->method_zaru && nvxlib_log_trigger(NVXLIB_LOG_CH_INS, c->method_zaru_freq)) {
          ins_ecef2pos(e->pos, blh);
          ins_cbe2rpy(blh, e->cbe, rpy);
          if (stat && !is_zero(st->zaru_time)) {
            const double dt = timediff(e->time, st->zaru_time);
            double R[9] = {0};
            for (int k = 0; k < 3; ++k) R[4 * k] = static_cast<double>(c->method_zaru_std[k]) * c->method_zaru_std[k];
            ins_ekf_setz_tag(kf->ekf, "ZARU");
            nvxlib_inskf_muzaru(kf, st->zaru_ref, R, dt);
            nvxlib_inskf_correct_tsync(kf, p->tsync_window, nullptr);
            kf->update_kind = 12;
            nvxlib_inskf_feedback(kf, 0.0);
          }
          // The reference is renewed at each trigger, moving or not, so the next comparison spans
          // just the interval between two triggers.
          memcpy(st->zaru_ref, e->dreg_att, sizeof st->zaru_ref);
          st->zaru_time = e->time;
          double Pe[9], Pn[9];
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) Pe[a + 3 * b] = 0, ins_ekf_getP(kf->ekf, a, b, &Pe[a + 3 * b]);
          // Turned into north, east and down axes, the attitude covariance has the yaw variance at
          // element 8.
          ins_covned(blh, Pe, Pn);
          if (stat && st->yaw_hold_var > 0.0) {
            const double hold[3] = {rpy[0], rpy[1], st->yaw_hold_value};
            // Roll and pitch stay as estimated and only yaw returns to the held value, which is
            // shared with the ZAU step above.
            ins_rpy2cbe(blh, hold, e->cbe);
            if (Pn[8] > 1.5 * st->yaw_hold_var) nvxlib_inskf_muyaw_onlyR(kf, st->yaw_hold_var);
          } else {
            st->yaw_hold_value = rpy[2];
            st->yaw_hold = 1;
            st->yaw_hold_var = Pn[8];
          }
        }
      }
      // 12f.
      if (p->im) {
        if (p->tc_mode != 0) {
          nvxlib_im_tc_pl_func(p->im, kf, &p->sol);
        } else {
          nvxlib_im_ins_pl_func(p->im, kf);
          nvxlib_im_assemble_result_func(p->im);
          nvxlib_im_get_integsol_func(p->im);
        }
      }
      // The per-second record and the driving direction of tight coupling need no integrity
      // monitor: without one the reversing alignment would never see the direction.
      if (p->tc_mode == 1) {
        nvxlib_ins_record_insecef(e, p->ks);
        p->ks->advance = detect_advance(e);
      }
    }
    // 13.
    if (p->align->aligned && imu_ok && p->tc_mode == 1) nvxlib_ins_record_insplot(kf, m->postype, m->ins_stat);
    nvxlib_ins_prcfast_correct(p->fast, p->ks);
    // Must follow all updates, since it judges the corrected filter and reads pos_used; it also
    // runs before alignment.
    nvxlib_ins_monitor_prc_post(m);
    nvxlib_ins_calib_prc(p->calib);
    // 14.
    if (st->pass++ >= 4) {
      result = 3;
      break;
    }
    // Any IMU sample taken ends the step, valid or not; further passes serve records that came
    // without one.
    if (st->has_imu) {
      result = 2;
      break;
    }
  }
  // fetch obeys this flag in loose coupling. It takes over the block only when the first pass
  // found no work, and is cleared otherwise.
  if (p->tc_mode == 1 && p->im) p->im->pause = result == 1 ? m->block_ins : 0;
  return result;
}

int nvxlib_ins_process(void *h, void *peer) {
  auto *p = static_cast<nvxlib_ins_processor *>(h);
  if (!p) return -1;
  auto *q = static_cast<nvxlib_ins_processor *>(peer);
  int r = 1;
  for (int i = 0; i < 5; ++i) {
    if (!q) {
      r = nvxlib_ins_processor_prc(p, nullptr);
      if (r == 1) break;
    } else {
      // The results are combined bitwise, so 1 comes out only when both processors were idle; 1
      // with 2 gives 3 and the rounds go on. After five rounds, inputs may remain for the next
      // call.
      r = nvxlib_ins_processor_prc(p, q) | nvxlib_ins_processor_prc(q, p);
      if (r == 1) break;
    }
  }
  return r;
}

}  // extern "C"
