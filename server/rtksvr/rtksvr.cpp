// RTK server set-up and shutdown: the stored pipe paths, rover format and host settings, the
// built-in option and INS configuration records, building the server (engine objects, codec
// objects, streams, workers) and releasing it in a fixed order once every worker has ended and
// the caller of RunRTK has left.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "base/platform/version.h"
#include "base/records/dd_groups.hpp"
#include "base/records/option_roles.hpp"
#include "codec/common/time.h"
#include "control/processors/processors.h"
#include "control/rtktc/rtktc_record.hpp"
#include "ins/config/nvxcfg.h"
#include "server/cyclebuffer/cyclebuffer.h"
#include "server/cyclebuffer/cyclebuffer.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"

extern "C" {
ResultRecord glb_quorin_result;
volatile int glb_qourin_writing_sol;
}

namespace orbilink::rtksvr {

using orbilink::server::cyclebuffer_close;
using orbilink::server::cyclebuffer_open;

// These outlive a server, so RunRTK puts them back to 0 and 1 before it builds the next one;
// values of the previous run would carry over otherwise.
std::atomic<int> g_eph_seen{0};
std::atomic<int> g_kyvo_version{1};
Counters g_counters;

namespace {
std::mutex g_last_lock;
nvxlib_time g_last_result{};
}  // namespace

nvxlib_time last_result() {
  std::lock_guard<std::mutex> g(g_last_lock);
  return g_last_result;
}
void set_last_result(nvxlib_time t) {
  std::lock_guard<std::mutex> g(g_last_lock);
  g_last_result = t;
}

namespace {

// Indexes of g_paths, in the argument order of nvxlib_setfifo. They are not stream indexes: the
// result path is 3 here but belongs to stream 4 in make_config.
enum Path { kRover = 0, kBase = 1, kImuPath = 2, kResult = 3 };

std::mutex g_paths_lock;
char g_paths[4][RTKSVR_PATH_LEN];
// Read once per RunRTK, so a change takes effect at the next start.
std::atomic<int> g_rover_format{0};

std::mutex g_settings_lock;
GNSSVarSettings g_settings{};

// Life of the one server: the state, the caller of RunRTK inside its poll, and the pointers.
enum State { kNone = 0, kBuilding = 1, kRunning = 2, kStopping = 3 };
// Guards the state, the in-run flag and the two pointers below. RunRTK holds it through the whole
// build and EndRTK while it joins the workers, so other calls that take it block meanwhile. Only
// the wait on g_left lets it go during a stop, and callers then find kStopping.
pthread_mutex_t g_life = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_left = PTHREAD_COND_INITIALIZER;
int g_state = kNone;
// True from a successful build until RunRTK has left its poll loop. The loop reads the run flags
// inside the context, so EndRTK must not free the context before this is false.
bool g_in_run = false;
Context *g_ctx = nullptr;
StreamConfig *g_cfg = nullptr;

// Separate from g_life, which stays held through a start or stop, so decoding a result waits only
// while the decoder itself is made, used or freed. Where both are held, g_life is taken first.
std::mutex g_decoder_lock;
mqcodec_object *g_result_decoder = nullptr;

const nvxlib_rtktc_ifx *g_rtktc_override = nullptr;

nvxlib_allocator *heap() { return nvxlib_get_allocator(); }
// Zeroed memory is part of the clean-up scheme: in a partly built record the pointers not yet made
// are null and the flags false, which is what release_context and free_satlist test.
void *zalloc(uint64_t size) { return heap()->calloc(1, size); }
void release(void *p) {
  if (p != nullptr) heap()->free(p);
}

GNSSVarSettings builtin_settings() {
  GNSSVarSettings s{};
  s.HorizontalSTD = 0.03f;
  s.VerticalSTD = 0.05f;
  return s;
}

}  // namespace

// Clears the record first, so an option not named here is zero. The rover format changes one value
// only, maxtdiff.
void fill_options(nvxlib_rtktc_opt *o, int rover_format) {
  memset(o, 0, sizeof *o);
  o->ctrlmode = 4;
  o->navsys = 45;
  o->nfreq_gps = 3, o->nfreq_bds = 3, o->nfreq_glo = 2, o->nfreq_gal = 3;
  o->sigmask_gps = 7, o->sigmask_bds = 7, o->sigmask_glo = 3, o->sigmask_gal = 7;
  o->mode = 2;
  // Format 1 is the RTCM 3 rover of make_config and gets 120.0; every other format gets 20.0.
  o->maxtdiff = rover_format == 1 ? 120.0 : 20.0;
  o->elmask = 8.0;
  o->nfreq = 5;
  o->armode = 1;
  o->armode_glo = 1, o->armode_bds = 1;
  o->maxoutage = 5;
  o->fixcntmin = 10, o->ionomode = 4;
  o->tropmode = 1;
  o->filteriter = 1;
  for (double &v : o->errratio) v = 100.0;
  // Each local array sets how many doubles are copied, so the option's array must hold at least as
  // many.
  const double errmodel[5] = {100.0, 0.01, 0.01, 0.0, 1.0};
  memcpy(o->errmodel, errmodel, sizeof errmodel);
  const double initstd[3] = {30.0, 0.03, 0.3};
  memcpy(o->initstd, initstd, sizeof initstd);
  const double procnoise[5] = {0.0001, 0.001, 0.0001, 0.1, 0.01};
  memcpy(o->procnoise, procnoise, sizeof procnoise);
  o->clkstab = 5e-12;
  const double arthres[4] = {3.0, 0.999, 0.2, 0.0};
  memcpy(o->arthres, arthres, sizeof arthres);
  o->elmask_ar = 8.0;
  o->slipthres = 0.05, o->maxinnov = 30.0, o->gdopmax = 30.0;
  o->maxsat = 65;
  o->opt51 = 1, o->opt53 = 1;
  o->maxage2 = 1800.0;
  o->opt59 = 1;
  o->opt60 = 1.0f, o->opt61 = 2.5f;
  o->maxfixdelay = 0.09999f, o->opt64 = 0.01999f;
  o->opt65 = 8640000, o->opt66 = 180, o->opt67 = 8640000;
  orbilink::use_orbit_polynomials(*o) = 1;
  orbilink::rover_doppler_velocity(*o) = 1;
  o->opt75 = 1, o->opt77 = 1;
  o->trop_temp = 20.0f, o->trop_pres = 1013.0f;
  o->trop_humi = 0.5f;
  o->opt83 = 3.0;
  o->opt84 = 1;
  // The same two limits as in builtin_settings, so the options and the host settings agree when a
  // server starts; change them together.
  o->hstdmax = 0.03f, o->vstdmax = 0.05f;
  o->fixaccmode = 1;
  o->resultver = 1;
  o->broadflag = 0;
  o->gtiflag = 0;
}

namespace {

// The type of the first argument picks the overload, so whole-number literals work for float and
// int32_t triples alike.
void set3(float *v, float a, float b, float c) { v[0] = a, v[1] = b, v[2] = c; }
void set3(int32_t *v, int32_t a, int32_t b, int32_t c) { v[0] = a, v[1] = b, v[2] = c; }

void fill_inscfg(inscfg *c) {
  memset(c, 0, sizeof *c);
  c->cfg_type = 1;
  c->carrier = 1;
  // These match gnssRate 5 and imuRate 100 in build, which go to the INS text-line decoder.
  // Nothing links the two places, so a change here needs the same change there.
  c->navsol_gnss_freq = 5;
  c->imu_freq = 100;
  set3(c->est_lever_imu2gnss, 1, 1, 1);
  set3(c->est_gyo_bias, 1, 1, 1);
  set3(c->est_acc_bias, 1, 1, 1);
  c->method_nhc_std[0] = c->method_nhc_std[1] = 0.3f;
  c->method_nhc_freq = 10;
  c->method_nhc_sage_len = 30;
  c->method_nhc_sage_minstd[0] = 0.03f, c->method_nhc_sage_minstd[1] = 0.05f;
  c->method_nhc_sage_limitstd[0] = c->method_nhc_sage_limitstd[1] = 1.0f;
  c->method_zau = 1;
  c->method_zau_std = 2.0f;
  c->method_zau_freq = 10;
  c->method_zaru_freq = 10;
  set3(c->method_zaru_std, 1.0f, 1.0f, 0.3f);
  c->method_zvu = 1;
  c->method_zvu_freq = 10;
  c->method_zvu_std = 0.01f;
  c->method_fbt = 1;
  c->method_align_velyaw_min = 0.5f;
  c->method_align_velaid = 1;
  set3(c->lever_imu2gnss_std, 0.02f, 0.02f, 0.02f);
  set3(c->lever_imu2car_std, 0.02f, 0.02f, 0.02f);
  set3(c->install_imu2car_std, 0.2f, 0.5f, 0.5f);
  set3(c->gyo_shift, -1, 2, -3);
  set3(c->acc_shift, -1, 2, -3);
  for (int i = 0; i < 3; ++i) {
    c->gyo_repeat[i] = 0.05f;
    c->acc_repeat[i] = 5.0f;
    c->gyo_stability[i] = 3.5f;
    c->acc_stability[i] = 100.0f;
    c->gyo_cortime[i] = 100.0f;
    c->acc_cortime[i] = 100.0f;
    c->prw[i] = 0.01f;
    c->gyo_arw[i] = 1.5f;
    c->acc_vrw[i] = 200.0f;
    c->gyo_sf_std[i] = 0.1f;
    c->acc_sf_std[i] = 0.3f;
  }
}

// Create counts: one SPP, RTD and TDF processor, two float filters with their fixes, one fast
// processor. The two sizing values give the filters room for two frequencies of four systems.
rtk_create_opt create_counts() {
  rtk_create_opt c{};
  c.nspp = 1, c.nrtd = 1, c.ntdf = 1, c.nfilter = 2, c.nfast = 1;
  c.nsys = 4, c.nfreq = 2;
  return c;
}

// Gives every stream a path buffer with no type and no format, then fills in the first five:
// rover, base, IMU, solution text (unused, STR_NONE) and result. The others stay unused. The
// caller owns the record and frees it with free_config.
StreamConfig *make_config(int rover_format) {
  auto *cfg = static_cast<StreamConfig *>(zalloc(sizeof(StreamConfig)));
  if (cfg == nullptr) return nullptr;
  for (int i = 0; i < kStreams; ++i) {
    cfg->path[i] = static_cast<char *>(zalloc(RTKSVR_PATH_LEN));
    if (cfg->path[i] == nullptr) {
      // Only the paths before i exist here: a failure at i = 2 frees paths 0 and 1, then the
      // record.
      for (int j = 0; j < i; ++j) release(cfg->path[j]);
      release(cfg);
      return nullptr;
    }
    cfg->type[i] = STR_NONE;
    cfg->format[i] = kFormatNone;
  }
  std::lock_guard<std::mutex> g(g_paths_lock);
  const int types[5] = {STR_PIPE_READ, STR_PIPE_READ, STR_PIPE_READ, STR_NONE, STR_PIPE_WRITE};
  // Any rover format other than 1 reads the rover pipe as MQCODEC_FMT_KYVO; base corrections are
  // RTCM 3 in both cases.
  const int formats[5] = {rover_format == 1 ? MQCODEC_FMT_RTCM3 : MQCODEC_FMT_KYVO, MQCODEC_FMT_RTCM3,
                          kFormatInsLines, kFormatNone, MQCODEC_FMT_KYVO};
  const char *paths[5] = {g_paths[kRover], g_paths[kBase], g_paths[kImuPath], "", g_paths[kResult]};
  for (int i = 0; i < 5; ++i) {
    cfg->type[i] = types[i];
    cfg->format[i] = formats[i];
    snprintf(cfg->path[i], RTKSVR_PATH_LEN, "%s", paths[i]);
  }
  return cfg;
}

void free_config(StreamConfig *cfg) {
  if (cfg == nullptr) return;
  for (char *p : cfg->path) release(p);
  release(cfg);
}

// Serves both the RTCM 3 and the KYVO streams, which differ in subtype only. The object belongs to
// the RTCM allocator and has to go back to it.
mqcodec_object *new_rtcm_object(int subtype) {
  mqcodec_object_param p{};
  p.maxsat = 128;
  p.subtype = subtype;
  p.nstate = 1;
  return mqcodec_get_rtcm_allocator()->new_(&p);
}

void set_codec_time(mqcodec_object *obj, nvxlib_time t) {
  mqcodec_time ct = strtime2mqcodectime(t);
  obj->ops.setopt(obj, MQCODEC_OPT_TIME, &ct, nullptr, nullptr);
}

// One codec object per stream by its format (the INS text-line decoder for format 100).
bool make_codecs(Context *ctx, const StreamConfig *cfg, nvxlib_time seed) {
  for (int i = 0; i < kStreams; ++i) {
    const int f = cfg->format[i];
    // Stored before the object is made, because release_context chooses the allocator to free it
    // with from this format. On a failure the objects made so far stay in the context and are
    // freed there.
    ctx->format[i] = f;
    if (f == kFormatNone) continue;
    if (f == kFormatInsLines) {
      nvxlib_allocator *a = heap();
      ctx->insDecoder = nvxlib_create_decode_ins(static_cast<uint32_t>(ctx->insDecoderType), a->malloc, a->free);
      if (ctx->insDecoder == nullptr) return false;
      // The rates and the decoder type come from the context, so build sets them before it calls
      // make_codecs.
      ctx->insDecoder->mark_rate1 = ctx->gnssRate;
      ctx->insDecoder->mark_rate2 = ctx->epochRate;
      ctx->insDecoder->avg_rate = ctx->imuRate;
      continue;
    }
    mqcodec_object *obj = nullptr;
    if (f == MQCODEC_FMT_RTCM3 || f == MQCODEC_FMT_KYVO) {
      obj = new_rtcm_object(f == MQCODEC_FMT_RTCM3 ? 'U' : 'j');
      // RTCM 3 observation messages carry a time within the week or day, not a full date, so the
      // object starts from a time near the present.
      if (obj != nullptr) set_codec_time(obj, seed);
    } else {
      mqcodec_object_param p{};
      p.maxsat = 128;
      p.nstate = 1;
      p.subtype = f == 20 ? '<' : f == 21 ? 'X' : f == 25 ? 1 : -1;
      obj = mqcodec_get_raw_allocator()->new_(&p);
    }
    if (obj == nullptr) return false;
    int32_t index = i;
    obj->ops.setopt(obj, MQCODEC_OPT_STREAM_INDEX, &index, nullptr, nullptr);
    ctx->codec[i] = obj;
  }
  return true;
}

// Null when the list or its satellite array cannot be allocated, but a partly filled list when a
// signal array cannot. The caller therefore checks satlist_complete as well as the pointer. nsat
// is set last and stays 0 in a partial list.
nvxlib_gnss_obs *make_satlist() {
  auto *l = static_cast<nvxlib_gnss_obs *>(zalloc(sizeof(nvxlib_gnss_obs)));
  if (l == nullptr) return nullptr;
  l->sat = static_cast<gnss_obs_per_sat *>(zalloc(sizeof(gnss_obs_per_sat) * kSatListMax));
  if (l->sat == nullptr) {
    release(l);
    return nullptr;
  }
  for (int i = 0; i < kSatListMax; ++i) {
    l->sat[i].nsig = kSatListSignals;
    l->sat[i].sig = static_cast<gnss_obs_per_sig *>(zalloc(sizeof(gnss_obs_per_sig) * kSatListSignals));
    if (l->sat[i].sig == nullptr) return l;  // freed by the caller through free_satlist
  }
  l->nsat = kSatListMax;
  return l;
}

void free_satlist(nvxlib_gnss_obs *l) {
  if (l == nullptr) return;
  // Runs to kSatListMax and not to nsat, which is still 0 in a partly made list; signal pointers
  // never filled are null, and release skips them.
  if (l->sat != nullptr)
    for (int i = 0; i < kSatListMax; ++i) release(l->sat[i].sig);
  release(l->sat);
  release(l);
}

bool satlist_complete(const nvxlib_gnss_obs *l) {
  if (l == nullptr || l->sat == nullptr) return false;
  for (int i = 0; i < kSatListMax; ++i)
    if (l->sat[i].sig == nullptr) return false;
  return true;
}

// Joins every worker that was started (the run flags are already 0).
void join_workers(ServerCore *svr) {
  // Each join blocks until that worker returns, so the run flags have to be down before this is
  // called.
  const Thread order[4] = {kGnss, kTimer, kOrbit, kImu};
  for (Thread t : order)
    if (svr->started[t]) {
      pthread_join(svr->thread[t], nullptr);
      // EndRTK joins the workers and release_context then comes here again. Clearing the flag
      // keeps a thread from being joined twice, which pthreads leaves undefined.
      svr->started[t] = false;
    }
}

// Stops the server's I/O: closes the eight streams and frees the three input buffers.
void nvxlib_rtksvr_stop(Context *ctx) {
  ServerCore *svr = ctx->svr;
  if (svr == nullptr) return;
  // streams_made is set once strinit has run on all the streams, so a context whose build failed
  // earlier does not close uninitialised ones.
  if (svr->streams_made)
    for (stream &s : svr->streams) strclose(&s);
  for (uint8_t *&b : svr->buff) release(b), b = nullptr;
}

// Destroys the mutexes of the server core: the eight streams' and the server's own.
void rtksvr_release(ServerCore *svr) {
  // Follows nvxlib_rtksvr_stop in release_context, so the streams are closed before their locks
  // are destroyed.
  if (svr->streams_made)
    for (stream &s : svr->streams) pthread_mutex_destroy(&s.lock);
  svr->streams_made = false;
  release_server_lock(svr);
}

// The two rings' records live as long as the process: a producer may hold a ring pointer past a
// stop, and then finds an invalid ring rather than freed memory.
CycleBuffer g_ring_records[2];

bool open_rings() {
  CycleBuffer **globals[2] = {&glb_quorin_cycleBuffer_rove, &glb_quorin_cycleBuffer_base};
  for (int i = 0; i < 2; ++i) {
    // A ring is published only after it has been opened, and the release store lets a producer
    // that loads the pointer with acquire order see the opened record. If the second ring fails,
    // the first is already published; build's clean-up takes it back through make_rings_inert.
    if (!cyclebuffer_open(&g_ring_records[i], kRingSize)) return false;
    __atomic_store_n(globals[i], &g_ring_records[i], __ATOMIC_RELEASE);
  }
  return true;
}

// Makes the two rings inert and frees their storage: new producers find no ring, and one inside
// a write (or waiting for room) sees an invalid ring at its next step and returns; the storage
// goes once no operation is inside a ring.
void make_rings_inert() {
  CycleBuffer **globals[2] = {&glb_quorin_cycleBuffer_rove, &glb_quorin_cycleBuffer_base};
  // The exchange hands each pointer to one caller only. EndRTK calls this before joining and
  // release_context calls it again; the second call finds null and closes nothing.
  for (int i = 0; i < 2; ++i)
    if (CycleBuffer *b = __atomic_exchange_n(globals[i], nullptr, __ATOMIC_ACQ_REL)) cyclebuffer_close(b);
}

// Releases everything of a context whose workers have all ended, in the fixed order.
void release_context(Context *ctx, StreamConfig *cfg) {
  // Copes with a partly built context, since each part is tested or was zeroed at allocation. A
  // failed build passes a null cfg because RunRTK still owns the configuration then.
  if (ctx == nullptr) return;
  make_rings_inert();
  if (ServerCore *svr = ctx->svr) {
    // After a failed start some workers may have been started. They have to end before the
    // streams, buffers, codecs and engine objects they were given are freed.
    join_workers(svr);
    nvxlib_rtksvr_stop(ctx);
    rtksvr_release(svr);
  }
  free_satlist(ctx->satList);
  join_release(&ctx->baseJoin);
  for (int i = 0; i < kStreams; ++i) {
    if (ctx->codec[i] == nullptr) continue;
    // Must match the choice in make_codecs: these two formats came from the RTCM allocator, the
    // others from the raw one.
    if (ctx->format[i] == MQCODEC_FMT_RTCM3 || ctx->format[i] == MQCODEC_FMT_KYVO)
      mqcodec_get_rtcm_allocator()->free(ctx->codec[i]);
    else
      mqcodec_get_raw_allocator()->free(ctx->codec[i]);
  }
  if (ctx->insDecoder != nullptr) nvxlib_release_decode_ins(ctx->insDecoder);
  if (ctx->ins != nullptr) ctx->ins_ifx->release(ctx->ins);
  // The controller was created with a pointer to the orbit object, so it is released before that
  // object.
  if (ctx->rtktc != nullptr) ctx->rtktc_ifx->release(ctx->rtktc);
  if (ctx->orbit != nullptr) ctx->orbit_ifx->release(ctx->orbit);
  nvxlib_free_solinfo(&ctx->received);
  if (ctx->outlock_made) pthread_mutex_destroy(&ctx->outlock);
  release(ctx->svr);
  release(ctx);
  free_config(cfg);
}

// The solution header line of the text and result streams.
int header_line(char *buff, int size) {
  // The thirteen columns take 108 characters, the twelve separators 12 and the newline 1, 121 in
  // all. The prefix adds 13 (the percent sign, two spaces, GPST padded to 9, one space), which
  // makes 134 bytes. That fits both buffers, so the count snprintf returns is the number of bytes
  // really there; a longer header needs this checked again.
  char cols[1024];
  snprintf(cols, sizeof cols, "%14s%s%14s%s%14s%s%3s%s%3s%s%8s%s%8s%s%8s%s%8s%s%8s%s%8s%s%6s%s%6s\n",
           "x-ecef(m)", " ", "y-ecef(m)", " ", "z-ecef(m)", " ", "Q", " ", "ns", " ", "sdx(m)", " ",
           "sdy(m)", " ", "sdz(m)", " ", "sdxy(m)", " ", "sdyz(m)", " ", "sdzx(m)", " ", "age(s)", " ",
           "ratio");
  return snprintf(buff, static_cast<size_t>(size), "%s  %-*s%s%s", "%", 9, "GPST", " ", cols);
}

// The code and log line of a stream that could not be opened: each pipe has the code InitRTK
// gives when it cannot make that pipe.
int stream_failed(int index, const stream &s) {
  static const char *const kRoles[kStreams] = {"rover pipe", "base pipe", "IMU pipe", "solution text",
                                               "result pipe", "stream 5", "stream 6", "stream 7"};
  // Sized for the longest path and message plus 128 characters for the fixed words.
  char line[STR_PATH_LEN + STR_MSG_LEN + 128];
  snprintf(line, sizeof line, "ERROR[%s] %s %s cannot be opened: %s\r\n", "nvxlib_rtksvr_start", kRoles[index],
           s.path, s.msg[0] != '\0' ? s.msg : "no device");
  nvxlib_log_print_stdout(line);
  // Streams 3 and 5 to 7 have no pipe of their own in InitRTK's codes, so they give the general
  // start error.
  switch (index) {
    case 0: return RTKSVR_ERR_ROVER_PIPE;
    case 1: return RTKSVR_ERR_BASE_PIPE;
    case 2: return RTKSVR_ERR_IMU_PIPE;
    case 4: return RTKSVR_ERR_RESULT_PIPE;
    default: return RTKSVR_ERR_START;
  }
}

// Opens the streams, writes the header line and starts the workers: 1 on success, 0 on failure
// (the run flags then stay 0; what it made goes with the context's release). A stream that
// cannot be opened leaves its code in the context's startError.
int nvxlib_rtksvr_start(Context *ctx, const StreamConfig *cfg) {
  ServerCore *svr = ctx->svr;
  // The flags stay 0 until every stream is open, so any earlier return leaves a server that counts
  // as stopped.
  for (auto &r : svr->run) r.store(0);
  for (auto &n : svr->nb) n.store(0);
  for (stream &s : svr->streams) strinit(&s);
  // Set straight after strinit and before the first step that can fail, so the release closes the
  // streams and destroys their locks whatever happens next.
  svr->streams_made = true;
  if (!make_server_lock(svr)) return 0;
  svr->buffsize = kBuffSize;
  for (uint8_t *&b : svr->buff) {
    b = static_cast<uint8_t *>(zalloc(kBuffSize));
    if (b == nullptr) return 0;
  }
  for (int i = 0; i < kStreams; ++i) {
    // Streams 0 to 2 are the inputs and open read-write unless they are files; the streams from 3
    // on open for writing only.
    const int mode = i < 3 ? (cfg->type[i] == STR_FILE ? STR_MODE_R : STR_MODE_RW) : STR_MODE_W;
    if (!stropen(&svr->streams[i], cfg->type[i], mode, cfg->path[i])) {
      ctx->startError = stream_failed(i, svr->streams[i]);
      return 0;
    }
  }
  char head[4096];
  const int n = header_line(head, sizeof head);
  // Written before any worker exists, so the header comes ahead of everything the workers send.
  // The result pipe gets the line too, and its reader meets this text before the first result
  // frame.
  strwrite(&svr->streams[3], reinterpret_cast<uint8_t *>(head), n);
  strwrite(&svr->streams[4], reinterpret_cast<uint8_t *>(head), n);
  // Raised before the threads are created, so a worker that tests its flag at once does not find
  // it down and leave.
  for (auto &r : svr->run) r.store(1);
  // The orbit thread waits for its first request from its start (none waits for it when it
  // cannot be started).
  set_orbit_waiting(svr, true);
  // In the order of the Thread values, because t indexes bodies, thread and started alike and is
  // compared with kOrbit.
  void *(*bodies[4])(void *) = {rtksvr_imuthread, rtksvr_gnssthread, rtksvr_timerthread,
                                rtksatpospolythread_ex};
  for (int t = 0; t < kThreads; ++t) {
    if (pthread_create(&svr->thread[t], nullptr, bodies[t], ctx) != 0) {
      // The orbit worker is the one the server can start without: the failure is printed, the
      // waiting mark is taken back and the start goes on. Failing to create any other worker ends
      // the start.
      if (t == kOrbit) {
        fputs("fail to create rtksatpospolythread_ex!\n", stdout);
        set_orbit_waiting(svr, false);
        continue;
      }
      set_orbit_waiting(svr, false);
      for (auto &r : svr->run) r.store(0);
      return 0;  // started threads are joined by release_context
    }
    svr->started[t] = true;
  }
  return 1;
}

bool tables_complete(const nvxlib_orbit_ifx *o, const nvxlib_rtktc_ifx *r, const nvxlib_ins_ifx *i);

// Builds the whole server; null after releasing what was made when any part fails.
Context *build(const StreamConfig *cfg, int rover_format, int *error) {
  const nvxlib_orbit_ifx *oi = nvxlib_get_orbit_ifx();
  // A null table is not refused here but by tables_complete below, while the error is still
  // RTKSVR_ERR_MEMORY; that is the code RunRTK then returns.
  const nvxlib_rtktc_ifx *ri = g_rtktc_override != nullptr ? g_rtktc_override : nvxlib_get_rtktc_ifx();
  const nvxlib_ins_ifx *ii = nvxlib_get_ins_ifx();
  nvxlib_rtktc_opt opt;
  fill_options(&opt, rover_format);
  inscfg ins_cfg;
  fill_inscfg(&ins_cfg);
  const rtk_create_opt counts = create_counts();
  // Codec objects run on GPS time: the layer's UTC plus the leap seconds.
  const nvxlib_time seed = strmqcodectime2time(mqcodec_utc2gpst(strtime2mqcodectime(strtimeget()), 0));

  *error = RTKSVR_ERR_MEMORY;
  auto *ctx = static_cast<Context *>(zalloc(sizeof(Context)));
  if (ctx == nullptr) return nullptr;
  // The context comes from calloc and no constructor has run, so the atomic is constructed in
  // place.
  new (&ctx->handshake) std::atomic<int>(kIdle);
  ctx->orbit_ifx = oi, ctx->rtktc_ifx = ri, ctx->ins_ifx = ii;
  ctx->insDecoderType = 8, ctx->gnssRate = 5, ctx->epochRate = 5, ctx->imuRate = 100;
  ctx->roverFormat = rover_format;
  for (int &f : ctx->format) f = kFormatNone;
  ctx->svr = static_cast<ServerCore *>(zalloc(sizeof(ServerCore)));
  // From here on each step runs only while the earlier ones succeeded, and all failures meet in
  // the one clean-up at the end. A new step should follow the same pattern and have its release in
  // release_context.
  bool ok = ctx->svr != nullptr && pthread_mutex_init(&ctx->outlock, nullptr) == 0;
  ctx->outlock_made = ok;
  ok = ok && nvxlib_malloc_solinfo(&ctx->received, 186) == 0;
  ok = ok && (ctx->satList = make_satlist()) != nullptr && satlist_complete(ctx->satList);
  ok = ok && join_make(&ctx->baseJoin);
  ok = ok && tables_complete(oi, ri, ii);
  // The order matters: the controller is created on the orbit object, and each create is tried
  // only when the one before gave an object. The combined test after them turns a null into a
  // failure.
  if (ok) ctx->orbit = oi->create();
  if (ok && ctx->orbit != nullptr) ctx->rtktc = ri->create(&counts, ctx->orbit);
  if (ok && ctx->rtktc != nullptr) ctx->ins = ii->create();
  ok = ok && ctx->orbit != nullptr && ctx->rtktc != nullptr && ctx->ins != nullptr;
  if (ok && ii->set_inscfg(ctx->ins, &ins_cfg) != 0) ok = false;
  if (ok) {
    // Both engines get the same option record, so they start from the same settings.
    oi->setopt(ctx->orbit, &opt, 0);
    ri->setopt(ctx->rtktc, &opt, 0);
    ok = make_codecs(ctx, cfg, seed);
  }
  if (ok && rover_format == 1) {
    // Only rover format 1 opens the rings; with other formats none is published by this start.
    ok = open_rings();
  }
  if (ok) {
    *error = RTKSVR_ERR_START;
    ok = nvxlib_rtksvr_start(ctx, cfg) == 1;
    // A stream that would not open replaces the general code with its own: a base pipe that fails
    // gives RTKSVR_ERR_BASE_PIPE, while a thread that cannot be created leaves RTKSVR_ERR_START.
    if (!ok && ctx->startError != 0) *error = ctx->startError;
  }
  if (!ok) {
    // Lowered before release_context, which joins the started workers and would wait on them
    // otherwise. svr itself is null when its allocation was what failed.
    if (ctx->svr != nullptr)
      for (auto &r : ctx->svr->run) r.store(0);
    release_context(ctx, nullptr);
    return nullptr;
  }
  return ctx;
}

// Every operation the server calls is present in the three tables.
bool tables_complete(const nvxlib_orbit_ifx *o, const nvxlib_rtktc_ifx *r, const nvxlib_ins_ifx *i) {
  // The null tests of the tables come first, so no member is read through a null table. An
  // operation newly called by the server belongs in this list, or a table without it would only
  // show at the call.
  return o != nullptr && r != nullptr && i != nullptr && o->create && o->release && o->setopt && o->addeph &&
         o->addgeph && o->fit && r->create && r->release && r->setopt && r->getopt && r->addobs_rov &&
         r->addobs_ref && r->start && r->spprtd && r->filter && r->fast && r->getsol && r->input_sol &&
         r->outplot_file && r->getnavsol && r->output_ekfstate_filter && r->addvrs_integrity && i->create &&
         i->release && i->add_navsol && i->set_inscfg && i->input_ekfstate;
}

bool any_flag_down(const Context *ctx) {
  // One lowered flag is enough, so RunRTK returns both when EndRTK lowers them all and when a
  // single one goes down.
  for (const auto &r : ctx->svr->run)
    if (r.load() == 0) return true;
  return false;
}

}  // namespace

// Counts the processor time of the calling thread, not time spent asleep or waiting, so the two
// readings of a span must be taken on the same thread.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void add_span(std::atomic<int64_t> &total, std::atomic<int64_t> &largest, int64_t ns) {
  total.fetch_add(ns);
  int64_t m = largest.load();
  // A failed exchange loads the current value into m and the test runs again. With ns 7 and a
  // largest of 5, another thread may store 9 first: the exchange fails, m becomes 9 and the loop
  // ends with 9 kept.
  while (ns > m && !largest.compare_exchange_weak(m, ns)) {
  }
}

void note_states(const Context *ctx) {
  const nvxlib_rtktc *c = ctx->rtktc;
  // The code below reads the controller's own structure, which only the built-in table is known to
  // have; another table's object may be laid out differently.
  if (c == nullptr || ctx->rtktc_ifx != nvxlib_get_rtktc_ifx()) return;  // a test's controller
  // Slots 0 and 1 are the float filters, slot 2 is the TDF state of the fast processor. A slot
  // stays null when its part does not exist and is skipped.
  const FtrFixInfo *f[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 2; ++i)
    if (c->rtk != nullptr && c->rtk->flt != nullptr && i < c->rtk->nflt) f[i] = c->rtk->flt[i].ftr;
  if (c->fastp != nullptr && c->fastp->state != nullptr) f[2] = &c->fastp->state->tdf;
  // The filter's own count only grows while the controller lives.
  if (f[2] != nullptr && f[2]->nrefused > g_counters.tdf_refused.load()) g_counters.tdf_refused.store(f[2]->nrefused);
  for (int i = 0; i < 3; ++i) {
    // Keeps the largest state count seen, together with the capacity that filter had at that
    // moment.
    if (f[i] == nullptr || f[i]->nx <= g_counters.states_max[i].load()) continue;
    g_counters.states_max[i].store(f[i]->nx);
    g_counters.states_cap[i].store(f[i]->maxnx);
  }
}

namespace {
nvxlib_time g_last_dd_time{};  // filter 0's last counted set (written under the server lock)
}  // namespace

void note_dd_set(const Context *ctx) {
  const nvxlib_rtktc *c = ctx->rtktc;
  if (c == nullptr || ctx->rtktc_ifx != nvxlib_get_rtktc_ifx() || c->rtk == nullptr || c->rtk->flt == nullptr ||
      c->rtk->nflt < 1 || c->rtk->flt[0].ftr == nullptr)
    return;
  const ddobs &dd = c->rtk->flt[0].ftr->dd;
  // Skips empty and undated sets, and a set with the time of the last counted one, so calling this
  // several times for one epoch counts it once.
  if (dd.n <= 0 || dd.time.time == 0 || timediff(dd.time, g_last_dd_time) == 0.0) return;
  g_last_dd_time = dd.time;
  int n[4] = {0, 0, 0, 0};
  for (int i = 0; i < dd.n && i < NVX_DD_MAXSAT; ++i)
    for (int g = 0; g < 4; ++g)
      if (dd.sd[i].sys == orbilink::kGroupSys[g]) ++n[g];
  // Each counted set adds one to every group, bin 0 included when the group has no satellite.
  // Satellite counts of 7, 0, 3 and 5 go to bins 7, 0, 3 and 5, given that many bins; the last bin
  // also takes all larger counts.
  for (int g = 0; g < 4; ++g) g_counters.dd_sats[g][n[g] < RTKSVR_DD_BINS ? n[g] : RTKSVR_DD_BINS - 1].fetch_add(1);
}

// Returns a copy made under the lock, so a caller works with one consistent set while the host may
// be changing the settings.
GNSSVarSettings settings_copy() {
  std::lock_guard<std::mutex> g(g_settings_lock);
  return g_settings;
}

// Read when a server is built, so it has to be set before RunRTK; null goes back to the built-in
// table.
void set_rtktc_ifx_for_tests(const nvxlib_rtktc_ifx *ifx) { g_rtktc_override = ifx; }

Context *current_context_for_tests() {
  pthread_mutex_lock(&g_life);
  // The lock is dropped before the pointer is used, so it stays valid only until EndRTK releases
  // the context.
  Context *c = g_state == kRunning ? g_ctx : nullptr;
  pthread_mutex_unlock(&g_life);
  return c;
}

// The result decoder's callback: a decoded result record into the next of at most five slots.
void decodekyvosol_cb(void *user, int32_t, int32_t kind, void *record, void *) {
  auto *s = static_cast<ResultSink *>(user);
  if (kind == MQCODEC_KIND_SOLUTION && record != nullptr && s->count < 5)
    memcpy(&s->out[s->count++], record, sizeof(ResultRecord));
}

}  // namespace orbilink::rtksvr

using namespace orbilink::rtksvr;

extern "C" {

void nvxlib_setfifo(const char *rover, const char *base, const char *imu, const char *result) {
  std::lock_guard<std::mutex> g(g_paths_lock);
  const char *in[4] = {rover, base, imu, result};
  for (int i = 0; i < 4; ++i) {
    // A null argument leaves that path as stored, so a caller can change one pipe alone.
    if (in[i] == nullptr) continue;
    // The terminator needs the last byte: a path of RTKSVR_PATH_LEN - 1 characters is kept, one
    // more is refused. strnlen stops at the limit, however long the input is.
    if (strnlen(in[i], RTKSVR_PATH_LEN) < RTKSVR_PATH_LEN) {
      snprintf(g_paths[i], RTKSVR_PATH_LEN, "%s", in[i]);
      continue;
    }
    // A path too long to keep is refused loudly: the stored path is emptied, so RunRTK fails
    // with RTKSVR_ERR_PATH instead of quietly opening the path an earlier call stored.
    g_paths[i][0] = '\0';
    char text[96];
    snprintf(text, sizeof text, "ERROR[nvxlib_setfifo] pipe path %d longer than %d characters: refused\r\n", i,
             RTKSVR_PATH_LEN - 1);
    nvxlib_log_print_stdout(text);
  }
}

// Keeps the low eight bits only, so 257 is stored as 1.
void nvxlib_setRoverFormat(int value) { g_rover_format.store(value & 0xFF); }

// RunRTK puts the built-in settings back at each start, so values meant for a run have to be set
// after that run has begun.
void nvxlib_SetGNSSVarSettings(const GNSSVarSettings *s) {
  if (s == nullptr) return;
  std::lock_guard<std::mutex> g(g_settings_lock);
  g_settings.ElevationMask = s->ElevationMask;
  g_settings.SampleGap = s->SampleGap;
  g_settings.HorizontalSTD = s->HorizontalSTD;
  g_settings.VerticalSTD = s->VerticalSTD;
  g_settings.FixAccMode = s->FixAccMode;
  g_settings.BroadFlag = s->BroadFlag;
  g_settings.gtiFlag = s->gtiFlag;
}

void nvxlib_GetGNSSVarSettings(GNSSVarSettings *s) {
  if (s == nullptr) return;
  std::lock_guard<std::mutex> g(g_settings_lock);
  *s = g_settings;
}

int nvxlib_GetRTKKernelVersion(void) { return nvxlib_get_version(); }

// Takes characters 5 to 19 of the full version text; the sixteenth byte stays zero as the
// terminator. A text shorter than 20 characters gives an empty string. The buffer is static: the
// caller does not free it, and the next call rewrites it.
const char *nvxlib_GetRTKKernelVersionStr(void) {
  static char text[16];
  const char *v = nvxlib_get_version_str();
  memset(text, 0, sizeof text);
  if (v != nullptr && strlen(v) >= 20) memcpy(text, v + 5, 15);
  return text;
}

// Blocks its caller for as long as the server runs. Error codes come back before the poll begins,
// and 0 means that a server ran and a run flag went down. Releasing the server is left to EndRTK,
// which another thread can call meanwhile.
int nvxlib_RunRTKSVR(void) {
  {
    std::lock_guard<std::mutex> g(g_paths_lock);
    // Tests the stream layer's own limit, STR_PATH_LEN, in addition to the limit nvxlib_setfifo
    // applied.
    for (const char *p : g_paths)
      if (p[0] == '\0' || strlen(p) >= STR_PATH_LEN) return RTKSVR_ERR_PATH;
  }
  pthread_mutex_lock(&g_life);
  if (g_state != kNone) {
    pthread_mutex_unlock(&g_life);
    nvxlib_log_print_stdout("nvxlib_RunRTKSVR error: a server is running\r\n");
    return RTKSVR_ERR_RUNNING;
  }
  g_state = kBuilding;
  // The layer's clock (the system's, or a replay's data clock) is anchored as the server starts.
  strinitcom();
  // Taken once and handed on, so the configuration, the options and the rings agree even if the
  // format is changed during the start.
  const int rover_format = g_rover_format.load();
  StreamConfig *cfg = make_config(rover_format);
  if (cfg == nullptr) {
    strfreecom();
    g_state = kNone;
    pthread_mutex_unlock(&g_life);
    return RTKSVR_ERR_MEMORY;
  }
  {
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_settings = builtin_settings();
  }
  g_eph_seen.store(0);
  g_kyvo_version.store(1);
  set_last_result(nvxlib_time{});
  // Cleared at a start and not at a stop, so the figures of a finished run can still be read after
  // EndRTK.
  for (auto *c : {&g_counters.epochs, &g_counters.dropped, &g_counters.frames_sent, &g_counters.frames_lost,
                  &g_counters.imu_lines, &g_counters.filter_runs, &g_counters.fits, &g_counters.epoch_cpu_ns,
                  &g_counters.epoch_cpu_max, &g_counters.filter_cpu_ns, &g_counters.filter_cpu_max})
    c->store(0);
  for (int i = 0; i < 3; ++i) g_counters.states_max[i].store(0), g_counters.states_cap[i].store(0);
  g_counters.tdf_refused.store(0);
  for (auto &group : g_counters.dd_sats)
    for (auto &bin : group) bin.store(0);
  // Without this, a run that begins at the very time the last one ended on, such as a repeated
  // replay, would not count its first set.
  g_last_dd_time = nvxlib_time{};
  int error = 0;
  {
    std::lock_guard<std::mutex> g(g_decoder_lock);
    mqcodec_object_param p{};
    p.maxsat = 128, p.subtype = 'j', p.nstate = 1;
    g_result_decoder = mqcodec_get_rtcm_allocator()->new_(&p);
    if (g_result_decoder != nullptr) {
      // Lies outside 0 to 7, the indexes make_codecs gives to the server's streams.
      int32_t index = 9;
      g_result_decoder->ops.setopt(g_result_decoder, MQCODEC_OPT_STREAM_INDEX, &index, nullptr, nullptr);
    }
  }
  // If the decoder could not be made, error is still 0 and the return below turns that into
  // RTKSVR_ERR_MEMORY.
  Context *ctx = g_result_decoder != nullptr ? build(cfg, rover_format, &error) : nullptr;
  if (ctx == nullptr) {
    // build has already released the context and its parts; the configuration and the decoder were
    // made here and are freed here.
    free_config(cfg);
    std::lock_guard<std::mutex> g(g_decoder_lock);
    if (g_result_decoder != nullptr) mqcodec_get_rtcm_allocator()->free(g_result_decoder);
    g_result_decoder = nullptr;
    strfreecom();
    g_state = kNone;
    pthread_mutex_unlock(&g_life);
    return error != 0 ? error : RTKSVR_ERR_MEMORY;
  }
  g_ctx = ctx;
  g_cfg = cfg;
  g_state = kRunning;
  // Set before the lock is released, so an EndRTK that gets in next already knows it has to wait
  // for this call.
  g_in_run = true;
  pthread_mutex_unlock(&g_life);

  // Poll the run flags on the layer's clock; any flag down ends the call.
  while (!any_flag_down(ctx)) strsleepms(100);

  pthread_mutex_lock(&g_life);
  // The context must not be touched from here on, since EndRTK may free it as soon as it gets the
  // lock. The state stays kRunning when a flag went down by itself: the server is still held, and
  // a new RunRTK is refused until EndRTK has been called.
  g_in_run = false;
  pthread_cond_broadcast(&g_left);
  pthread_mutex_unlock(&g_life);
  return 0;
}

int nvxlib_EndRTKSVR(void) {
  pthread_mutex_lock(&g_life);
  if (g_state != kRunning) {
    pthread_mutex_unlock(&g_life);
    return -1;
  }
  // The wait below gives up g_life, so this state is what refuses a RunRTK or a second EndRTK
  // arriving in that gap.
  g_state = kStopping;
  Context *ctx = g_ctx;
  // Ends the workers' run and RunRTK's poll with the same flags.
  for (auto &r : ctx->svr->run) r.store(0);
  // A producer waiting on a full ring leaves once the rings are inert.
  make_rings_inert();
  // Runs with g_life held, so nothing a worker executes may take that lock, nvxlib_SendNullSol
  // included; the join would then not return.
  join_workers(ctx->svr);
  while (g_in_run) pthread_cond_wait(&g_left, &g_life);
  release_context(ctx, g_cfg);
  g_ctx = nullptr;
  g_cfg = nullptr;
  {
    std::lock_guard<std::mutex> g(g_decoder_lock);
    if (g_result_decoder != nullptr) mqcodec_get_rtcm_allocator()->free(g_result_decoder);
    g_result_decoder = nullptr;
  }
  // Undoes the strinitcom of RunRTK, and comes after release_context so that the streams are
  // closed first.
  strfreecom();
  g_state = kNone;
  pthread_mutex_unlock(&g_life);
  return 0;
}

void nvxlib_SendNullSol(void) {
  pthread_mutex_lock(&g_life);
  // g_life stays held while sending, so the context cannot be released underneath. With no running
  // server the call does nothing.
  if (g_state == kRunning && g_ctx->codec[4] != nullptr) send_empty(g_ctx, RESULT_STATUS_INVALID);
  pthread_mutex_unlock(&g_life);
}

// Returns -1 without a decoder, which means no server is up, 0 for unusable arguments, and
// otherwise the number of records stored. The callback may fill five, so out must have room for
// five records; further ones in the same bytes are dropped.
int nvxlib_decodekyvosol(const uint8_t *bytes, int length, ResultRecord *out) {
  std::lock_guard<std::mutex> g(g_decoder_lock);
  if (g_result_decoder == nullptr) return -1;
  if (bytes == nullptr || out == nullptr || length <= 0) return 0;
  orbilink::rtksvr::ResultSink sink{out, 0};
  g_result_decoder->ops.decode(g_result_decoder, bytes, length, &sink, orbilink::rtksvr::decodekyvosol_cb);
  return sink.count;
}

// Each value is loaded on its own, so figures read while the server runs may belong to slightly
// different moments.
void nvxlib_rtksvr_getcounters(rtksvr_counters *out) {
  if (out == nullptr) return;
  out->epochs = g_counters.epochs.load();
  out->dropped = g_counters.dropped.load();
  out->frames_sent = g_counters.frames_sent.load();
  out->frames_lost = g_counters.frames_lost.load();
  out->imu_lines = g_counters.imu_lines.load();
  out->filter_runs = g_counters.filter_runs.load();
  out->fits = g_counters.fits.load();
  out->epoch_cpu_ns = g_counters.epoch_cpu_ns.load();
  out->epoch_cpu_max = g_counters.epoch_cpu_max.load();
  out->filter_cpu_ns = g_counters.filter_cpu_ns.load();
  out->filter_cpu_max = g_counters.filter_cpu_max.load();
  for (int i = 0; i < 3; ++i) {
    out->states_max[i] = g_counters.states_max[i].load();
    out->states_cap[i] = g_counters.states_cap[i].load();
  }
  out->tdf_states_refused = g_counters.tdf_refused.load();
  for (int g = 0; g < 4; ++g)
    for (int k = 0; k < RTKSVR_DD_BINS; ++k) out->dd_sats[g][k] = g_counters.dd_sats[g][k].load();
}

}  // extern "C"

// Eleven times 8 is 88 and seven times 4 is 28, together 116; 4 bytes of padding keep the 8-byte
// alignment and make 120. The bins add four groups of RTKSVR_DD_BINS 4-byte counts. A counter
// added to the record changes this sum.
static_assert(sizeof(rtksvr_counters) == 120 + 4 * 4 * RTKSVR_DD_BINS,
              "eleven 64-bit counters, seven 32-bit ones, padding, the DD-set bins");
