// The INS processor object, its operation table and its input operations.
#include "ins/processor/ins_processor.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/config/inscfg.h"
#include "ins/integrity/integrity.h"
#include "ins/record/ins_record.h"

namespace {

// Cap of the midinfo queue, used both to reserve it at creation and to decide when the oldest
// packet makes room for a new one.
constexpr int kMidQueue = 10;

nvxlib_ins_processor *cast(void *h) { return static_cast<nvxlib_ins_processor *>(h); }

// An exact compare is enough here: the processor is zero-filled at creation, so a time of exactly
// zero means the record was never filled in.
bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

// Packs two records into the shared scratch buffer and appends the packet to the FIFO. If the
// packer yields no bytes, nothing is queued and no older packet is lost.
void queue_midinfo(nvxlib_ins_processor *p, int type, const void *rec1, const void *rec2) {
  if (!p->midinfo || !p->midbuf) return;
  memset(p->midbuf, 0, NVX_MIDINFO_MAXSZ);
  if (nvxlib_pack_midinfo_time(rec1, type, rec2, nullptr, p->midbuf) <= 0) return;
  // The pop comes before the push so the size stays within 10: with ten packets waiting, the
  // eleventh pushes out the oldest.
  if (p->midinfo->size >= kMidQueue) ins_vector_pop_front(p->midinfo);
  ins_vector_push_back(p->midinfo, p->midbuf);
}

// Axis map of one triple: out[i] = sign(m[i]) * scale * in[|m[i]| - 1]; index 0 (or one that the
// configuration check would refuse) gives 0 and reads nothing.
void map_axes(const int32_t *m, double scale, const double *in, double *out) {
  for (int i = 0; i < 3; ++i) {
    const int a = m[i] < 0 ? -m[i] : m[i];
    // With m = {2, -1, 3} this gives out = {scale*in[1], -scale*in[0], scale*in[2]}. Since out[0]
    // is written before in[0] is read, in and out must be different arrays.
    out[i] = (a >= 1 && a <= 3) ? (m[i] < 0 ? -1.0 : 1.0) * scale * in[a - 1] : 0.0;
  }
}

// Replaces v by M*v. M is stored column by column, so row i takes elements i, i+3 and i+6; the
// product is built in r because each output needs all three old components of v.
void rotate(const double *M, double *v) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = M[i] * v[0] + M[i + 3] * v[1] + M[i + 6] * v[2];
  memcpy(v, r, sizeof r);
}

// The table slots take void pointers while the calibration functions take typed records, so these
// two wrappers do the cast. The caller must pass the record type that fits the slot.
int get_calib_op(void *h, void *out) { return nvxlib_ins_get_calib(h, static_cast<ins_calib_out *>(out)); }
int get_scalib_op(void *h, void *out) { return nvxlib_ins_get_scalib(h, static_cast<ins_scalib_out *>(out)); }

int set_inscfg_op(void *h, const inscfg *c) { return nvxlib_set_inscfg(h, c); }

// The entries are matched to the slots by position alone and must follow the member order of
// nvxlib_ins_ifx. Neighbours such as get_inssol and get_inssol_ex share a signature, so swapping
// them would still compile; the size assertion in the header checks the slot count only.
const nvxlib_ins_ifx kTable = {
    nvxlib_create_ins_processor,
    nvxlib_release_ins_processor,
    nvxlib_ins_add_imud,
    nvxlib_ins_add_navsol,
    nvxlib_ins_add_odod,
    nvxlib_ins_process,
    set_inscfg_op,
    nvxlib_get_inssol,
    nvxlib_get_inssol_ex,
    nvxlib_ins_input_ekfstate,
    nvxlib_ins_get_ekfstate,
    nvxlib_ins_set_rtkmsg,
    nvxlib_ins_set_im,
    nvxlib_ins_add_gnssstat,
    nvxlib_ins_getmidinfo,
    get_calib_op,
    get_scalib_op,
    nvxlib_ins_add_aux,
    nvxlib_ins_set_alignmemory,
    nvxlib_ins_get_alignmemory,
};

}  // namespace

extern "C" {

const nvxlib_ins_ifx *nvxlib_get_ins_ifx(void) {
  return &kTable;
}

// Builds the parts first and tests them together at the end, so a failure at any point goes
// through the one release path. The caller owns the result and gives it back through release.
void *nvxlib_create_ins_processor(void) {
  nvxlib_ins_record_open(nullptr, 0, 0);
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] nvxlib_create_ins_processor\r\n",
                     "nvxlib_create_ins_processor");
  auto *p = static_cast<nvxlib_ins_processor *>(ins_malloc(sizeof(nvxlib_ins_processor)));
  if (!p) return nullptr;
  // The zero fill is what lets release run on a half-built object: parts not yet made are null and
  // are skipped there.
  memset(p, 0, sizeof *p);
  p->state = static_cast<ins_prc_state *>(ins_malloc(sizeof(ins_prc_state)));
  if (p->state) memset(p->state, 0, sizeof *p->state);
  p->tsync = nvxlib_ekf_state_create(0, 0);
  p->tsync_window = ins_vector_create(sizeof(nvxlib_ekf_state));
  p->imu_window = ins_vector_create(sizeof(ins_imud));
  if (p->imu_window) ins_vector_reserve(p->imu_window, 100);
  p->midinfo = ins_vector_create(NVX_MIDINFO_MAXSZ);
  if (p->midinfo) ins_vector_reserve(p->midinfo, kMidQueue);
  p->midbuf = static_cast<uint8_t *>(ins_malloc(NVX_MIDINFO_MAXSZ));
  p->kf = nvxlib_create_inskf();
  // These parts are built on the filter's own mechanization and configuration, so the filter has
  // to exist first, and the alignment also needs the kinematic state made just before it. If the
  // filter is missing they stay null and the check below refuses the processor.
  if (p->kf) {
    p->ks = nvxlib_create_ins_kinestate(p->kf->mech, p->kf->cfg);
    p->align = nvxlib_create_insalign(p->kf->cfg, p->ks);
    p->check = nvxlib_create_ins_datacheck(p->kf->cfg);
  }
  p->monitor = nvxlib_create_ins_monitor(p);
  p->cache = nvxlib_create_ins_datacache(16, 100);
  if (p->kf) p->fast = nvxlib_create_ins_prcfast(p->kf->mech);
  p->calib = nvxlib_ins_calib_create(p);
  p->posrobust = nvxlib_ins_posrobust_create(p);
  if (p->kf) p->scalib = nvxlib_ins_scalib_create(p->kf->cfg);
  // A processor missing a part would fail later on every input: give none.
  if (!p->state || !p->tsync || !p->tsync_window || !p->imu_window || !p->midinfo || !p->midbuf || !p->kf ||
      !p->ks || !p->align || !p->check || !p->monitor || !p->cache || !p->fast || !p->calib || !p->posrobust ||
      !p->scalib) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to allocate memory!\r\n",
                       "nvxlib_create_ins_processor");
    nvxlib_release_ins_processor(p);
    return nullptr;
  }
  return p;
}

// Also serves as the cleanup of a failed creation, hence the null tests. The integrity monitor and
// the rtkmsg cell are borrowed and are left to their owners.
int nvxlib_release_ins_processor(void *h) {
  nvxlib_ins_processor *p = cast(h);
  if (!p) return -1;
  if (p->popped) nvxlib_ekf_state_release(p->popped);
  if (p->exported) nvxlib_ekf_state_release(p->exported);
  if (p->tsync) nvxlib_ekf_state_release(p->tsync);
  if (p->rq) nvxlib_rq_ekf_state_release(p->rq);
  if (p->imu_window) ins_vector_release(p->imu_window);
  if (p->tsync_window) ins_vector_release(p->tsync_window);
  if (p->midinfo) ins_vector_release(p->midinfo);
  ins_free(p->midbuf);
  if (p->align) nvxlib_release_insalign(p->align);
  if (p->kf) nvxlib_release_inskf(p->kf);
  if (p->ks) nvxlib_release_ins_kinestate(p->ks);
  if (p->check) nvxlib_release_ins_datacheck(p->check);
  if (p->monitor) nvxlib_release_ins_monitor(p->monitor);
  if (p->cache) nvxlib_release_ins_datacache(p->cache);
  if (p->fast) nvxlib_release_ins_prcfast(p->fast);
  if (p->calib) nvxlib_ins_calib_release(p->calib);
  if (p->posrobust) nvxlib_ins_posrobust_release(p->posrobust);
  if (p->scalib) nvxlib_ins_scalib_release(p->scalib);
  // The learning vector hangs off the step state, so it must go before the state itself is freed.
  if (p->state && p->state->odo_learn) ins_vector_release(p->state->odo_learn);
  ins_free(p->state);
  ins_free(p);
  nvxlib_ins_record_close();
  return 0;
}

// Returns the engine to its unaligned start while the configuration stays in place. It also wipes
// the alignment memory, so a memory handed in earlier has to be set again afterwards.
int nvxlib_ins_processor_reboot(nvxlib_ins_processor *p) {
  if (!p) return -1;
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] ins processor reboot\r\n",
                     "nvxlib_ins_processor_reboot");
  nvxlib_insalign_reset(p->align);
  if (p->state) {
    p->state->yaw_hold = 0;
    p->state->pos_hold = 0;
    p->state->odo_sf_flag = 0;
    p->state->nhc_fail = 0;
    p->state->has_aux = 0;
  }
  // A GNSS block held by the last auxiliary record does not outlive the reboot.
  memset(&p->aux, 0, sizeof p->aux);
  memset(&p->memory, 0, sizeof p->memory);
  // The replacement is made before the old object is released, so p->calib stays non-null even
  // when the allocation fails; in that case the old calibration is kept.
  ins_calib *fresh = nvxlib_ins_calib_create(p);
  if (fresh) {
    nvxlib_ins_calib_release(p->calib);
    p->calib = fresh;
  }
  nvxlib_insecef_reset(p->kf->mech);
  nvxlib_ins_prcfast_reset(p->fast);
  nvxlib_ins_monitor_reset(p->monitor);
  nvxlib_ins_scalib_reset(p->scalib);
  return 0;
}

// Turns a raw sample into body axes and SI units, then records, checks and queues it. Unlike the
// other inputs, an accepted sample is also run through the fast path at once, without waiting for
// the main step.
int nvxlib_ins_add_imud(void *h, const ins_imud *in) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !in) return -10;
  ins_imud s = *in;
  const inscfg *c = p->kf->cfg;
  // Maps axes and converts units in one go: accelerations from g to m/s^2 (1 g becomes 9.80665)
  // and rates from degrees to radians (180 becomes about 3.14159). It reads from the caller's
  // record and writes to the copy, which keeps source and target apart.
  map_axes(c->acc_shift, 9.80665, in->acc, s.acc);
  map_axes(c->gyo_shift, 0.0174532925199433, in->gyro, s.gyro);
  double M[9];
  ins_rpy2cbn(c->install_imu, M);
  rotate(M, s.acc);
  rotate(M, s.gyro);
  // Recording precedes the check, so samples that are then rejected still appear in the record.
  nvxlib_ins_record_imud(&s);
  nvxlib_ins_datacheck(p->check, INS_DATA_IMUD, &s);
  if (s.valid == 0) return -12;
  nvxlib_ins_datacache_push(p->cache, INS_DATA_IMUD, sizeof s, &s);
  nvxlib_ins_prcfast_prc(p->fast, &s);
  return 0;
}

int nvxlib_ins_add_navsol(void *h, const navsol *in) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !in) return -10;
  // The packet carries the solution as received, before the check, so a rejected solution is
  // queued as midinfo too.
  queue_midinfo(p, 80, &p->fast->imu, in);
  navsol s = *in;
  nvxlib_ins_record_navsol(&s);
  // Until a solution of validity 2 has been stored its time is zero, and null is passed in its
  // place.
  nvxlib_ins_record_gpsplot(&s, is_zero(p->sol_kind2.time) ? nullptr : &p->sol_kind2, p->kf->cfg);
  nvxlib_ins_datacheck(p->check, INS_DATA_NAVSOL, &s);
  if (s.stat == 0) return -12;
  // Reached only by accepted solutions, so a rejected one leaves the monitor's age as it was.
  p->monitor->age = s.age;
  nvxlib_ins_datacache_push(p->cache, INS_DATA_NAVSOL, sizeof s, &s);
  return 0;
}

int nvxlib_ins_add_odod(void *h, const ins_odod *in) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !in) return -1;
  ins_odod s = *in;
  nvxlib_ins_record_odod(&s);
  nvxlib_ins_datacheck(p->check, INS_DATA_ODOD, &s);
  if (s.valid == 0) return -12;
  nvxlib_ins_datacache_push(p->cache, INS_DATA_ODOD, sizeof s, &s);
  return 0;
}

// Auxiliary records go straight to the cache with neither recording nor a data check, so -12 does
// not occur here.
int nvxlib_ins_add_aux(void *h, const ins_aux *in) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !in) return -1;
  nvxlib_ins_datacache_push(p->cache, INS_DATA_AUX, sizeof *in, in);
  return 0;
}

// Checks and converts a private copy, so a refused configuration leaves the running one untouched.
// An accepted one ends in a reboot, which discards the alignment and the alignment memory.
int nvxlib_set_inscfg(void *h, const inscfg *cfg) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !cfg) return -1;
  auto *work = static_cast<inscfg *>(ins_malloc(sizeof(inscfg)));
  if (!work) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to allocate memory!\r\n",
                       "nvxlib_set_inscfg");
    return -1;
  }
  memcpy(work, cfg, sizeof *work);
  if (nvxlib_inscfg_check(work) < 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR,
                       "ERROR[%s] failed to pass inscfg check and set ins configure!\r\n", "nvxlib_set_inscfg");
    ins_free(work);
    return -1;
  }
  // Must run before the new configuration is copied in, while p->kf->cfg still holds the old
  // directory to compare with.
  if (strncmp(work->dir_output, p->kf->cfg->dir_output, sizeof work->dir_output) != 0) {
    nvxlib_ins_record_close();
    nvxlib_ins_record_open(cfg->dir_output[0] ? cfg->dir_output : nullptr, cfg->log_level[1], 0);
  }
  // Overwrites the mode given to nvxlib_ins_set_im, so a caller that wants another mode has to
  // call that function after this one.
  p->tc_mode = 1;
  nvxlib_ins_record_inscfg(work);
  nvxlib_inscfg_convert(work, 0);
  // The copy goes into the existing object because the other parts were created with this same
  // pointer. cfg holds the checked and converted values, cfg_raw the caller's values as given.
  memcpy(p->kf->cfg, work, sizeof *work);
  memcpy(p->kf->cfg_raw, cfg, sizeof *cfg);
  ins_free(work);
  const inscfg *c = p->kf->cfg;
  for (int ch = 0; ch < 3; ++ch) {
    // Level 0 leaves the logger as it is, a negative level sets 0, and a positive one is passed
    // on: -1 becomes 0, 3 stays 3.
    if (c->log_level[0] != 0) nvxlib_log_set_level_stdout(ch, static_cast<uint8_t>(c->log_level[0] > 0 ? c->log_level[0] : 0));
    if (c->log_level[1] != 0) nvxlib_log_set_level_file(ch, static_cast<uint8_t>(c->log_level[1] > 0 ? c->log_level[1] : 0));
  }
  nvxlib_ins_processor_reboot(p);
  // Has to follow the reboot, which replaces the calibration object; a flag set earlier would be
  // lost with the old one.
  p->calib->enabled = c->ins_mode == 1;
  return 0;
}

// Returns 0 only when the state really entered the queue, and 1 when the data check, the
// allocation or a full queue kept it out.
int nvxlib_ins_input_ekfstate(void *h, const nvxlib_ekf_state *s) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !s) return -10;
  if (nvxlib_ins_datacheck_const(p->check, 3, s) != 0) return 1;
  if (!p->rq) p->rq = nvxlib_rq_ekf_state_create(3, NVX_EKF_MAXNX, NVX_EKF_MAXIND);
  if (!p->rq) return 1;
  // Three states already waiting: this one is refused, and said so. Taking it silently (0)
  // would report a dropped state as queued; nor is an input packet packed for a state that
  // never entered the queue.
  if (nvxlib_rq_ekf_state_isfull(p->rq)) return 1;
  nvxlib_rq_ekf_state_push(p->rq, s);
  queue_midinfo(p, 82, &p->fast->imu, s);
  return 0;
}

// Hands out the exported state if it is valid and lies within 5 ms of ref, or without a time test
// if ref is null. The returned object still belongs to the processor and must not be released by
// the caller.
nvxlib_ekf_state *nvxlib_ins_get_ekfstate(void *h, const nvxlib_ekf_state *ref) {
  nvxlib_ins_processor *p = cast(h);
  if (!p) return nullptr;
  queue_midinfo(p, 83, &p->fast->imu, ref);
  nvxlib_ekf_state *e = p->exported;
  if (!e) return nullptr;
  if (!ref) return e->valid ? e : nullptr;
  p->monitor->asked_time = ref->time;
  // Positive when the request is later than the exported state. For an export at 100.000 s, a
  // request at 100.004 s matches, while one at 100.010 s gets null.
  const double dt = timediff(ref->time, e->time);
  if (fabs(dt) <= 0.005 && e->valid) return e;
  if (p->monitor->tc_flag && fabs(dt) > 0.005) {
    int w1 = 0, w2 = 0;
    const double t1 = nvxlib_time2gpst(e->time, &w1), t2 = nvxlib_time2gpst(ref->time, &w2);
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] failed to get state, ins: %.3f, gnss: %.3f\r\n",
                       "nvxlib_ins_get_ekfstate", t1, t2);
  }
  // Lifts the block when the export lags behind the request or is invalid. A request older than a
  // valid export leaves the block in place.
  if ((dt > 0.005 || !e->valid) && p->monitor->block_ins == 1) p->monitor->block_ins = 0;
  return nullptr;
}

// Keeps only the pointer, so the cell must outlive its use here; null detaches it.
int nvxlib_ins_set_rtkmsg(void *h, nvxlib_rtkmsg *cell) {
  nvxlib_ins_processor *p = cast(h);
  if (!p) return -10;
  p->rtkmsg = cell;
  return 0;
}

int nvxlib_ins_set_im(void *h, struct integrity_monitor *im, int mode) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !im) return -1;
  p->im = im;
  p->tc_mode = mode;
  return 0;
}

// The statistics (a host-facing solution, `solinfo`) go unchanged to the scene classifier of
// the attached integrity monitor; without one nothing happens.
int nvxlib_ins_add_gnssstat(void *h, const void *stat) {
  nvxlib_ins_processor *p = cast(h);
  if (!p) return -10;
  if (p->im && stat) nvxlib_im_sc_gnss_func(p->im, static_cast<const solinfo *>(stat));
  return 0;
}

// Drains the queue oldest first into buff and returns the bytes written. Packets are removed as
// they are read, so a second call returns 0 until new input has queued more.
int nvxlib_ins_getmidinfo(void *h, uint8_t *buff, int len) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !buff || len <= 0) return 0;
  int total = 0;
  while (p->midinfo->size > 0) {
    // head is an element index into the vector's storage, so it is scaled by the element size to
    // reach the oldest packet.
    const uint8_t *pkt = p->midinfo->data + static_cast<size_t>(p->midinfo->head) * p->midinfo->elem_size;
    total += nvxlib_midinfo_to_buff(pkt, buff + total, len - total);
    ins_vector_pop_front(p->midinfo);
  }
  return total;
}

int nvxlib_ins_set_alignmemory(void *h, const ins_alignmemory *mem) {
  nvxlib_ins_processor *p = cast(h);
  if (!p || !mem) return -10;
  p->memory = *mem;
  // The caller's time stamp is replaced by that of the current IMU sample, and the mechanization
  // gets the same time so that both agree.
  p->memory.time = p->imu.time;
  p->kf->mech->time = p->imu.time;
  return 0;
}

}  // extern "C"
