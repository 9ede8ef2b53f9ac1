/*
 * Turns the codec's SBAS satellite corrections into engine records. The message conversion offers
 * the source items in order to the item conversion and advances its count only for those accepted,
 * so the engine's list has no gaps and may be shorter than the codec's.
 */
#include "base/records/sbas.h"

#include <string.h>

#include "base/records/convert.h"
#include "base/records/satellite.h"

namespace {

nvxlib_time engine_time(const mqcodec_time &t) { return nvxlib_time{t.time, t.sec}; }

}  // namespace

extern "C" {

int nvxlib_convert_sbssatpdata(const mqcodec_sbssat *src, sbssat *dst) {
  if (!src || !dst) return -1;
  const int sys = nvxlib_convert_sysid(src->sys);
  const int sat = sys ? satno(sys, src->prn) : 0;
  if (sat <= 0) return -1;
  // Zeroing waits until the satellite number is known, so a rejected item leaves the target as it
  // was.
  memset(dst, 0, sizeof *dst);
  dst->sat = sat;
  dst->fcorr.t0 = engine_time(src->fcorr.t0);
  dst->fcorr.prc = src->fcorr.prc;
  dst->fcorr.rrc = src->fcorr.rrc;
  dst->fcorr.dt = src->fcorr.dt;
  dst->fcorr.iodf = src->fcorr.iodf;
  dst->fcorr.udre = src->fcorr.udre;
  dst->fcorr.ai = src->fcorr.ai;
  dst->lcorr.t0 = engine_time(src->lcorr.t0);
  dst->lcorr.iode = src->lcorr.iode;
  memcpy(dst->lcorr.dpos, src->lcorr.dpos, sizeof dst->lcorr.dpos);
  memcpy(dst->lcorr.dvel, src->lcorr.dvel, sizeof dst->lcorr.dvel);
  dst->lcorr.daf0 = src->lcorr.daf0;
  dst->lcorr.daf1 = src->lcorr.daf1;
  return 0;
}

int nvxlib_convert_sbssatdata(const mqcodec_sbsmsg *src, sbsmsg *dst) {
  if (!src || !dst) return -1;
  dst->iodp = src->iodp;
  dst->tlat = src->tlat;
  dst->nsat = 0;
  // A target whose maxsat is 0 or above 39 is filled up to 39 items.
  const int maxsat = dst->maxsat > 0 && dst->maxsat <= NVX_SBS_MAXSAT ? dst->maxsat : NVX_SBS_MAXSAT;
  const int nsrc = src->nsat < MQCODEC_SBS_MAXSAT ? src->nsat : MQCODEC_SBS_MAXSAT;
  for (int i = 0; i < nsrc && dst->nsat < maxsat; ++i) {
    if (nvxlib_convert_sbssatpdata(&src->sat[i], &dst->sat[dst->nsat]) == 0) dst->nsat++;
  }
  return 1;
}

}  // extern "C"
