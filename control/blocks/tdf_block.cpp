// Block 63 and its codings. Each coding is one template walked by the writer, the sizer and the
// reader (block_coder.hpp).
#include "control/blocks/tdf_block.h"

#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/records/obs.h"
#include "control/blocks/block_coder.hpp"
#include "control/blocks/tdf_codings.hpp"
#include "base/records/fast_records.h"

namespace orbilink::blocks {

namespace {

// Everything playback restores, decoded here first and committed whole.
struct TdfScratch {
  ddobs dd;
  trackparam pred;
  double dcov[9];
};

// The call order here is the byte layout of the payload: set, prediction model, nine covariance
// values. Failure travels in the coder's ok flag, so whoever reads must test it afterwards; a
// refused set ends the walk early.
template <class C, class F, class M, class X>
void code_tdf_payload(C &c, F &dd, M &model, X &dcov) {
  if (!code_ddobs(c, dd)) return;
  code_predictenu(c, model);
  for (int i = 0; i < 9; ++i) c.f64(dcov[i]);
}

constexpr auto kSobs = [](auto &c, auto &r) { return code_sobs(c, r); };
constexpr auto kSdobs = [](auto &c, auto &r) { return code_sdobs(c, r); };
constexpr auto kDdobs = [](auto &c, auto &r) { return code_ddobs(c, r); };
// code_predictenu returns nothing, so the comma supplies c.ok as the result that the other three
// give.
constexpr auto kPredictenu = [](auto &c, auto &r) { return code_predictenu(c, r), c.ok; };

}  // namespace

}  // namespace orbilink::blocks

using namespace orbilink::blocks;

extern "C" {

int setbuff_sobs(uint8_t *buf, int pos, const sdobs *sd) { return put_rec(buf, pos, *sd, kSobs); }

int setbuff_sdobs(uint8_t *buf, int pos, const ddobs *dd) { return put_rec(buf, pos, *dd, kSdobs); }

int setbuff_ddobs(uint8_t *buf, int pos, const ddobs *dd) { return put_rec(buf, pos, *dd, kDdobs); }

int setbuff_predictenu(uint8_t *buf, int pos, const trackparam *model) { return put_rec(buf, pos, *model, kPredictenu); }

int getbuff_sobs(const uint8_t *buf, int pos, sdobs *sd) { return get_rec(buf, pos, *sd, kSobs); }

int getbuff_sdobs(const uint8_t *buf, int pos, ddobs *dd) { return get_rec(buf, pos, *dd, kSdobs); }

int getbuff_predictenu(const uint8_t *buf, int pos, trackparam *model) { return get_rec(buf, pos, *model, kPredictenu); }

int Encode_TDFFilter(uint8_t *buf, int capacity, const FtrFixInfo *tdf, const trackparam *model) {
  if (!buf || capacity < NVX_BK_HEADLEN || !tdf || !model) return 0;
  const TdfFilterExt *ext = GetTdfFilterExt(const_cast<FtrFixInfo *>(tdf));
  int week = 0;
  const double sow = time2gpst(tdf->dd.time, &week);
  return write_block(buf, capacity, NVX_BK_ID_TDF, NVX_BK_TDF_HEADVAL, week, 0, sow, [&](Writer &w) {
    // Checked before any record is walked, since the entry count and slot capacities drive the
    // loops and larger ones would index past the arrays.
    if (!ddobs_fits(tdf->dd)) return false;
    code_tdf_payload(w, tdf->dd, *model, ext->dcov);
    return true;
  });
}

int restore_tdf_block(pb_block_ctx *ctx) {
  if (!ctx || !ctx->blk || ctx->blen < NVX_BK_HEADLEN) return NVX_PB_REFUSED;
  const uint8_t *b = ctx->blk;
  uint16_t id = 0, week = 0;
  int32_t crc = 0, ms = 0;
  int16_t headval = 0;
  getbuff_ushort(b, 4, &id);
  if (id != NVX_BK_ID_TDF) return NVX_PB_BADID;
  getbuff_int_old(b, ctx->blen, &crc);
  // The checksum sits directly behind the blen bytes it covers, so blen + 4 bytes must be readable
  // before this call.
  if (CalculateBlockCRC32BP(static_cast<uint32_t>(ctx->blen), b) != static_cast<uint32_t>(crc)) return NVX_PB_BADCRC;
  getbuff_ushort(b, 9, &week);
  getbuff_int_old(b, 11, &ms);
  getbuff_short(b, 15, &headval);
  // The header holds milliseconds of the week: 345600500 becomes 345600.5 s.
  const nvxlib_time t = gpst2time(week, static_cast<uint32_t>(ms) * 0.001);
  // An epoch equal to tlast is still taken; only a strictly earlier one is passed over.
  if (headval != NVX_BK_TDF_HEADVAL || timediff(t, ctx->tlast) < 0.0) return NVX_PB_NOTTAKEN;
  if (!ctx->tdf || !ctx->pred) return NVX_PB_REFUSED;

  orbilink::Scratch<TdfScratch> held = orbilink::Scratch<TdfScratch>::from(orbilink::Table::general, 1);
  if (!held) return NVX_PB_NOMEM;
  TdfScratch *s = held.get();
  TdfFilterExt *ext = GetTdfFilterExt(ctx->tdf);
  // The scratch starts as a copy of the live records because the payload does not carry every
  // member, such as dd.tdf.val[0], and the old entry count tells the reader which entries to
  // clear.
  memcpy(&s->dd, &ctx->tdf->dd, sizeof(ddobs));
  memcpy(&s->pred, ctx->pred, sizeof(trackparam));
  memcpy(s->dcov, ext->dcov, sizeof s->dcov);
  Reader r{b, NVX_BK_HEADLEN, ctx->blen, true};
  code_tdf_payload(r, s->dd, s->pred, s->dcov);
  // The consistency check also recounts nf, nnw and nif from the restored slot maps, so it has to
  // run before the commit.
  if (!r.ok || !ddobs_consistent(s->dd)) return NVX_PB_REFUSED;

  // Nothing from here on can fail, so epoch, set, model and covariance change together.
  ctx->tlast = t;
  memcpy(&ctx->tdf->dd, &s->dd, sizeof(ddobs));
  memcpy(ctx->pred, &s->pred, sizeof(trackparam));
  memcpy(ext->dcov, s->dcov, sizeof s->dcov);
  return NVX_PB_RESTORED;
}

int Input_pb_block(pb_block_ctx *ctx, const uint8_t *data, int length) {
  if (!ctx || !data || length < 3) return NVX_PB_NOSYNC;
  int s = -1;
  for (int k = 0; k < 3 && s < 0; ++k) {
    if (k + 3 > length) break;
    if (data[k] == NVX_BK_SYNC0 && data[k + 1] == NVX_BK_SYNC1 && data[k + 2] == NVX_BK_SYNC2) s = k;
  }
  if (s < 0) return NVX_PB_NOSYNC;
  if (length - s < 10) return NVX_PB_SHORT;
  uint16_t n = 0;
  getbuff_ushort(data, s + 7, &n);
  // A payload of 100 needs 100 + 25 + 4 = 129 bytes from the sync.
  if (length - s < n + NVX_BK_HEADLEN + NVX_BK_CRCLEN) return NVX_PB_BADCRC;
  ctx->blen = n + NVX_BK_HEADLEN;
  ctx->blk = data + s;
  return restore_tdf_block(ctx);
}

int Input_pb_block_mix(pb_block_ctx *ctx, const uint8_t *data, int length) {
  if (!ctx || !data || length < 4) return 0;
  int result = 0;
  for (int s = 0; s < length - 3;) {
    if (data[s] != NVX_BK_SYNC0 || data[s + 1] != NVX_BK_SYNC1 || data[s + 2] != NVX_BK_SYNC2) {
      ++s;
      continue;
    }
    // Later starts would have even fewer bytes left, so the scan can end.
    if (length - s < 10) break;
    uint16_t n = 0;
    getbuff_ushort(data, s + 7, &n);
    const int total = n + NVX_BK_HEADLEN + NVX_BK_CRCLEN;
    if (length - s >= total) {
      ctx->blen = n + NVX_BK_HEADLEN;
      ctx->blk = data + s;
      // Only a restored block is skipped whole. After any other result the scan moves on one byte,
      // so a chance sync pattern with a bogus length cannot hide a real block behind it.
      if (restore_tdf_block(ctx) == NVX_PB_RESTORED) {
        result = NVX_PB_RESTORED;
        s += total;
        continue;
      }
    }
    ++s;
  }
  return result;
}

}  // extern "C"
