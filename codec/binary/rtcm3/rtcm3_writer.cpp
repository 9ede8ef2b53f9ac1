// RTCM 3 writer: one request becomes a list of frames (one per MSM message the epoch needs,
// one per ephemeris), each framed with preamble, length and CRC-24Q and bounded by the
// output's capacity. The ephemerides go through the field tables the reader uses.
#include "codec/binary/rtcm3/rtcm3_writer.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <span>

#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/binary/msm_signals.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

namespace mqcodec::rtcm3 {

constexpr int kSlots = MQCODEC_OBS_NSIG;

// One signal slot of one satellite as the writer last sent it.
struct LockEntry {
  double start;   // epoch the lock began (s since 1970, GPS time)
  double last;    // last epoch the signal was sent
  double offset;  // whole cycles taken out of the phase-range (m)
  uint8_t code;   // observation code of the slot
  uint8_t used;
  uint8_t pad_[6];
};
struct LockMemory {
  LockEntry e[MQCODEC_MAXSAT_ALL][kSlots];
  double first_msm;  // epoch of the first MSM message written (s since 1970, GPS time), 0 before
};

namespace {

constexpr int kHeaderBits = 24;
constexpr int kMaxFrame = 1029;          // preamble, length, 1023 message bytes, CRC
constexpr int kMaxMessages = 32;         // MSM messages of one epoch and system
constexpr double kTiny = 1e-15;
constexpr double kRoughStep = kRangeMs / 1024.0;  // 2^-10 ms of range (m)
constexpr double kMaxRough = 76447076.79;         // 255 ms of range
constexpr double kMaxFinePr = 292.7, kMaxFinePh = 1171.0;
constexpr double kLockGap = 60.0;  // a signal not sent for longer has lost its lock (s)
constexpr int kSyncBit = 78;       // MSM multiple-message bit
constexpr int kLeapsFromTable = 0;

double seconds(mqcodec_time t) { return static_cast<double>(t.time) + t.sec; }
mqcodec_time at(uint32_t t) { return mqcodec_time{static_cast<int64_t>(t), 0.0}; }

// ---------------------------------------------------------------- frames

// Frame of a message body already in frame (from bit 24, nbits long): padding, length, CRC.
// Returns the frame length, or 0 when the message passes 1023 bytes.
int finish_frame(uint8_t *frame, int nbits) {
  const int body = (nbits - kHeaderBits + 7) / 8;
  if (body > 1023) return 0;
  const int n = kHeaderBits / 8 + body;
  frame[0] = 0xD3;
  frame[1] = static_cast<uint8_t>(body >> 8);
  frame[2] = static_cast<uint8_t>(body & 0xFF);
  setbitu(frame, kMaxFrame, n * 8, 24, mqcodec_crc24q(frame, n));
  return n + 3;
}

// Appends frames to the output while they fit.
struct Output {
  uint8_t *out;
  int cap;
  int used = 0;
  int last = -1;  // start of the last frame written
  bool full = false;
  bool put(const uint8_t *frame, int n) {
    if (n <= 0 || full || used + n > cap) {
      full = true;
      return false;
    }
    memcpy(out + used, frame, static_cast<size_t>(n));
    last = used;
    used += n;
    return true;
  }
};

// ---------------------------------------------------------------- 1005

int write_1005(const mqcodec_sta &sta, const WriterSettings &ws, uint8_t *f) {
  memset(f, 0, kMaxFrame);
  int pos = kHeaderBits;
  auto u = [&](int len, uint32_t v) {
    setbitu(f, kMaxFrame, pos, len, v);
    pos += len;
  };
  auto xyz = [&](double x) {
    setbits64(f, kMaxFrame, pos, 38, static_cast<int64_t>(floor(x * 1e4 + 0.5)));
    pos += 38;
  };
  u(12, 1005);
  u(12, static_cast<uint32_t>(ws.staid) & 0xFFFu);
  u(6, 0);   // ITRF realisation year
  u(1, 1);   // GPS
  u(1, 1);   // GLONASS
  u(1, 0);   // Galileo
  u(1, 0);   // reference-station indicator
  xyz(sta.arp[0]);
  u(1, 1);   // single-receiver oscillator
  u(1, 0);   // reserved
  xyz(sta.arp[1]);
  u(2, 0);   // quarter-cycle indicator
  xyz(sta.arp[2]);
  return finish_frame(f, pos);
}

// ---------------------------------------------------------------- MSM4

struct MsmSystem {
  int sys;
  int number;
};
constexpr MsmSystem kMsmSystems[4] = {
    {MQCODEC_SYS_GPS, 1074}, {MQCODEC_SYS_GLO, 1084}, {MQCODEC_SYS_GAL, 1094}, {MQCODEC_SYS_CMP, 1124}};

// A satellite of the epoch as the writer sends it.
struct TxSat {
  int id;                     // satellite id 1..64
  int sat;                    // codec satellite number
  const gnss_obs_per_sat *in;
  int sigid[kSlots];          // MSM signal id of each slot, 0 when not sent
  int band[kSlots];
  uint32_t sigs;              // bit id - 1 of each signal sent
};

// Satellites of the system with at least one signal that has an MSM id, in increasing id.
int collect(const nvxlib_gnss_obs &obs, int sys, TxSat *out) {
  int n = 0;
  for (int s = 0; s < obs.nsat && n < kMaxMsmSat; ++s) {
    const gnss_obs_per_sat &e = obs.sat[s];
    int prn = 0;
    if (e.sig == nullptr || mqcodec_satsys(e.prn, &prn) != sys) continue;
    TxSat t{};
    t.sat = e.prn;
    t.id = sys == MQCODEC_SYS_QZS ? prn - 192 : prn;
    t.in = &e;
    if (t.id < 1 || t.id > kMaxMsmSat) continue;
    for (int k = 0; k < kSlots; ++k) {
      const int id = rtcm3_msm_sigid(sys, e.sig[k].code, &t.band[k]);
      if (id == 0 || (t.sigs >> (id - 1) & 1u)) continue;  // one cell per signal id
      t.sigid[k] = id;
      t.sigs |= 1u << (id - 1);
    }
    if (t.sigs == 0) continue;
    int pos = n;
    while (pos > 0 && out[pos - 1].id > t.id) {
      out[pos] = out[pos - 1];
      --pos;
    }
    if (pos > 0 && out[pos - 1].id == t.id) continue;  // a repeated satellite is sent once
    out[pos] = t;
    ++n;
  }
  return n;
}

// Messages an epoch of the system needs and the satellites per message (step 1 of the plan).
struct MsmPlan {
  int nsat, nsig, per_message, messages;
};
MsmPlan rtcm3_msm_plan(const TxSat *sats, int nsat) {
  uint32_t all = 0;
  for (int i = 0; i < nsat; ++i) all |= sats[i].sigs;
  MsmPlan p{nsat, __builtin_popcount(all), 0, 0};
  if (p.nsig == 0) return p;
  p.per_message = kMaxMsmCell / p.nsig;
  p.messages = std::min(kMaxMessages, (nsat + p.per_message - 1) / p.per_message);
  return p;
}

// Epoch field (DF004, DF416+DF034, DF427) of the system.
uint32_t msm_epoch(int sys, mqcodec_time t, int leapsec) {
  int week = 0;
  if (sys == MQCODEC_SYS_GLO) {
    const mqcodec_time moscow = mqcodec_timeadd(mqcodec_gpst2utc(t, leapsec > 0 ? leapsec : kLeapsFromTable), 10800.0);
    const double sow = mqcodec_time2gpst(moscow, &week);
    const int dow = static_cast<int>(floor(sow / 86400.0));
    const double tod = sow - dow * 86400.0;
    return (static_cast<uint32_t>(dow) << 27) | static_cast<uint32_t>(floor(tod * 1000.0 + 0.5));
  }
  if (sys == MQCODEC_SYS_CMP) t = mqcodec_gpst2bdt(t);
  const double sow = mqcodec_time2gpst(t, &week);
  return static_cast<uint32_t>(floor(sow * 1000.0 + 0.5));
}

int32_t clamp_round(double x, int32_t lo, int32_t hi) {
  const double r = floor(x + 0.5);
  return r < lo ? lo : (r > hi ? hi : static_cast<int32_t>(r));
}

// Lock time, phase offset and fine values of one cell.
struct TxCell {
  int32_t pr, ph, lock, half, cnr;
};

TxCell cell_values(const TxSat &t, int k, double r, double now, LockEntry *m, const mqcodec_rtcm_clone &c) {
  const gnss_obs_per_sig &s = t.in->sig[k];
  const double lam = mqcodec_satwavelen(t.sat, t.band[k] - 1, c.glo_capacity, c.glo_slots);
  LockEntry fresh{};
  LockEntry &e = m != nullptr ? *m : fresh;
  bool slip = (s.lli & MQCODEC_LLI_SLIP) != 0 || !e.used || e.code != s.code || now < e.last ||
              now - e.last > kLockGap;
  TxCell cell{};
  const double p = s.pr - r;
  cell.pr = r != 0.0 && fabs(s.pr) >= kTiny && fabs(p) > 1e-10 && fabs(p) <= kMaxFinePr
                ? clamp_round(p * 1024.0 * 16384.0 / kRangeMs, -16383, 16383)
                : -16384;
  double phi = s.cp * lam - r;
  bool phi_ok = r != 0.0 && lam > 0.0 && fabs(s.cp) >= kTiny;
  if (phi_ok) {
    if (slip || fabs(phi - e.offset) > kMaxFinePh) {
      const double o = lam * floor(phi / lam + 0.5);
      if (e.used && o != e.offset) slip = true;  // a new offset is a new lock for the receiver
      e.offset = o;
    }
    phi -= e.offset;
    phi_ok = fabs(phi) > 1e-10 && fabs(phi) <= kMaxFinePh;
  } else {
    slip = true;
  }
  cell.ph = phi_ok ? clamp_round(phi * 1024.0 * 524288.0 / kRangeMs, -2097151, 2097151) : -2097152;
  if (slip) e.start = now;
  e.last = now;
  e.code = s.code;
  e.used = 1;
  cell.lock = msm_lock_indicator((now - e.start) * 1000.0);
  cell.half = 0;
  cell.cnr = clamp_round(s.snr * 0.25, 0, 63);
  return cell;
}

// The 7 reserved header bits: whole seconds since the first MSM message, coarser as they grow.
uint32_t elapsed_code(double dt) {
  if (!(dt >= 0.0)) return 0;
  const int64_t t = static_cast<int64_t>(floor(dt));
  if (t <= 23) return static_cast<uint32_t>(t);
  if (t <= 71) return static_cast<uint32_t>((t + 24) / 2);
  if (t <= 167) return static_cast<uint32_t>((t + 120) / 4);
  if (t <= 359) return static_cast<uint32_t>((t + 408) / 8);
  if (t <= 743) return static_cast<uint32_t>((t + 1176) / 16);
  if (t <= 936) return static_cast<uint32_t>((t + 3096) / 32);
  return 127;
}

// Seconds of `now` since the memory's first MSM message (which `now` becomes when there is none).
double since_first_msm(LockMemory *mem, double now) {
  if (mem == nullptr) return 0.0;
  if (mem->first_msm == 0.0) mem->first_msm = now;
  return now - mem->first_msm;
}

// Body of one MSM4 message for satellites [first, last) into frame; returns the bit count.
int encode_rtcm3_msm4(const mqcodec_rtcm_clone &c, const MsmSystem &ms, const TxSat *sats, int first, int last,
                      int sync, const WriterSettings &ws, LockMemory *mem, uint8_t *f) {
  memset(f, 0, kMaxFrame);
  uint32_t sigs = 0;
  for (int i = first; i < last; ++i) sigs |= sats[i].sigs;
  int ids[kMaxMsmSig];
  int nsig = 0;
  for (int id = 1; id <= kMaxMsmSig; ++id)
    if (sigs >> (id - 1) & 1u) ids[nsig++] = id;
  int pos = kHeaderBits;
  auto u = [&](int len, uint32_t v) {
    setbitu(f, kMaxFrame, pos, len, v);
    pos += len;
  };
  u(12, static_cast<uint32_t>(ms.number));
  u(12, static_cast<uint32_t>(ws.staid) & 0xFFFu);
  u(30, msm_epoch(ms.sys, c.obs->time, ws.leapsec));
  u(1, static_cast<uint32_t>(sync));
  u(3, static_cast<uint32_t>(ws.iods) & 7u);
  u(7, elapsed_code(since_first_msm(mem, seconds(c.obs->time))));
  u(2, 0);   // clock steering
  u(2, 0);   // external clock
  u(1, 0);   // divergence-free smoothing
  u(3, 0);   // smoothing interval
  for (int i = first; i < last; ++i) setbitu(f, kMaxFrame, pos + sats[i].id - 1, 1, 1);
  pos += 64;
  for (int j = 0; j < nsig; ++j) setbitu(f, kMaxFrame, pos + ids[j] - 1, 1, 1);
  pos += 32;
  // Cell mask and cell values in satellite-major order.
  const double now = seconds(c.obs->time);
  TxCell cells[kMaxMsmCell];
  int ncell = 0;
  double rough[kMaxMsmSat];
  for (int i = first; i < last; ++i) {
    const TxSat &t = sats[i];
    double r = 0.0;
    for (int k = 0; k < kSlots; ++k) {
      if (t.sigid[k] != 0 && fabs(t.in->sig[k].pr) > 1e-12) {
        r = floor(t.in->sig[k].pr / kRoughStep + 0.5) * kRoughStep;
        break;
      }
    }
    rough[i - first] = r;
    for (int j = 0; j < nsig; ++j) {
      int k = 0;
      while (k < kSlots && t.sigid[k] != ids[j]) ++k;
      u(1, k < kSlots);
      if (k < kSlots && ncell < kMaxMsmCell) {
        LockEntry *m = mem != nullptr ? &mem->e[t.sat - 1][k] : nullptr;
        cells[ncell++] = cell_values(t, k, r, now, m, c);
      }
    }
  }
  const int nsat = last - first;
  auto steps = [&](int i) -> int64_t {
    const double r = rough[i];
    return fabs(r) >= kTiny && r > 0.0 && r <= kMaxRough ? static_cast<int64_t>(floor(r / kRoughStep + 0.5)) : -1;
  };
  for (int i = 0; i < nsat; ++i) u(8, steps(i) >= 0 ? static_cast<uint32_t>(steps(i) >> 10) : 255u);
  for (int i = 0; i < nsat; ++i) u(10, steps(i) >= 0 ? static_cast<uint32_t>(steps(i) & 1023) : 0u);
  auto sfield = [&](int len, int32_t v) {
    setbits(f, kMaxFrame, pos, len, v);
    pos += len;
  };
  for (int k = 0; k < ncell; ++k) sfield(15, cells[k].pr);
  for (int k = 0; k < ncell; ++k) sfield(22, cells[k].ph);
  for (int k = 0; k < ncell; ++k) u(4, static_cast<uint32_t>(cells[k].lock));
  for (int k = 0; k < ncell; ++k) u(1, static_cast<uint32_t>(cells[k].half));
  for (int k = 0; k < ncell; ++k) u(6, static_cast<uint32_t>(cells[k].cnr));
  return pos;
}

// Clears the multiple-message bit of the frame at out[at] and renews its CRC.
void close_run(uint8_t *out, int at) {
  uint8_t *f = out + at;
  const int body = ((f[1] & 3) << 8) | f[2];
  setbitu(f, kMaxFrame, kSyncBit, 1, 0);
  setbitu(f, kMaxFrame, (body + 3) * 8, 24, mqcodec_crc24q(f, body + 3));
}

int write_msm(const mqcodec_rtcm_clone &c, const MsmSystem &ms, const WriterSettings &ws, LockMemory *mem,
              Output &o) {
  if (c.obs == nullptr || c.obs->sat == nullptr) return 0;
  TxSat sats[kMaxMsmSat];
  const int n = collect(*c.obs, ms.sys, sats);
  const MsmPlan plan = rtcm3_msm_plan(sats, n);
  uint8_t f[kMaxFrame];
  for (int k = 0; k < plan.messages; ++k) {
    const int first = k * plan.per_message;
    const int last = std::min(n, first + plan.per_message);
    const int sync = k + 1 < plan.messages ? 1 : 0;
    const int len = finish_frame(f, encode_rtcm3_msm4(c, ms, sats, first, last, sync, ws, mem, f));
    if (len == 0) return 0;
    if (!o.put(f, len)) {
      if (o.last >= 0) close_run(o.out, o.last);
      break;
    }
  }
  return o.used;
}

// ---------------------------------------------------------------- ephemerides

// GLONASS frame-time fields and the four-year date of the ephemeris (Moscow time).
struct GloDate {
  int nt, n4;
};
GloDate glo_date(mqcodec_time moscow) {
  double ep[6];
  mqcodec_time2epoch(moscow, ep);
  const int year = static_cast<int>(ep[0]);
  const int doy = static_cast<int>(mqcodec_time2doy(moscow));
  const int k = year >= 1996 ? (year - 1996) % 4 : 0;
  return {doy + (k > 0 ? 366 + 365 * (k - 1) : 0), year >= 1997 ? (year - 1996) / 4 + 1 : 1};
}

int write_1020(const mqcodec_geph &g, const WriterSettings &ws, uint8_t *f) {
  memset(f, 0, kMaxFrame);
  const int leaps = ws.leapsec > 0 ? ws.leapsec : kLeapsFromTable;
  auto moscow = [&](uint32_t t) { return mqcodec_timeadd(mqcodec_gpst2utc(at(t), leaps), 10800.0); };
  auto sod = [](mqcodec_time t) {
    int week = 0;
    return fmod(mqcodec_time2gpst(t, &week), 86400.0);
  };
  const double tk = sod(moscow(g.t_frame));
  const double tb = sod(moscow(g.toe));
  double aux[kAuxCount] = {};
  aux[kAuxChannel] = g.channel + 7;
  aux[kAuxTkH] = floor(tk / 3600.0);
  aux[kAuxTkM] = floor((tk - aux[kAuxTkH] * 3600.0) / 60.0);
  aux[kAuxTkS] = tk - aux[kAuxTkH] * 3600.0 - aux[kAuxTkM] * 60.0 >= 30.0 ? 30.0 : 0.0;
  aux[kAuxTb] = floor(tb / 900.0 + 0.5);
  int pos = kHeaderBits;
  setbitu(f, kMaxFrame, pos, 12, 1020);
  pos = write_fields(f, kMaxFrame, pos + 12, kEph1020, &g, aux);
  if (pos > 0) pos = write_fields(f, kMaxFrame, pos, kEph1020Tail, &g, aux);
  if (pos < 0) return 0;
  const GloDate d = glo_date(moscow(g.toe));
  setbitu(f, kMaxFrame, pos, 11, static_cast<uint32_t>(d.nt));
  pos += 11 + 2 + 1 + 11 + 32;  // NT, then M, additional data, NA and tau c left 0
  setbitu(f, kMaxFrame, pos, 5, static_cast<uint32_t>(d.n4));
  pos += 5 + 22 + 1 + 7;        // N4, then tau GPS, ln and the reserved bits
  return finish_frame(f, pos);
}

double gps_sow(uint32_t t) {
  int week = 0;
  return mqcodec_time2gpst(at(t), &week);
}
double bds_sow(uint32_t t) {
  int week = 0;
  return mqcodec_time2bdt(mqcodec_gpst2bdt(at(t)), &week);
}

int write_kepler(int request, const mqcodec_eph &in, uint8_t *f) {
  memset(f, 0, kMaxFrame);
  mqcodec_eph e = in;
  double aux[kAuxCount] = {};
  std::span<const Field> parts[2] = {};
  int number = 0;
  switch (request) {
    case MQCODEC_REQ_EPH_GPS:
      if (e.sys != MQCODEC_SYSID_GPS) return -1;
      number = 1019;
      if (e.prn >= 120) e.prn = static_cast<uint16_t>(e.prn - 80);  // SBAS PRN 120.. as 40..
      e.week &= 1023;
      e.toe_sow = gps_sow(e.toe);
      aux[kAuxToc] = gps_sow(e.toc);
      aux[kAuxFit] = e.fit_hours <= 0.0 ? 1.0 : 0.0;
      parts[0] = kEph1019;
      break;
    case MQCODEC_REQ_EPH_GAL:
      if (e.sys != MQCODEC_SYSID_GAL || (e.l2_codes & 2) == 0) return -1;
      number = 1045;
      e.week = (e.week - 1024) & 4095;  // Galileo system time week
      e.toe_sow = gps_sow(e.toe);
      aux[kAuxToc] = gps_sow(e.toc);
      aux[kAuxHealth] = (e.health >> 4) & 3;
      aux[kAuxValid] = (e.health >> 3) & 1;
      parts[0] = kEphGalCommon;
      parts[1] = kEph1045Tail;
      break;
    case MQCODEC_REQ_EPH_BDS:
      if (e.sys != MQCODEC_SYSID_CMP) return -1;
      number = 1042;
      e.week &= 8191;
      e.toe_sow = bds_sow(e.toe);
      aux[kAuxToc] = bds_sow(e.toc);
      e.health &= 1;
      parts[0] = kEph1042;
      break;
    default: return -1;
  }
  int pos = kHeaderBits;
  setbitu(f, kMaxFrame, pos, 12, static_cast<uint32_t>(number));
  pos += 12;
  for (std::span<const Field> p : parts) {
    if (pos > 0 && !p.empty()) pos = write_fields(f, kMaxFrame, pos, p, &e, aux);
  }
  return pos > 0 ? finish_frame(f, pos) : 0;
}

int write_ephemerides(const mqcodec_rtcm_clone &c, int request, const WriterSettings &ws, Output &o) {
  if (c.nav == nullptr || c.nav->list == nullptr) return 0;
  const int which = request == MQCODEC_REQ_EPH_GPS   ? MQCODEC_NAVLIST_GPS
                    : request == MQCODEC_REQ_EPH_GLO ? MQCODEC_NAVLIST_GLO
                    : request == MQCODEC_REQ_EPH_BDS ? MQCODEC_NAVLIST_BDS
                                                     : MQCODEC_NAVLIST_GAL;
  const mqcodec_navlist &list = c.nav->list[which];
  if (list.data == nullptr) return 0;
  uint8_t f[kMaxFrame];
  for (int i = 0; i < list.n; ++i) {
    int len = 0;
    if (request == MQCODEC_REQ_EPH_GLO) {
      const mqcodec_geph &g = static_cast<const mqcodec_geph *>(list.data)[i];
      if (g.sys != MQCODEC_SYSID_GLO) return 0;
      len = write_1020(g, ws, f);
    } else {
      len = write_kepler(request, static_cast<const mqcodec_eph *>(list.data)[i], f);
    }
    if (len <= 0) return 0;  // another system's entry, or no F/NAV data: the call writes nothing
    if (!o.put(f, len)) break;
  }
  return o.used;
}

LockMemory *attached(const mqcodec_rtcm_clone *c) {
  LockMemory *m = nullptr;
  memcpy(&m, c->writer_work, sizeof m);
  return m;
}

}  // namespace

LockMemory *lock_memory_new() { return static_cast<LockMemory *>(mqcodec::detail::alloc_zeroed(sizeof(LockMemory))); }
void lock_memory_free(LockMemory *memory) { mqcodec::detail::release(memory); }

void writer_attach(mqcodec_rtcm_clone *clone, LockMemory *memory) {
  if (clone != nullptr) memcpy(clone->writer_work, &memory, sizeof memory);
}

int msm_lock_indicator(double lock_ms) {
  if (!(lock_ms >= 32.0)) return 0;
  int i = 1;
  double top = 64.0;
  while (i < 15 && lock_ms >= top) {
    ++i;
    top *= 2.0;
  }
  return i;
}

int rtcm3_msm_sigid(int sys, int code, int *band) { return orbilink::kyvo::kyvo_msm_sigid(sys, code, band); }

int rtcm3_generate(mqcodec_rtcm_clone *clone, int request, uint8_t *out, int cap, const WriterSettings &settings) {
  if (clone == nullptr || out == nullptr || cap <= 0) return 0;
  Output o{out, cap};
  uint8_t f[kMaxFrame];
  int total = 0;
  if (request == MQCODEC_REQ_RTCM_STATION) {
    if (clone->src == nullptr) return 0;
    o.put(f, write_1005(*static_cast<const mqcodec_sta *>(clone->src), settings, f));
    total = o.used;
  } else if (request >= MQCODEC_REQ_MSM_FIRST && request <= MQCODEC_REQ_MSM_LAST) {
    total = write_msm(*clone, kMsmSystems[(request - MQCODEC_REQ_MSM_FIRST) % 4], settings, attached(clone), o);
  } else if (request >= MQCODEC_REQ_EPH_GPS && request <= MQCODEC_REQ_EPH_BDS) {
    total = write_ephemerides(*clone, request, settings, o);
  }
  // The frames also stay in the clone's writer buffer.
  if (total > 0 && clone->wbuff != nullptr) memcpy(clone->wbuff, out, static_cast<size_t>(std::min(total, int{MQCODEC_FRAME_BYTES})));
  return total;
}

}  // namespace mqcodec::rtcm3

int32_t mqcodec_gen_rtcm3(mqcodec_rtcm_clone *clone, int32_t kind, uint8_t *buffer) {
  return mqcodec::rtcm3::rtcm3_generate(clone, kind, buffer, MQCODEC_FRAME_BYTES, mqcodec::rtcm3::WriterSettings{});
}
