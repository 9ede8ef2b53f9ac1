// The decode callback: every completed message of the rover and base codec objects reaches the
// engine here, on the GNSS thread, with the server mutex held for its engine work. Rover epochs
// run the controller's per-epoch sequence and decide the result records of the epoch.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/records/convert.h"
#include "base/records/solinfo_dops.hpp"
#include "base/time/time.h"
#include "codec/binary/kyvo/kyvo_result.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"

namespace orbilink::rtksvr {

namespace {

// The server lock for one callback's engine work, after any timer or orbit thread that asks.
struct Locked {
  ServerCore *svr;
  explicit Locked(ServerCore *s) : svr(s) { lock_gnss(svr); }
  ~Locked() { pthread_mutex_unlock(&svr->lock); }
};

void publish_satlist(Context *ctx, const nvxlib_gnss_obs *ep) {
  const int h = ctx->handshake.load(std::memory_order_acquire);
  if ((h != kReady && h != kDone) || ep->nsat == 0 || ep->sat == nullptr) return;
  nvxlib_gnss_obs *l = ctx->satList;
  l->time = ep->time;
  l->reject = 0;
  const int n = ep->nsat < kSatListMax ? ep->nsat : kSatListMax;
  l->nsat = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) {
    l->sat[i].sys = ep->sat[i].sys;
    l->sat[i].prn = ep->sat[i].prn;
  }
  post_request(ctx);
}

// Applies the host settings that are in range and differ from the controller's values.
void apply_settings(Context *ctx) {
  const GNSSVarSettings s = settings_copy();
  const nvxlib_rtktc_ifx *ri = ctx->rtktc_ifx;
  nvxlib_rtktc_opt opt;
  if (ri->getopt(ctx->rtktc, &opt) != 0) return;
  if (s.ElevationMask > 0 && fabs(s.ElevationMask - opt.elmask) > 1e-6) {
    opt.elmask = s.ElevationMask;
    ri->setopt(ctx->rtktc, &opt, 11);
  }
  if (s.HorizontalSTD > 0 && s.HorizontalSTD <= 0.15f && fabsf(s.HorizontalSTD - opt.hstdmax) > 1e-4f) {
    opt.hstdmax = s.HorizontalSTD;
    ri->setopt(ctx->rtktc, &opt, 91);
  }
  if (s.VerticalSTD > 0 && s.VerticalSTD <= 0.3f && fabsf(s.VerticalSTD - opt.vstdmax) > 1e-4f) {
    opt.vstdmax = s.VerticalSTD;
    ri->setopt(ctx->rtktc, &opt, 92);
  }
  if (s.FixAccMode <= 1 && s.FixAccMode != opt.fixaccmode) {
    opt.fixaccmode = s.FixAccMode;
    ri->setopt(ctx->rtktc, &opt, 93);
  }
  const int v = g_kyvo_version.load();
  if (v >= 0 && v <= 2 && v != opt.resultver) {
    opt.resultver = static_cast<uint8_t>(v);
    ri->setopt(ctx->rtktc, &opt, 101);
  }
  if (s.BroadFlag != opt.broadflag) {
    opt.broadflag = s.BroadFlag;
    ri->setopt(ctx->rtktc, &opt, 102);
  }
  if (s.gtiFlag <= 1 && s.gtiFlag != opt.gtiflag) {
    opt.gtiflag = s.gtiFlag;
    ri->setopt(ctx->rtktc, &opt, 103);
  }
}

// The per-epoch status line goes through the logger's spare channel (by default to standard
// output, as before); a host silences it or sends it elsewhere with that channel's level and
// writers (nvxlib_log_set_level, nvxlib_log_open).
void print_solution(const solinfo *sol, int stat) {
  char tt[64];
  nvxlib_convert_time_to_str(&sol->soltime->time, tt, 1);
  nvxlib_log_printf(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_INFO, "%s, time=%s, GGA-stat=%d\r", "nvxlib_mqcodec_decode_cb", tt,
                    stat);
}

void rover_epoch(Context *ctx, int format, mqcodec_object *codec, const nvxlib_gnss_obs *ep) {
  uint8_t version = 1;
  codec->ops.getopt(codec, MQCODEC_OPT_KYVO_VERSION, &version, nullptr, nullptr);
  if (format == MQCODEC_FMT_KYVO) g_kyvo_version.store(version);
  g_counters.epochs.fetch_add(1);
  publish_satlist(ctx, ep);
  const nvxlib_rtktc_ifx *ri = ctx->rtktc_ifx;
  ri->addobs_rov(ctx->rtktc, ep);
  ri->start(ctx->rtktc);
  ri->spprtd(ctx->rtktc);
  apply_settings(ctx);
  ri->fast(ctx->rtktc);
  const solinfo *sol = ri->getsol(ctx->rtktc);
  ctx->ins_ifx->input_ekfstate(ctx->ins, ri->output_ekfstate_filter(ctx->rtktc));
  navsol nav;
  memset(&nav, 0, sizeof nav);
  if (ri->getnavsol(ctx->rtktc, &nav) == 0) ctx->ins_ifx->add_navsol(ctx->ins, &nav);
  ri->outplot_file(ctx->rtktc, 1);

  const bool eph = g_eph_seen.load() != 0;
  if (!eph) send_empty(ctx, RESULT_STATUS_EMPTY);
  if (sol == nullptr || sol->solstatus == nullptr || sol->soltime == nullptr) {
    send_empty(ctx, RESULT_STATUS_INVALID);
    return;
  }
  const int stat = sol->solstatus->quality;
  if (stat == 0 || sol->solstatus->ns == 0) {
    if (ctx->invalidCount++ >= 24) {
      send_empty(ctx, RESULT_STATUS_EMPTY);
      ctx->invalidCount = 0;
    }
  }
  if (stat != 0 && eph) {
    ctx->invalidCount = 0;
    ctx->lastGoodTime = sol->soltime->time;
    print_solution(sol, stat);
    rtksvr_outsolline(&ctx->svr->streams[3], sol);
    nvxlib_rtktc_opt opt;
    ri->getopt(ctx->rtktc, &opt);
    const double gap = settings_copy().SampleGap;
    int week = 0;
    if (gap > 0 && !on_sample_grid(strtime2gpst(sol->soltime->time, &week), gap)) return;
    rtksvr_outresult(ctx, sol, opt.basepos, ctx->corrections);
  } else {
    send_empty(ctx, RESULT_STATUS_INVALID);
  }
}

void fill_from_result(const ResultRecord &r, solinfo *s) {
  s->soltime->time = strgpst2time(r.week, r.tow);
  solinfo_status *st = s->solstatus;
  st->quality = static_cast<uint8_t>(r.status);
  st->ns = static_cast<uint8_t>(r.ns & 0xFF);
  st->nsat = static_cast<int16_t>(r.ns & 0xFF);
  st->refid = static_cast<int16_t>(r.refStationId);
  st->age = r.age;
  const double ref[3] = {r.refX, r.refY, r.refZ};
  strecef2pos(ref, st->refllh);
  solinfo_pos *p = s->solpos;
  p->llh[0] = r.lat, p->llh[1] = r.lon, p->llh[2] = r.height;
  strpos2ecef(p->llh, p->xyz);
  p->stdenu[0] = r.stdEast, p->stdenu[1] = r.stdNorth, p->stdenu[2] = r.stdUp;
  p->std3d = r.std3d;
  const double dop[4] = {r.pdop, r.hdop, r.vdop, r.tdop};
  orbilink::soldops::put(s, dop);
}

void solution(Context *ctx, int stream_index, int format, const void *record) {
  solinfo *s = &ctx->received;
  nvxlib_clear_solinfo(s);
  const bool filled = format == MQCODEC_FMT_KYVO && record != nullptr;
  if (filled) {
    ResultRecord r;
    memcpy(&r, record, sizeof r);
    fill_from_result(r, s);
  }
  const nvxlib_rtktc_ifx *ri = ctx->rtktc_ifx;
  nvxlib_rtktc_opt opt;
  ri->getopt(ctx->rtktc, &opt);
  // Only a filled solution moves the reference position.
  if (stream_index == 1 && filled) {
    memcpy(opt.basepos, s->solpos->xyz, sizeof opt.basepos);
    ri->setopt(ctx->rtktc, &opt, 3);
  }
  ri->input_sol(ctx->rtktc, s);
  if (g_eph_seen.load() == 0) {
    const double gap = settings_copy().SampleGap;
    int week = 0;
    if (gap > 0 && !on_sample_grid(strtime2gpst(s->soltime->time, &week), gap)) return;
    rtksvr_outresult(ctx, s, opt.basepos, true);  // a received solution keeps its own age
  }
}

// Largest distance of an epoch stamp from its tenth of a second, in tenths (20 ms): well
// below the 50 ms slots of a 20 Hz stream, which are thinned as they stand.
constexpr double kThinSnapTenths = 0.2;

}  // namespace

bool thin_epoch(double f, int epochRate) {
  // A receiver whose clock is not steered to the second stamps its epochs a few milliseconds
  // off the tenth they belong to (e.g. x.991 s): such an epoch is thinned as its tenth.
  const double tenths = floor(10.0 * f + 0.5);
  if (fabs(10.0 * f - tenths) <= kThinSnapTenths) f = tenths / 10.0;
  const int k = static_cast<int>(tenths);
  if (k % 2 == 1) return true;
  const int c = static_cast<int>(floor(100.0 * f + 0.5));
  const int g = static_cast<int>(floor(static_cast<double>(100 / (epochRate > 0 ? epochRate : 1)) + 0.5));
  return g > 0 && c % g != 0;
}

bool on_sample_grid(double tow, double gap) {
  const double x = tow / gap;
  return fabs(x - floor(x + 0.5)) < 0.001;
}

namespace {
// A base epoch to the controller; the base stream's place in the input order is the time of
// the last epoch that went on (a part held back leaves it, so the rest of its epoch is read
// before the rover epochs of that time).
void add_base_epoch(Context *ctx, const nvxlib_gnss_obs *base) {
  ctx->lastEpoch[1] = EpochClock{static_cast<double>(base->time.time) + base->time.sec, true};
  if (ctx->rtktc_ifx->addobs_ref(ctx->rtktc, base, nullptr) == 0 && base->nsat > 0 && !base->reject)
    ctx->corrections = true;
}

// Before a rover epoch (server lock held): the joined base epoch of its time or earlier goes on
// to the controller, with the base reader's unfinished part of its time when there is one.
void flush_base_epoch(Context *ctx, mqcodec_time upto) {
  if (ctx->baseJoin.held == nullptr) return;
  const bool rtcm_family = ctx->format[1] == MQCODEC_FMT_RTCM3 || ctx->format[1] == MQCODEC_FMT_KYVO;
  const nvxlib_gnss_obs *open = rtcm_family ? mqcodec_rtcm_open_epoch(ctx->codec[1]) : nullptr;
  // Receiver clocks put a rover epoch a little off the whole second: the input order's tolerance.
  upto.sec += kEpochTimeTol;
  join_flush(&ctx->baseJoin, upto, open, [&](const nvxlib_gnss_obs *base) { add_base_epoch(ctx, base); });
}
}  // namespace


void nvxlib_mqcodec_decode_cb(void *user, int32_t, int32_t kind, void *record, void *object) {
  auto *ctx = static_cast<Context *>(user);
  auto *codec = static_cast<mqcodec_object *>(object);
  if (ctx == nullptr || codec == nullptr || kind <= 0) return;
  int32_t index = -1, format = -1;
  codec->ops.getopt(codec, MQCODEC_OPT_STREAM_INDEX, &index, nullptr, nullptr);
  codec->ops.getopt(codec, MQCODEC_OPT_RTCM_FORMAT, &format, nullptr, nullptr);
  if (format == -1) codec->ops.getopt(codec, MQCODEC_OPT_RAW_FORMAT, &format, nullptr, nullptr);
  if (index != 0 && index != 1) return;
  if (kind == MQCODEC_KIND_OBS && record != nullptr) {
    // Every rover epoch counts for the input order, one thinned out too (base epochs when they
    // go on to the controller, add_base_epoch).
    const auto *ep = static_cast<const nvxlib_gnss_obs *>(record);
    if (index == 0) ctx->lastEpoch[0] = EpochClock{static_cast<double>(ep->time.time) + ep->time.sec, true};
    if (index == 0 && thin_epoch(ep->time.sec, ctx->epochRate)) {
      g_counters.dropped.fetch_add(1);
      return;
    }
    // A filter pass due by the rover epochs' times goes before this one.
    if (index == 0) yield_overdue_pass(ctx->svr, ctx->lastEpoch[0].time);
  }
  {
    Locked hold(ctx->svr);
    const nvxlib_rtktc_ifx *ri = ctx->rtktc_ifx;
    switch (kind) {
      case MQCODEC_KIND_OBS:
        if (record == nullptr) break;
        if (index == 1) {
          // Parts of one base epoch (its messages reordered on the link) are joined first: the
          // controller takes one epoch per time (flush_base_epoch hands on the last one).
          join_take(&ctx->baseJoin, static_cast<const nvxlib_gnss_obs *>(record),
                    [&](const nvxlib_gnss_obs *base) { add_base_epoch(ctx, base); });
        }
        else {
          const int64_t c0 = thread_cpu_ns();
          flush_base_epoch(ctx, static_cast<const nvxlib_gnss_obs *>(record)->time);
          rover_epoch(ctx, format, codec, static_cast<const nvxlib_gnss_obs *>(record));
          add_span(g_counters.epoch_cpu_ns, g_counters.epoch_cpu_max, thread_cpu_ns() - c0);
          note_states(ctx);
        }
        break;
      case MQCODEC_KIND_EPH_GPS: case MQCODEC_KIND_EPH_QZS: case MQCODEC_KIND_EPH_GAL:
      case MQCODEC_KIND_EPH_BDS: case 129:
        if (record == nullptr) break;
        ctx->orbit_ifx->addeph(ctx->orbit, static_cast<const mqcodec_eph *>(record));
        g_eph_seen.store(1);
        break;
      case MQCODEC_KIND_EPH_GLO:
        if (record == nullptr) break;
        ctx->orbit_ifx->addgeph(ctx->orbit, static_cast<const mqcodec_geph *>(record));
        g_eph_seen.store(1);
        break;
      case MQCODEC_KIND_STATION:
        if (index == 1 && record != nullptr) {
          const auto *sta = static_cast<const mqcodec_sta *>(record);
          if (sta->arp[0] != 0 && sta->arp[1] != 0 && sta->arp[2] != 0) {
            nvxlib_rtktc_opt opt;
            ri->getopt(ctx->rtktc, &opt);
            memcpy(opt.basepos, sta->arp, sizeof opt.basepos);
            ri->setopt(ctx->rtktc, &opt, 3);
          }
        }
        break;
      case MQCODEC_KIND_VRS_INTEGRITY:
        if (index == 1 && record != nullptr)
          ri->addvrs_integrity(ctx->rtktc, static_cast<const mqcodec_vrs_integrity *>(record));
        break;
      case MQCODEC_KIND_SOLUTION: solution(ctx, index, format, record); break;
      default: break;
    }
  }
  if (format == MQCODEC_FMT_RTCM3 && ctx->lastGoodTime.time >= 1) {
    mqcodec_time t = strtime2mqcodectime(ctx->lastGoodTime);
    codec->ops.setopt(codec, MQCODEC_OPT_TIME, &t, nullptr, nullptr);
  }
}

}  // namespace orbilink::rtksvr
