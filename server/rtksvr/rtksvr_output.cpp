// Result output: the ResultRecord built from an engine solution, empty and all-zero records,
// the encoder's output callback (a frame goes into the result pipe whole or is counted lost),
// the text solution line, and the copy for an in-process consumer.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/records/solinfo_dops.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"

namespace orbilink::rtksvr {

namespace {

// A PRN is 1-based, so PRN 1 maps to element 0. A PRN beyond its table, or a system with no table
// here, gives null and the caller then sets nothing.
uint8_t *used_flags(ResultRecord *rec, int sys, int prn) {
  switch (sys) {
    case 1: return prn >= 1 && prn <= RESULT_GPS_FLAGS ? &rec->gpsUsed[prn - 1] : nullptr;
    case 3: return prn >= 1 && prn <= RESULT_GLO_FLAGS ? &rec->gloUsed[prn - 1] : nullptr;
    case 4: return prn >= 1 && prn <= RESULT_GAL_FLAGS ? &rec->galUsed[prn - 1] : nullptr;
    case 6: return prn >= 1 && prn <= RESULT_BDS_FLAGS ? &rec->bdsUsed[prn - 1] : nullptr;
    default: return nullptr;
  }
}

// Runs only with rover format 1, the one where read_input takes its bytes from the in-process ring
// buffers. The flag reads 1 while the copy is under way, and the release store of 0 publishes the
// finished record to a reader that acquires it.
void copy_for_consumer(Context *ctx, const ResultRecord &rec) {
  if (ctx->roverFormat != 1) return;
  __atomic_store_n(&glb_qourin_writing_sol, 1, __ATOMIC_RELEASE);
  memcpy(&glb_quorin_result, &rec, sizeof rec);
  __atomic_store_n(&glb_qourin_writing_sol, 0, __ATOMIC_RELEASE);
}

}  // namespace

void strwrite_cb(void *user, int32_t, int32_t kind, void *record, void *) {
  auto *ctx = static_cast<Context *>(user);
  const auto *out = static_cast<const mqcodec_outblock *>(record);
  if (kind != kResultKind || ctx == nullptr || out == nullptr || out->buf == nullptr || out->len <= 0) return;
  const int n = static_cast<int>(out->len);
  // The pipe is non-blocking and a frame is far below the pipe's atomic-write size, so a write
  // is either whole or refused.
  if (strwrite(&ctx->svr->streams[4], out->buf, n) == n) {
    g_counters.frames_sent.fetch_add(1);
  } else if (g_counters.frames_lost.fetch_add(1) % 100 == 0) {
    // fetch_add returns the count before this loss, so the 1st, 101st and 201st lost frames log
    // and the ones between are only counted.
    nvxlib_log_print_stdout("WARN[strwrite_cb] result pipe full: result frame lost\r\n");
  }
}

void send_record(Context *ctx, const ResultRecord &rec) {
  mqcodec_object *enc = ctx->codec[4];
  if (enc == nullptr) return;
  pthread_mutex_lock(&ctx->outlock);
  enc->ops.encode(enc, kResultKind, &rec, ctx, strwrite_cb);
  pthread_mutex_unlock(&ctx->outlock);
}

// Goes straight to send_record, so it neither moves the keep-alive's reference time nor touches
// the consumer's copy; the GNSS thread sets that time itself. Its used flags stay 0, unlike the
// all-ones fallback in build_result.
void send_empty(Context *ctx, int status) {
  ResultRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.status = status;
  send_record(ctx, rec);
}

// Each part of the solution is optional: a null pointer leaves its fields at the zeros set here.
void build_result(const solinfo *s, const double *refpos, bool eph_seen, bool corrections, ResultRecord *rec) {
  memset(rec, 0, sizeof *rec);
  if (s->soltime != nullptr) {
    int week = 0;
    rec->tow = strtime2gpst(s->soltime->time, &week);
    rec->week = static_cast<uint16_t>(week);
  }
  const solinfo_status *st = s->solstatus;
  if (st != nullptr) {
    rec->status = st->quality;
    rec->refStationId = st->refid;
    rec->ns = st->ns;
    // The marker replaces the age only when a status block exists; without one the age stays 0.
    rec->age = corrections ? st->age : RESULT_AGE_NO_CORRECTIONS;
  }
  if (const solinfo_pos *p = s->solpos) {
    double llh[3];
    strecef2pos(p->xyz, llh);
    rec->lat = llh[0], rec->lon = llh[1], rec->height = llh[2];
    rec->stdEast = p->stdenu[0], rec->stdNorth = p->stdenu[1], rec->stdUp = p->stdenu[2];
    rec->std3d = p->std3d;
    // The dilution figures ride in the spare block (the position block has none).
    double dop[4];
    orbilink::soldops::get(s, dop);
    rec->pdop = static_cast<float>(dop[orbilink::soldops::kPdop]);
    rec->hdop = static_cast<float>(dop[orbilink::soldops::kHdop]);
    rec->vdop = static_cast<float>(dop[orbilink::soldops::kVdop]);
    rec->tdop = static_cast<float>(dop[orbilink::soldops::kTdop]);
  }
  if (refpos != nullptr) rec->refX = refpos[0], rec->refY = refpos[1], rec->refZ = refpos[2];
  const solinfo_satlist *list = st != nullptr ? st->sats : nullptr;
  // With a usable list, satellites that are absent from it or not marked 3 keep flag 0, even if
  // that leaves every flag 0. If any condition fails, the branch below sets all flags to 1
  // instead.
  if (eph_seen && st != nullptr && st->ns != 0 && list != nullptr && list->nsat > 0 && list->data != nullptr) {
    // Bounded by the capacity so that a larger nsat cannot read past the array: 70 satellites in a
    // list of 64 reads 64.
    const int n = list->nsat < list->capacity ? list->nsat : list->capacity;
    for (int i = 0; i < n; ++i) {
      const solinfo_sat &e = list->data[i];
      if (e.satuse != 3) continue;
      if (uint8_t *f = used_flags(rec, e.sys, e.prn)) *f = 1;
    }
  } else {
    memset(rec->gpsUsed, 1, sizeof rec->gpsUsed);
    memset(rec->bdsUsed, 1, sizeof rec->bdsUsed);
    memset(rec->galUsed, 1, sizeof rec->galUsed);
    memset(rec->gloUsed, 1, sizeof rec->gloUsed);
  }
}

void rtksvr_outresult(Context *ctx, const solinfo *s, const double *refpos, bool corrections) {
  if (s == nullptr) return;
  // Without an encoder the solution goes out as text, and neither the keep-alive's reference nor
  // the consumer's copy is updated.
  if (ctx->codec[4] == nullptr) {
    rtksvr_outsolline(&ctx->svr->streams[4], s);
    return;
  }
  ResultRecord rec;
  build_result(s, refpos, g_eph_seen.load() != 0, corrections, &rec);
  // A solution without a time leaves the reference as it was, so the keep-alive interval goes on
  // running from the earlier record.
  if (s->soltime != nullptr) set_last_result(s->soltime->time);
  // Only solution records reach the in-process consumer; empty and all-zero ones do not.
  copy_for_consumer(ctx, rec);
  send_record(ctx, rec);
}

void rtksvr_outsolline(stream *out, const solinfo *sol) {
  // Nothing to format for a stream that is not open for writing (the server's solution stream).
  if (out == nullptr || out->port == nullptr || !(out->mode & STR_MODE_W)) return;
  // All three blocks are dereferenced below, so a solution lacking one gives no line at all.
  if (sol == nullptr || sol->soltime == nullptr || sol->solstatus == nullptr || sol->solpos == nullptr) return;
  int week = 0;
  const double tow = strtime2gpst(sol->soltime->time, &week);
  char tt[32];
  // The 7 is a minimum width: 5.0 is padded to seven characters, while 345600.0 takes eight and is
  // not cut.
  snprintf(tt, sizeof tt, "%4d%s%*.*f", week, " ", 7, 1, tow);
  // Indexed by the status quality: 4 becomes 1, 5 becomes 2, 1 becomes 5. Entries 3 and 7, like
  // values outside the table, give -1.
  static const int kQ[8] = {0, 5, 4, -1, 1, 2, 6, -1};
  const int gga = sol->solstatus->quality;
  const int q = gga >= 0 && gga < 8 ? kQ[gga] : -1;
  const solinfo_pos *p = sol->solpos;
  char line[512];
  const int n = snprintf(line, sizeof line,
                         "%s%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f\n",
                         tt, " ", p->xyz[0], " ", p->xyz[1], " ", p->xyz[2], " ", q, " ", sol->solstatus->ns, " ",
                         p->stdxyz[0], " ", p->stdxyz[1], " ", p->stdxyz[2], " ", 0.0, " ", 0.0, " ", 0.0, " ",
                         static_cast<double>(sol->solstatus->age), " ", 0.0);
  // snprintf returns the length the full text needs, which can exceed the buffer. The clamp then
  // sends the 511 characters actually stored, without the terminating zero.
  if (n > 0) strwrite(out, reinterpret_cast<const uint8_t *>(line), n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

}  // namespace orbilink::rtksvr
