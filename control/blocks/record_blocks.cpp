// Controller record blocks and the observation and state codings, each one walk over a coder
// (block_coder.hpp) shared by the sizing, writing and reading passes.
#include "control/blocks/record_blocks.h"

#include "base/matrix/scratch.hpp"
#include "base/platform/platform.h"
#include "control/blocks/block_coder.hpp"
#include "control/blocks/ftrinfo_coding.hpp"
#include "control/blocks/obsd_coding.hpp"

namespace orbilink::blocks {
namespace {

// One walk for both directions. With a writing coder each call emits the member, with a reading
// coder it fills it, so a change to the order reaches both sides at once. False means a refused
// count, a failed allocation or a coder that ran out of data.
template <class C, class S>
bool code_obs_per_sat(C &c, S &s) {
  c.u8(s.prn);
  c.u8(s.sys);
  c.u8(s.glo_frq);
  uint8_t m = s.nsig;
  c.u8(m);
  c.i16(s.sig_mask);
  c.i16(s.source);
  if constexpr (C::reading) {
    // The old sig pointer is overwritten without being freed, so a record that still owns signals
    // must be released before it is read into. Clearing it first also means a failure at this
    // stage leaves null and no stale pointer. The new array belongs to the caller, even when a
    // later signal fails to read.
    s.nsig = m;
    s.sig = nullptr;
    if (!c.ok) return false;
    if (m > 0) {
      s.sig = static_cast<gnss_obs_per_sig *>(nvxlib_get_allocator()->calloc(m, sizeof(gnss_obs_per_sig)));
      if (!s.sig) return false;
    }
  } else {
    // Checked before the loop, so neither an oversized count nor a null array is ever followed.
    if (m > MQCODEC_OBS_NSIG || (m > 0 && !s.sig)) return false;
  }
  for (int k = 0; k < m; ++k) {
    auto &g = s.sig[k];
    c.u8(g.snr);
    c.u8(g.code);
    c.f64(g.pr);
    c.f64(g.cp);
    c.f64(g.dop);
  }
  return c.ok;
}

// The satellite count is coded in one byte, so more than 255 is refused instead of being cut. A
// refusal by any satellite ends the epoch and passes up to the block writer.
bool code_epoch(Writer &w, const nvxlib_gnss_obs &o) {
  if (o.nsat > 255 || (o.nsat > 0 && !o.sat)) return false;
  w.u8(o.nsat);
  // The coder gets a local copy, so the const epoch stays untouched.
  mqcodec_time t = o.time;
  code_gps_time(w, t);
  for (int i = 0; i < o.nsat; ++i) {
    if (!code_obs_per_sat(w, o.sat[i])) return false;
  }
  return true;
}

// When writing, the length is the constant set here. When reading, the stored byte replaces it and
// must be checked before it is used as the size of val. A shorter length is accepted: a stored 7
// fills val[0] to val[6] and leaves the last three as they were.
template <class C, class H>
bool code_snrsts(C &c, H &h) {
  uint8_t len = NVX_SNRHIST_LEN;
  c.u8(len);
  if (len > NVX_SNRHIST_LEN) {
    c.ok = false;
    return false;
  }
  c.bytes(h.val, len);
  c.u8(h.cnt);
  c.u8(h.avg);
  return c.ok;
}

template <class C, class H>
bool code_highsfl(C &c, H &h) {
  // Caps the count when writing: 8 phases would be coded as 5. When reading, this value is just a
  // start that the next call overwrites, hence the second check below.
  uint8_t n = h.n < NVX_SFHIGH_LEN ? h.n : NVX_SFHIGH_LEN;
  c.u8(n);
  if (n > NVX_SFHIGH_LEN) {
    c.ok = false;
    return false;
  }
  // Stored after the check, so a refused count never reaches the record.
  if constexpr (C::reading) h.n = n;
  for (int k = 0; k < n; ++k) c.f64(h.L[k]);
  // One placeholder single per phase. The reader has to consume them too, or the next buffer would
  // start at the wrong byte.
  for (int k = 0; k < n; ++k) {
    float none = 0.0f;
    c.f32(none);
  }
  return c.ok;
}

template <class C, class S>
bool code_ssat(C &c, S &s) {
  c.u8(s.sys);
  c.u8(s.satuse);
  c.f32(s.az);
  c.f64(s.el);
  // The count byte is coded here and again before the geometry-free values. On reading it is
  // consumed but steers nothing: the loops take their lengths from the record's arrays.
  uint8_t five = NVX_SSAT_NFREQ;
  c.u8(five);
  c.bytes(s.snr, NVX_SSAT_NFREQ);
  c.bytes(s.snrabn, NVX_SSAT_NFREQ);
  // A history with a bad length leaves the position of everything after it unknown, so the walk
  // stops at once. The high-rate buffers below do the same.
  for (auto &h : s.snrhist) {
    if (!code_snrsts(c, h)) return false;
  }
  c.bytes(s.slip_sd, NVX_SSAT_NFREQ);
  for (auto &t : s.sliptime_sd) c.time(t);
  for (auto &v : s.phasecnt) c.i16(v);
  c.u8(five);
  for (auto &v : s.gf_sd) c.f64(v);
  for (auto &v : s.gf_rov) c.f64(v);
  for (auto &v : s.gf_base) c.f64(v);
  for (auto &v : s.snrabncnt) c.i16(v);
  c.u8(s.satflag);
  c.bytes(s.lock_ftr, 4);
  c.u8(s.inddset);
  c.bytes(s.lock_rov, 4);
  c.u8(s.outflag1);
  for (auto &v : s.outvals) c.f32(v);
  c.f32(s.velres);
  for (auto &h : s.sfhigh_rov) {
    if (!code_highsfl(c, h)) return false;
  }
  for (auto &h : s.sfhigh_base) {
    if (!code_highsfl(c, h)) return false;
  }
  return c.ok;
}

// Shared by the single-item writer and the prediction set, so both code an item identically.
template <class C, class P>
void code_predictmo(C &c, P &p) {
  for (auto &v : p.r) c.f64(v);
  c.i16(p.w);
  c.u8(p.b);
}

template <class C, class Z>
void code_rztd(C &c, Z &z) {
  c.time(z.time);
  c.f64(z.r[0]);
  c.f64(z.r[1]);
}

// One walk per coding, shared by its setbuff_ and getbuff_ functions.
constexpr auto kObsPerSat = [](auto &c, auto &r) { return code_obs_per_sat(c, r); };
// code_obsd returns nothing, so the comma expression runs it and then reports the coder's own
// state. The other void walks are wrapped the same way, which gives put_rec and get_rec one kind
// of result.
constexpr auto kObsd = [](auto &c, auto &r) { return code_obsd(c, r), c.ok; };
constexpr auto kFtrinfo = [](auto &c, auto &r) { return code_ftrinfo(c, r), c.ok; };
constexpr auto kSsat = [](auto &c, auto &r) { return code_ssat(c, r); };
constexpr auto kSnrsts = [](auto &c, auto &r) { return code_snrsts(c, r); };
constexpr auto kHighsfl = [](auto &c, auto &r) { return code_highsfl(c, r); };
constexpr auto kRztd = [](auto &c, auto &r) { return code_rztd(c, r), c.ok; };
constexpr auto kPredictmo = [](auto &c, auto &r) { return code_predictmo(c, r), c.ok; };

}  // namespace
}  // namespace orbilink::blocks

using namespace orbilink::blocks;

extern "C" {

int Encode_rtk_create_opt(uint8_t *buf, int capacity, int week, const rtk_create_opt *opt, double sow) {
  if (!opt) return 0;
  return write_block(buf, capacity, NVX_BK_ID_CREATEOPT, 0, week, 0, sow, [&](Writer &w) {
    // Gathers the counts in coding order. isfixmalloc, nsppsol and nrtdsol are not carried. Each
    // value keeps its low byte, so a count of 300 would be stored as 44.
    const int16_t v[9] = {opt->nspp, opt->nrtd,  opt->ntdf, opt->nfilter, opt->nfast,
                          opt->nobsgen, opt->nsys, opt->nfreq, opt->nfaster};
    w.bytes(v, 9);
    return true;
  });
}

// The parameters name the base before the rover, but the payload holds the rover first. Swapping
// them would compile without complaint, as both have the same type.
int Encode_GetFastResultHp_Ent(uint8_t lead, const double *refpos, const nvxlib_gnss_obs *base,
                               const nvxlib_gnss_obs *rover, uint8_t *buf, int capacity) {
  if (!refpos || !base || !rover) return 0;
  int week = 0;
  double sow = 0.0;
  // An all-zero rover time is not converted; the header then carries week 0 and second 0.
  if (rover->time.time != 0 || rover->time.sec != 0.0)
    sow = time2gpst(nvxlib_time{rover->time.time, rover->time.sec}, &week);
  return write_block(buf, capacity, NVX_BK_ID_FASTENT, 0, week, 0, sow, [&](Writer &w) {
    w.u8(lead);
    for (int a = 0; a < 3; ++a) w.f64(refpos[a]);
    return code_epoch(w, *rover) && code_epoch(w, *base);
  });
}

int Encode_dgnssdata(uint8_t *buf, int capacity, int week, const mqcodec_dgnss *set, double sow) {
  if (!set) return 0;
  return write_block(buf, capacity, NVX_BK_ID_DGNSS, 0, week, 0, sow, [&](Writer &w) {
    // The item count is coded in 16 signed bits and each item's satellite count in one byte.
    // Values beyond these widths, or a count without an array, refuse the whole block.
    if (set->nitem < 0 || set->nitem > INT16_MAX || (set->nitem > 0 && !set->items)) return false;
    w.i16(set->nitem);
    for (int i = 0; i < set->nitem; ++i) {
      const mqcodec_dgnss_item &it = set->items[i];
      if (it.nsat < 0 || it.nsat > 255 || (it.nsat > 0 && !it.sats)) return false;
      w.u8(it.sysid);
      mqcodec_time t = it.time;
      code_gps_time(w, t);
      w.u8(it.nsat);
      for (int k = 0; k < it.nsat; ++k) {
        const mqcodec_dgnss_sat &s = it.sats[k];
        w.u8(s.prn);
        w.u8_none();  // the second byte of a correction: no member
        w.f32(s.drrc);
        w.f64(s.dprc);
        w.i32(s.dval);
        w.i32(s.diod);
        w.u8(s.dflag);
      }
    }
    return true;
  });
}

int encode_satiptinfo(const SatIptInfo *info, uint8_t *buf, int capacity, int headval, int reserved2) {
  if (!info) return 0;
  return write_block(buf, capacity, NVX_BK_ID_IPT, headval, 0, reserved2, 0.0, [&](Writer &w) {
    const int n = info->nsample;
    // The sample count also bounds the coefficients read below, so it may not exceed ncoef. All
    // three arrays must be present as soon as there is one sample.
    if (n > NVX_IPT_NSAMPLE || n > info->ncoef || (n > 0 && (!info->times || !info->samples || !info->coef)))
      return false;
    w.u8(info->ephvalid);
    w.u8(info->ephsvh);
    w.u8(info->fitting);
    w.u8_none();
    w.time(info->toc);
    w.time(info->toe);
    w.i16(info->iode);
    w.i16(info->iodc);
    w.u8(info->nsample);
    w.u8(info->ncoef);
    for (int i = 0; i < n; ++i) w.time(info->times[i]);
    for (int i = 0; i < 3 * n; ++i) w.f64(info->samples[i]);
    // With n = 4 this writes 12 coefficients, even if ncoef is larger, while the ncoef byte above
    // still carries the full count.
    for (int i = 0; i < 3 * n; ++i) w.f64(info->coef[i]);
    for (double v : {info->meanmotion, info->ndot, info->omgetoes, info->sqrt1mecc2, info->relfactor, info->var,
                     info->m0, info->ecc, info->af0, info->af1})
      w.f64(v);
    return true;
  });
}

// An empty list is valid and gives a block with a count byte of 0; data may then be null.
int encode_obs(const obs *list, uint8_t *buf, int capacity, int headval, int reserved2) {
  if (!list) return 0;
  return write_block(buf, capacity, NVX_BK_ID_OBS, headval, 0, reserved2, 0.0, [&](Writer &w) {
    if (list->n < 0 || list->n > 255 || (list->n > 0 && !list->data)) return false;
    w.u8(list->n);
    for (int i = 0; i < list->n; ++i) code_obsd(w, list->data[i]);
    return true;
  });
}

int setbuff_gnss_obs_per_sat(uint8_t *buf, int pos, const gnss_obs_per_sat *sat) { return put_rec(buf, pos, *sat, kObsPerSat); }

int getbuff_gnss_obs_per_sat(const uint8_t *buf, int pos, gnss_obs_per_sat *sat) { return get_rec(buf, pos, *sat, kObsPerSat); }

int setbuff_obsd(uint8_t *buf, int pos, const obsd *o) { return put_rec(buf, pos, *o, kObsd); }

int getbuff_obsd(const uint8_t *buf, int pos, obsd *o) { return get_rec(buf, pos, *o, kObsd); }

// States that are exactly 0.0 are left out together with their covariance rows and columns.
// Layout: flag byte (3 with covariance, 1 without), count, indices, values, covariance. Count and
// indices are 16 bits wide, so n has to stay at or below 65535.
int setbuff_xp(uint8_t *buf, int pos, int n, const double *x, const double *P) {
  int m = 0;
  for (int i = 0; i < n; ++i) m += x[i] != 0.0;
  // Asks for at least one element, so that an all-zero vector still gets scratch memory and is
  // coded with count 0 instead of ending as a failure.
  orbilink::Scratch<int> idx = orbilink::Scratch<int>::from(orbilink::Table::general, m > 0 ? m : 1);
  if (!idx) return 0;
  m = 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] != 0.0) idx[m++] = i;
  }
  Writer w{buf, pos};
  w.u8(P ? 3 : 1);
  w.u16(m);
  for (int k = 0; k < m; ++k) w.u16(idx[k]);
  for (int k = 0; k < m; ++k) w.f64(x[idx[k]]);
  if (P) {
    for (int j = 0; j < m; ++j) {
      // Column by column. For n = 5 with states 1 and 3 non-zero, this takes P[6], P[8], P[16] and
      // P[18].
      for (int i = 0; i < m; ++i) w.f64(P[idx[i] + static_cast<long>(n) * idx[j]]);
    }
  }
  return w.pos;
}

// States that are not listed are left as they are, in x and in P. A caller that wants the omitted
// ones to be zero must clear both first.
int getbuff_xp(const uint8_t *buf, int pos, int n, double *x, double *P) {
  Reader r = unbounded(buf, pos);
  uint8_t flag = 0;
  uint16_t m = 0;
  r.u8(flag);
  r.u16(m);
  // Flag byte and 16-bit count make three bytes; nothing else follows, so no scratch memory is
  // needed.
  if (m == 0) return pos + 3;
  orbilink::Scratch<int> idx = orbilink::Scratch<int>::from(orbilink::Table::general, m);
  if (!idx) return 0;
  for (int k = 0; k < m; ++k) {
    r.u16(idx[k]);
    // All indices are checked before the first value is stored, so a refusal leaves x and P
    // unchanged.
    if (idx[k] >= n) return -1;
  }
  for (int k = 0; k < m; ++k) r.f64(x[idx[k]]);
  // Bit 2 of the flag tells that a covariance follows. It is read even when P is null, so that the
  // returned position lies behind it.
  if (flag & 2) {
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < m; ++i) {
        double v = 0.0;
        r.f64(v);
        if (P) P[idx[i] + static_cast<long>(n) * idx[j]] = v;
      }
    }
  }
  return r.pos;
}

int setbuff_ftrinfo(uint8_t *buf, int pos, const ftrinfo *e) { return put_rec(buf, pos, *e, kFtrinfo); }

int getbuff_ftrinfo(const uint8_t *buf, int pos, ftrinfo *e) { return get_rec(buf, pos, *e, kFtrinfo); }

int decode_ftrinfo(const uint8_t *block, int length, bkheader *header, ftrinfo *e) {
  const int h = decode_bkheader(block, length, header);
  // The header is decoded before e is checked, so *header may already be filled when a null e
  // gives 0.
  if (h <= 0 || !e) return 0;
  Reader r{block, NVX_BK_HEADLEN, length, true};
  code_ftrinfo(r, *e);
  // The entry is not cleared beforehand, so after -1 it can hold a mix of new and old members.
  return r.ok ? r.pos : -1;
}

int setbuff_ssat(uint8_t *buf, int pos, const ssat *s) { return put_rec(buf, pos, *s, kSsat); }

int getbuff_ssat(const uint8_t *buf, int pos, ssat *s) { return get_rec(buf, pos, *s, kSsat); }

int setbuff_snrsts(uint8_t *buf, int pos, const ssat_snrhist *h) { return put_rec(buf, pos, *h, kSnrsts); }

int getbuff_snrsts(const uint8_t *buf, int pos, ssat_snrhist *h) { return get_rec(buf, pos, *h, kSnrsts); }

int setbuff_highsfl(uint8_t *buf, int pos, const SFHighObs *h) { return put_rec(buf, pos, *h, kHighsfl); }

int getbuff_highsfl(const uint8_t *buf, int pos, SFHighObs *h) { return get_rec(buf, pos, *h, kHighsfl); }

// The single count byte 2 stands for both the reals and the raw bytes of w, so the two cannot be
// changed separately.
int setbuff_glosdbasen(uint8_t *buf, int pos, const nvxlib_glosdbase *g) {
  Writer w{buf, pos};
  w.u8(2);
  w.u8(g->val);
  w.f64(g->r[0]);
  w.f64(g->r[1]);
  w.i16(g->w);
  return w.pos;
}

int getbuff_glosdbasen(const uint8_t *buf, int pos, nvxlib_glosdbase *g) {
  Reader r = unbounded(buf, pos);
  uint8_t k = 0, lo[2] = {0, 0};
  r.u8(k);
  r.u8(g->val);
  // A count of 3 has its third real and third byte consumed and dropped, which keeps the returned
  // position right. With a count of 1, r[1] keeps its old value and the high byte of w becomes 0.
  for (int i = 0; i < k; ++i) {
    double v = 0.0;
    r.f64(v);
    if (i < 2) g->r[i] = v;
  }
  for (int i = 0; i < k; ++i) {
    uint8_t b = 0;
    r.u8(b);
    if (i < 2) lo[i] = b;
  }
  // Low byte first: 0x34 followed by 0x12 gives 0x1234.
  g->w = static_cast<int16_t>(lo[0] | lo[1] << 8);
  return r.pos;
}

int setbuff_rztd(uint8_t *buf, int pos, const nvxlib_rztd *z) { return put_rec(buf, pos, *z, kRztd); }

int getbuff_rztd(const uint8_t *buf, int pos, nvxlib_rztd *z) { return get_rec(buf, pos, *z, kRztd); }

int setbuff_onepredictmo(uint8_t *buf, int pos, const nvxlib_predictmo *p) { return put_rec(buf, pos, *p, kPredictmo); }

// The set's own reals are coded ahead of the items, although the struct declares the items first.
// The count byte is a constant and has to agree with the length of the item array.
int setbuff_predictmocmn(uint8_t *buf, int pos, const nvxlib_predictmocmn *p) {
  Writer w{buf, pos};
  for (double v : p->r) w.f64(v);
  w.u8(6);
  for (const nvxlib_predictmo &it : p->item) code_predictmo(w, it);
  return w.pos;
}

// Fills time and val alone; any other member of the solution keeps its value.
int getbuff_litesol(const uint8_t *buf, int pos, litesol *s) {
  Reader r = unbounded(buf, pos);
  r.time(s->time);
  r.f32(s->val);
  return r.pos;
}

}  // extern "C"
