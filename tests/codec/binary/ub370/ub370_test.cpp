// Unicore UB370 reader on frames built here from the public layouts: own (AA 44 B5) and
// NovAtel-framed (AA 44 12) framing and CRC, the observation lists of both forms with the
// signal types of each format, ephemerides, parameters, satellite lists and the extra entries.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "codec/binary/rt17/rt17.h"
#include "codec/binary/ub370/ub370.h"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"
#include "tests/codec/codec_alloc_counter.h"
#include "tests/codec/raw_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value in host byte order to any offset, aligned or not; the vector must already be
// large enough, since nothing here grows it.
template <typename T>
void put(Bytes &v, size_t at, T x) {
  memcpy(v.data() + at, &x, sizeof x);
}

// The CRC covers the sync, the header and the body and is appended low byte first, so this has to
// be the last step: a byte changed afterwards makes the frame fail its check.
void add_crc(Bytes &f) {
  const uint32_t crc = mqcodec_crc32(f.data(), static_cast<int>(f.size()));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// Own framing has a 24-byte header with the body length at 6, the week at 10, the milliseconds of
// the week at 12 and the leap seconds at 21. With the CRC a frame is 28 bytes longer than its
// body.
Bytes own_frame(uint16_t id, const Bytes &body, uint16_t week = 2300, uint32_t ms = 100000,
                uint8_t leaps = 18) {
  Bytes f(24, 0);
  f[0] = 0xAA, f[1] = 0x44, f[2] = 0xB5;
  put<uint16_t>(f, 4, id);
  put<uint16_t>(f, 6, static_cast<uint16_t>(body.size()));
  put<uint16_t>(f, 10, week);
  put<uint32_t>(f, 12, ms);
  f[21] = leaps;
  f.insert(f.end(), body.begin(), body.end());
  add_crc(f);
  return f;
}

// NovAtel framing has a 28-byte header that states its own length in byte 3, and the length, week
// and time sit at other offsets than in the own header. A frame is 32 bytes longer than its body.
Bytes nov_frame(uint16_t id, const Bytes &body, uint16_t week = 2300, uint32_t ms = 100000) {
  Bytes f(28, 0);
  f[0] = 0xAA, f[1] = 0x44, f[2] = 0x12, f[3] = 28;
  put<uint16_t>(f, 4, id);
  put<uint16_t>(f, 8, static_cast<uint16_t>(body.size()));
  put<uint16_t>(f, 14, week);
  put<uint32_t>(f, 16, ms);
  f.insert(f.end(), body.begin(), body.end());
  add_crc(f);
  return f;
}

// Packs a tracking word: phase lock in bit 10, parity in 11, code lock in 12, the system from bit
// 16, the signal type from bit 21 and the half-cycle flag in 28. For example trk(kGps, 9) is
// 0x1C00 + (9 << 21) = 0x01201C00.
uint32_t trk(int sys, int type, bool phase = true, bool parity = true, bool code = true,
             bool half = false) {
  return (phase ? 1u << 10 : 0) | (parity ? 1u << 11 : 0) | (code ? 1u << 12 : 0) |
         static_cast<uint32_t>(sys) << 16 | static_cast<uint32_t>(type) << 21 | (half ? 1u << 28 : 0);
}

// One observation for either list form. The prn and freq members hold the raw message fields, so
// GLONASS needs slot + 37 and channel + 7.
struct Obs {
  uint16_t prn, freq;
  double pr, adr;
  float dop, cn0, lock;
  uint32_t trk;
};

// Own message 12: 42-byte entries with a 16-bit lock time at 36.
Bytes own_obs(const std::vector<Obs> &o) {
  Bytes b(4 + 42 * o.size(), 0);
  put<uint32_t>(b, 0, static_cast<uint32_t>(o.size()));
  for (size_t i = 0; i < o.size(); ++i) {
    const size_t at = 4 + 42 * i;
    // The frequency field comes before the PRN here; the 44-byte entries have them the other way
    // round.
    put<uint16_t>(b, at, o[i].freq);
    put<uint16_t>(b, at + 2, o[i].prn);
    put<double>(b, at + 4, o[i].pr);
    put<double>(b, at + 16, o[i].adr);
    put<float>(b, at + 28, o[i].dop);
    put<float>(b, at + 32, o[i].cn0);
    // The cast drops the fraction of the lock time, so only whole seconds survive in this form.
    put<uint16_t>(b, at + 36, static_cast<uint16_t>(o[i].lock));
    put<uint32_t>(b, at + 38, o[i].trk);
  }
  return b;
}

// NovAtel-framed 43: 44-byte entries.
Bytes full_obs(const std::vector<Obs> &o) {
  Bytes b(4 + 44 * o.size(), 0);
  put<uint32_t>(b, 0, static_cast<uint32_t>(o.size()));
  for (size_t i = 0; i < o.size(); ++i) {
    const size_t at = 4 + 44 * i;
    put<uint16_t>(b, at, o[i].prn);
    put<uint16_t>(b, at + 2, o[i].freq);
    put<double>(b, at + 4, o[i].pr);
    put<double>(b, at + 16, o[i].adr);
    put<float>(b, at + 28, o[i].dop);
    put<float>(b, at + 32, o[i].cn0);
    // The lock time is a full float here, two bytes wider than in the 42-byte entry, which moves
    // the tracking word from 38 to 40.
    put<float>(b, at + 36, o[i].lock);
    put<uint32_t>(b, at + 40, o[i].trk);
  }
  return b;
}

// Writes a field least significant bit first, counted from byte at. Bits are only ORed in, so the
// buffer must start zeroed. The pseudorange at bit 60 with 36 bits starts at bit 4 of byte 7 and
// ends with bit 7 of byte 11.
void set_bits(Bytes &b, size_t at, int pos, int len, uint64_t v) {
  for (int i = 0; i < len; ++i) {
    const int bit = pos + i;
    if ((v >> i) & 1u) b[at + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// NovAtel-framed 140: 24-byte entries, a 16-bit count.
struct Cmp {
  // Values are the scaled integers of the message: Doppler and phase in 1/256, the pseudorange in
  // 1/128 m. The lock time has 21 bits, so 2097151 is its largest value.
  uint32_t trk;
  int32_t dop256;
  uint64_t pr128;
  int32_t adr256;
  uint8_t prn;
  uint32_t lock32;
  uint8_t cn0;  // dB-Hz - 20
};
Bytes cmp_obs(const std::vector<Cmp> &o) {
  Bytes b(4 + 24 * o.size(), 0);
  put<uint16_t>(b, 0, static_cast<uint16_t>(o.size()));
  for (size_t i = 0; i < o.size(); ++i) {
    const size_t at = 4 + 24 * i;
    set_bits(b, at, 0, 32, o[i].trk);
    // A negative Doppler goes in as 28-bit two's complement: -512 becomes 0x0FFFFE00.
    set_bits(b, at, 32, 28, static_cast<uint32_t>(o[i].dop256) & 0x0FFFFFFFu);
    set_bits(b, at, 60, 36, o[i].pr128);
    set_bits(b, at, 96, 32, static_cast<uint32_t>(o[i].adr256));
    set_bits(b, at, 136, 8, o[i].prn);
    set_bits(b, at, 144, 21, o[i].lock32);
    set_bits(b, at, 165, 5, o[i].cn0);
  }
  return b;
}

// Owns one decoder state for a test, from its initialisation for the given format to its release,
// so epochs, GLONASS slots and lock times carry over from one feed to the next within a test.
struct Reader {
  mqcodec_rawstruct s{};
  explicit Reader(int format) {
    mqcodec_rawstruct_initial(&s, format);
    s.maxsat = 64;
  }
  ~Reader() { mqcodec_rawstruct_free(&s); }
  std::vector<int32_t> feed(const Bytes &b) { return rawtest::feed(mqcodec_input_ub370, &s, b); }
  // Finds a satellite of the current epoch by system and PRN and returns the signal at an index of
  // its array, which is a position and not a signal code. Returns nullptr when the satellite was
  // not delivered.
  const gnss_obs_per_sig *sig(int sys, int prn, int slot) const {
    for (int i = 0; i < s.obs->nsat; ++i)
      if (s.obs->sat[i].sys == mqcodec_sysid(sys) && s.obs->sat[i].prn == prn)
        return &s.obs->sat[i].sig[slot];
    return nullptr;
  }
  // The kind is the code that feed returned, and T has to be the record type of that kind because
  // the cast is unchecked. The record belongs to the decoder state, so it is fetched again after
  // each message that is to be examined.
  template <typename T>
  const T *rec(int kind) {
    return static_cast<const T *>(mqcodec_raw_record(&s, kind));
  }
};

using R = std::vector<int32_t>;
const R kObs = {101};

int code(const char *t) {
  int f = 0;
  return mqcodec_obs2code(t, &f);
}

// System numbers as they stand in the tracking word from bit 16 on; they are not the MQCODEC_SYS
// values that sig() takes.
constexpr int kGps = 0, kGlo = 1, kGal = 3, kBds = 4;

TEST(Ub370Framing, LengthLimitsCrcAndFormats) {
  Reader rd(MQCODEC_FMT_UB370_NATIVE);
  // With header and CRC this is 24 + 8165 + 4 = 8193 bytes, one more than the 8192 that the
  // 8164-byte body below reaches exactly.
  Bytes big = own_frame(999, Bytes(8165, 0));
  R got;
  // Ten bytes include the length field at 6, so the refusal must come from the header alone,
  // before any of the body is collected.
  for (int i = 0; i < 10; ++i)
    if (int32_t v = mqcodec_input_ub370(&rd.s, big[i])) got.push_back(v);
  EXPECT_EQ(got, R{-8004});
  EXPECT_EQ(rd.feed(own_frame(999, Bytes(8164, 0))), R{});  // collected; unknown id gives 0
  Bytes bad = own_frame(4, Bytes(68, 0));
  // Changes a body byte after the CRC was added, so the length is still right and only the CRC
  // check can fail.
  bad[30] ^= 1;
  EXPECT_EQ(rd.feed(bad), R{-8005});
  // The longer header lowers the limit: 28 + 8161 + 4 is again 8193. The length field ends with
  // the tenth byte, so ten bytes are enough for the refusal.
  Bytes nov_big = nov_frame(43, Bytes(8161, 0));
  EXPECT_EQ(rd.feed(Bytes(nov_big.begin(), nov_big.begin() + 10)), R{-8004});

  // Format 19: an own frame passes its CRC, times the state, takes the leap seconds, gives 0.
  Reader r19(MQCODEC_FMT_UB370_NOVATEL);
  Bytes stream = {0xAA, 0x44};  // AA 44 AA 44 B5 synchronises on its last three bytes
  // The 17 leap seconds differ from the builder's default of 18, so the value found in the state
  // must have come from this header.
  const Bytes iono = own_frame(4, Bytes(68, 0), 2300, 345600000, 17);
  stream.insert(stream.end(), iono.begin(), iono.end());
  EXPECT_EQ(r19.feed(stream), R{});
  EXPECT_EQ(r19.s.leapsec, 17);
  // The same bytes give a record here: whether an own message is delivered depends on the format
  // the state was set up with.
  Reader r25(MQCODEC_FMT_UB370_NATIVE);
  EXPECT_EQ(r25.feed(iono), R{117});
}

TEST(Ub370Observations, OwnMessagesAddUpPerEpochAndFormat25Signals) {
  Reader rd(MQCODEC_FMT_UB370_NATIVE);
  const std::vector<Obs> first = {
      {5, 0, 2.1e7, 1.1e8, -120.5f, 45.25f, 30, trk(kGps, 9)},           // GPS type 9: 2P
      {5, 0, 2.1e7 + 3, 0.86e8, -90.0f, 40.0f, 30, trk(kGps, 0, false)},  // no phase lock
      {7, 0, 2.3e7, 1.2e8, 1.0f, 38.0f, 30, trk(kBds, 4)},               // BeiDou type 4: 1Q
      {161, 0, 2.3e7, 1.2e8, 1.0f, 38.0f, 30, trk(kBds, 0)},             // PRN 161: refused
      {40, 12, 1.9e7, 1.0e8, 1.0f, 300.0f, 30, trk(kGlo, 0)},            // slot 3, channel +5
  };
  EXPECT_EQ(rd.feed(own_frame(12, own_obs(first))), kObs);
  // The two GPS entries belong to one satellite and the entry with PRN 161 is dropped without
  // failing the message, which leaves GPS 5, BeiDou 7 and GLONASS 3.
  EXPECT_EQ(rd.s.obs->nsat, 3);
  const gnss_obs_per_sig *p2 = rd.sig(MQCODEC_SYS_GPS, 5, 1);
  EXPECT_EQ(p2->code, code("2P"));
  EXPECT_DOUBLE_EQ(p2->pr, 2.1e7);
  // The message's accumulated Doppler range has the opposite sign of the carrier phase that is
  // delivered.
  EXPECT_DOUBLE_EQ(p2->cp, -1.1e8);
  EXPECT_DOUBLE_EQ(p2->dop, -120.5);
  EXPECT_EQ(p2->snr, 181);  // 4 x 45.25
  const gnss_obs_per_sig *c1 = rd.sig(MQCODEC_SYS_GPS, 5, 0);
  // Without phase lock the pseudorange stays, while phase and Doppler are both given as zero.
  EXPECT_DOUBLE_EQ(c1->pr, 2.1e7 + 3);
  EXPECT_EQ(c1->cp, 0.0);
  EXPECT_EQ(c1->dop, 0.0);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_CMP, 7, 3)->code, code("1Q"));
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GLO, 3, 0)->snr, 0);  // C/N0 of 255 or more
  // The table is indexed by slot - 1, and the channel is the frequency field less 7: 12 - 7 = 5.
  EXPECT_EQ(rd.s.glo_slots[2].channel, 5);
  // Same time: a second message adds its satellite; another time restarts the epoch.
  EXPECT_EQ(rd.feed(own_frame(13, own_obs({{9, 0, 2.2e7, 1e8, 0, 40, 30, trk(kGal, 2)}}))), kObs);
  EXPECT_EQ(rd.s.obs->nsat, 4);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GAL, 9, 1)->code, code("1C"));
  EXPECT_EQ(rd.feed(own_frame(12, own_obs({{9, 0, 2.2e7, 1e8, 0, 40, 31, trk(kGal, 2)}}), 2300, 101000)),
            kObs);
  EXPECT_EQ(rd.s.obs->nsat, 1);
  // A count the body cannot hold.
  Bytes shortb = own_obs(first);
  // Six entries need 4 + 6 x 42 = 256 bytes but the body has 214 for its five, so the count is
  // checked against the length before the entries are read.
  put<uint32_t>(shortb, 0, 6);
  EXPECT_EQ(rd.feed(own_frame(12, shortb)), R{-8004});
}

TEST(Ub370Observations, FullListFormat19SignalsPrnsAndLockLoss) {
  Reader rd(MQCODEC_FMT_UB370_NOVATEL);
  // In this format BeiDou satellites are numbered from 161 up, so 161 - 160 = 1 and 223 - 160 =
  // 63. GLONASS starts at 38 for slot 1, which puts 37 just below the range.
  const std::vector<Obs> o = {
      {5, 0, 2.1e7, 1.1e8, 1, 45, 12.0f, trk(kGps, 9)},    // 2D in format 19
      {7, 0, 2.3e7, 1.2e8, 1, 40, 12.0f, trk(kBds, 4)},    // BeiDou type 4: refused
      {161, 0, 2.3e7, 1.2e8, 1, 40, 12.0f, trk(kBds, 0)},  // BeiDou PRN 1
      {223, 0, 2.3e7, 1.2e8, 1, 40, 12.0f, trk(kBds, 17)}, // BeiDou PRN 63
      {37, 7, 2.3e7, 1.2e8, 1, 40, 12.0f, trk(kGlo, 0)},   // GLONASS field 37: refused
  };
  EXPECT_EQ(rd.feed(nov_frame(43, full_obs(o), 2300, 100000)), kObs);
  EXPECT_EQ(rd.s.obs->nsat, 3);
  // GPS type 9 is 2D at index 2 in this format, whereas format 25 gives 2P at index 1 for the same
  // type.
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 5, 2)->code, code("2D"));
  EXPECT_EQ(rd.sig(MQCODEC_SYS_CMP, 1, 0)->code, code("1I"));
  EXPECT_EQ(rd.sig(MQCODEC_SYS_CMP, 63, 1)->code, code("7I"));
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 5, 2)->lli, 0);  // no earlier observation message
  // One second later: lock 10 s after 12 s is lost, 13.5 s is kept.
  EXPECT_EQ(rd.feed(nov_frame(43, full_obs({{5, 0, 2.1e7, 1e8, 1, 45, 10.0f, trk(kGps, 9)}}), 2300, 101000)), kObs);
  // Only the slip bit is compared here; the check after the next message wants the whole indicator
  // to be zero.
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 5, 2)->lli & MQCODEC_LLI_SLIP, MQCODEC_LLI_SLIP);
  EXPECT_EQ(rd.feed(nov_frame(43, full_obs({{5, 0, 2.1e7, 1e8, 1, 45, 13.5f, trk(kGps, 9)}}), 2300, 102000)), kObs);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 5, 2)->lli, 0);
  // The lock time grows by 1.5 s over one second, so no slip is flagged and the half-cycle bit
  // must stand alone.
  EXPECT_EQ(rd.feed(nov_frame(43, full_obs({{5, 0, 2.1e7, 1e8, 1, 45, 15.0f, trk(kGps, 9, true, false)}}), 2300, 103000)), kObs);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 5, 2)->lli, MQCODEC_LLI_HALFCYC);  // parity unknown

  Bytes many(4, 0);
  put<uint32_t>(many, 0, 187);
  // The count matches the body, but 4 + 44 x 187 = 8232 bytes already exceed the frame limit, so
  // the refusal is about size and not about the count.
  many.resize(4 + 44 * 187);
  EXPECT_EQ(rd.feed(nov_frame(43, many)), R{-8004});
}

// Phase the compressed list gives for (pseudorange, wavelength, true phase): the ADR field is
// the true phase rolled over at 2^23 cycles, negated, in 1/256 cycle.
int32_t adr_field(double phase) {
  // The remainder after whole rolls lies within half a roll, 2^22 cycles either way, so 256 times
  // it stays within 2^30 and fits the 32-bit field. The GPS phase of about 105.1 million cycles is
  // 13 rolls less about 3.95 million, and the field holds the latter as a positive number.
  const double roll = 8388608.0;
  const double a = -(phase - roll * round(phase / roll));
  return static_cast<int32_t>(llround(a * 256.0));
}

TEST(Ub370Observations, CompressedListUnwrapsWithTheChannelWavelength) {
  Reader rd(MQCODEC_FMT_UB370_NATIVE);
  const double c = 299792458.0;
  // The half metre is a whole number of 1/128 m, so the pseudorange survives the integer field
  // exactly and can be compared for equality.
  const double pr = 20000000.5;
  // GLONASS slot 1 with channel -3 known from its slot entry; GPS L1 for comparison.
  rd.s.glo_slots[0] = {mqcodec_satno(MQCODEC_SYS_GLO, 1), -3};
  // Channel -3 puts the GLONASS carrier at 1602 - 3 x 0.5625 = 1600.3125 MHz.
  const double lam_r = c / (1602e6 - 3 * 0.5625e6), lam_g = c / 1575.42e6;
  // The floor puts both phases on the 1/256-cycle grid of the field so that they can come back
  // exactly. The offsets of 3.25 and -7.5 cycles keep them from being just the pseudorange in
  // cycles, yet are tiny against half a roll, so the nearest roll is still the right one.
  const double ph_r = floor(pr / lam_r * 256) / 256 + 3.25, ph_g = floor(pr / lam_g * 256) / 256 - 7.5;
  const std::vector<Cmp> o = {
      {trk(kGlo, 0), -512, static_cast<uint64_t>(pr * 128), adr_field(ph_r), 38, 320, 25},
      {trk(kGlo, 1), 0, static_cast<uint64_t>(pr * 128), adr_field(ph_r), 38, 320, 25},   // 2C
      {trk(kGps, 0), 256, static_cast<uint64_t>(pr * 128), adr_field(ph_g), 12, 2097151, 30},
      {trk(kBds, 2), 0, static_cast<uint64_t>(pr * 128), 0, 5, 320, 25},                  // refused
  };
  ASSERT_EQ(rd.feed(nov_frame(140, cmp_obs(o))), kObs);
  // Both GLONASS entries are signals of slot 1, 38 - 37, and the BeiDou entry is dropped, so two
  // satellites remain.
  EXPECT_EQ(rd.s.obs->nsat, 2);
  const gnss_obs_per_sig *r = rd.sig(MQCODEC_SYS_GLO, 1, 0);
  EXPECT_NEAR(r->cp, ph_r, 1e-6);
  EXPECT_DOUBLE_EQ(r->pr, pr);
  EXPECT_DOUBLE_EQ(r->dop, -2.0);
  EXPECT_EQ(r->snr, 4 * 45);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GLO, 1, 1)->code, code("2C"));
  EXPECT_NEAR(rd.sig(MQCODEC_SYS_GPS, 12, 0)->cp, ph_g, 1e-6);
  // A saturated lock time never sets the slip flag by itself.
  Cmp again = o[2];
  again.lock32 = 2097151;
  // The time moves on by 100 s while the lock field stays at its maximum; comparing the growth of
  // the lock with the elapsed time would wrongly report a slip.
  ASSERT_EQ(rd.feed(nov_frame(140, cmp_obs({again}), 2300, 200000)), kObs);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 12, 0)->lli, 0);
}

// GPS ephemeris body (messages 7 and 14).
Bytes gps_body(uint32_t prn) {
  Bytes b(224, 0);
  put<uint32_t>(b, 0, prn);
  put<uint32_t>(b, 12, 0);
  put<uint32_t>(b, 16, 55);
  put<uint32_t>(b, 24, 2300);
  put<double>(b, 32, 345600.0);
  // The expression reduces to 26560000.0.
  put<double>(b, 40, 26560000.0 * 26560000.0 / 26560000.0);
  put<double>(b, 64, 0.01);
  put<uint32_t>(b, 160, 55);
  put<double>(b, 164, 345600.0);
  put<double>(b, 216, 2.4);
  return b;
}

TEST(Ub370Ephemerides, GpsBeidouGalileoGlonass) {
  Reader rd(MQCODEC_FMT_UB370_NATIVE);
  // A PRN field above 160 is taken less 160, so 165 is delivered as PRN 5.
  ASSERT_EQ(rd.feed(nov_frame(7, gps_body(165))), R{102});  // PRN field above 160
  const auto *e = rd.rec<mqcodec_eph>(102);
  EXPECT_EQ(e->prn, 5);
  EXPECT_EQ(e->iode, 55);
  EXPECT_EQ(e->week, 2300);
  EXPECT_EQ(e->toe, static_cast<uint32_t>(mqcodec_gpst2time(2300, 345600).time));
  EXPECT_DOUBLE_EQ(e->e, 0.01);
  EXPECT_EQ(rd.feed(own_frame(14, gps_body(12))), R{102});
  EXPECT_EQ(rd.feed(own_frame(14, gps_body(40))), R{-8006});
  // One byte short of the 224-byte body.
  EXPECT_EQ(rd.feed(own_frame(14, Bytes(223, 0))), R{-8004});

  Bytes bds(232, 0);
  put<uint32_t>(bds, 0, 30);
  put<uint32_t>(bds, 24, 2300);
  put<double>(bds, 32, 3600.0);
  put<double>(bds, 40, 27906100.0);
  // The fraction tells how the clock time is converted: 3600.7 s is cut to 3600 and not rounded to
  // 3601.
  put<double>(bds, 164, 3600.7);
  put<double>(bds, 172, 1e-9);
  put<double>(bds, 180, 2e-9);
  put<double>(bds, 188, 3e-4);
  ASSERT_EQ(rd.feed(nov_frame(1047, bds, 2300, 4000000)), R{128});
  e = rd.rec<mqcodec_eph>(128);
  EXPECT_EQ(e->sys, MQCODEC_SYSID_CMP);
  EXPECT_DOUBLE_EQ(e->a, 27906100.0);
  // BeiDou time runs 14 s behind GPS time, so 3600 s of the BeiDou week is 3614 s of the GPS week.
  EXPECT_EQ(e->toe, static_cast<uint32_t>(mqcodec_gpst2time(2300, 3600).time) + 14);
  EXPECT_EQ(e->toc, static_cast<uint32_t>(mqcodec_gpst2time(2300, 3600).time) + 14);
  EXPECT_DOUBLE_EQ(e->tgd[1], 2e-9);
  EXPECT_DOUBLE_EQ(e->af0, 3e-4);

  Bytes gal(220, 0);
  put<uint32_t>(gal, 0, 11);
  put<uint32_t>(gal, 4, 0);
  put<uint32_t>(gal, 8, 1);  // second clock set only
  gal[12] = 1, gal[13] = 1;
  put<uint32_t>(gal, 24, 7200);
  // Galileo carries the square root of the semi-major axis, 5440.6^2 = 29600128.36 m, while the
  // BeiDou body above holds the axis itself.
  put<double>(gal, 28, 5440.6);
  put<uint32_t>(gal, 176, 7200);
  put<double>(gal, 180, -1e-4);
  ASSERT_EQ(rd.feed(own_frame(16, gal, 2300, 3600000)), R{127});
  e = rd.rec<mqcodec_eph>(127);
  EXPECT_EQ(e->health, 1);
  EXPECT_EQ(e->l2_codes, 0);
  // With only the second flag set, the clock comes from the set at 176 to 187; the first set is
  // left zero in the body.
  EXPECT_DOUBLE_EQ(e->af0, -1e-4);
  EXPECT_DOUBLE_EQ(e->a, 5440.6 * 5440.6);
  EXPECT_EQ(e->toc, static_cast<uint32_t>(mqcodec_gpst2time(2300, 7200).time));
  put<uint32_t>(gal, 0, 39);
  EXPECT_EQ(rd.feed(own_frame(16, gal)), R{-8006});

  Bytes glo(144, 0);
  // GLONASS numbers start at 38 for slot 1, so 39 is slot 2.
  put<uint16_t>(glo, 0, 38 + 1);  // slot 2
  put<uint16_t>(glo, 2, 7 - 4);
  put<uint16_t>(glo, 6, 2300);
  put<uint32_t>(glo, 8, 86400 * 2 * 1000 + 2700 * 1000);
  // Moscow time is three hours ahead of UTC and GPS time 18 s ahead, so the offset between them is
  // 10800 - 18 = 10782 s.
  put<uint32_t>(glo, 12, 10782);
  put<double>(glo, 108, 4e-9);
  put<uint32_t>(glo, 124, 2700 + 10800 - 18);
  ASSERT_EQ(rd.feed(nov_frame(723, glo)), R{103});
  const auto *g = rd.rec<mqcodec_geph>(103);
  EXPECT_EQ(g->prn, 2);
  EXPECT_EQ(g->channel, -4);
  // The ephemeris also fills the slot table, the source of the channel when a compressed
  // observation list is unwrapped.
  EXPECT_EQ(rd.s.glo_slots[1].sat, mqcodec_satno(MQCODEC_SYS_GLO, 2));
  EXPECT_EQ(rd.s.glo_slots[1].channel, -4);
  // The IODE is the Moscow time of day in 15-minute steps: 13482 / 900 = 14.
  EXPECT_EQ(g->iode, (2700 + 10782) / 900);
  EXPECT_EQ(g->utc_offset, 18);
  EXPECT_DOUBLE_EQ(g->delta_tau_n, 4e-9);
  // The frame time in the message is in Moscow time of day, 2700 + 10800 - 18 = 13482 s, and comes
  // out in GPS time, back at 2700 s of the third day of the week.
  EXPECT_EQ(g->t_frame, static_cast<uint32_t>(mqcodec_gpst2time(2300, 86400 * 2 + 2700).time));
}

TEST(Ub370Ephemerides, ReferenceAxisMessageIsDelivered) {
  Bytes b(248, 0);
  b[0] = 25;
  b[2] = 3;  // medium orbit
  put<uint16_t>(b, 7, 2300);
  put<double>(b, 9, 14400.0);
  put<double>(b, 17, 120.5);
  put<double>(b, 57, 0.002);
  put<double>(b, 145, -7e-9);
  put<double>(b, 209, 1e-18);
  const Bytes f = nov_frame(3000, b);
  mqcodec_object_param p{0, 1, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  ASSERT_NE(o, nullptr);
  struct Seen {
    int kind = 0;
    mqcodec_eph eph{};
  } seen;
  // The lambda captures nothing so that it can serve as a plain function pointer; its results go
  // through the user argument. The record is copied during the call, and an error arrives the same
  // way with its code as the kind.
  auto cb = [](void *user, int32_t, int32_t kind, void *record, void *) {
    auto *s = static_cast<Seen *>(user);
    s->kind = kind;
    if (record != nullptr) memcpy(&s->eph, record, sizeof s->eph);
  };
  o->ops.decode(o, f.data(), static_cast<int32_t>(f.size()), &seen, cb);
  EXPECT_EQ(seen.kind, MQCODEC_KIND_NAVSLOT_UB370);
  EXPECT_EQ(seen.eph.prn, 25);
  // The message gives only the difference to a reference axis of 27906100 m, chosen by the orbit
  // type in byte 2.
  EXPECT_DOUBLE_EQ(seen.eph.a, 27906100.0 + 120.5);
  EXPECT_DOUBLE_EQ(seen.eph.e, 0.002);
  EXPECT_DOUBLE_EQ(seen.eph.omega_dot, -7e-9);
  EXPECT_DOUBLE_EQ(seen.eph.af2, 1e-18);
  EXPECT_EQ(seen.eph.toe, static_cast<uint32_t>(mqcodec_gpst2time(2300, 14400).time) + 14);
  b[2] = 0;
  // The frame is built again because the CRC has to match the changed body; otherwise the CRC
  // error would hide the refusal of orbit type 0.
  const Bytes bad = nov_frame(3000, b);
  o->ops.decode(o, bad.data(), static_cast<int32_t>(bad.size()), &seen, cb);
  EXPECT_EQ(seen.kind, -8006);
  mqcodec_get_raw_allocator()->free(o);
}

// The GLONASS ephemeris' offset word (Moscow time minus the message time scale, s) is read as a
// signed 32-bit count; the IODE and UTC offset sums stay exact for every value of it (the two
// extremes overflowed 32-bit sums). A UTC offset that is not positive or not a 32-bit count is
// not stored.
TEST(Ub370Ephemerides, GlonassOffsetWordOfAnyValue) {
  struct Case {
    uint32_t word;
    int32_t iode, utc;
  };
  // The 64-bit type keeps the expected sums exact: 2700 + 2147483647 does not fit 32 bits.
  const int64_t tod = 2700;  // time of day of the message (s)
  // The UTC offset is 10800 less the signed word. 0xFFFFFFFF is -1 and gives 10801; 0x7FFFFFFF
  // gives a negative result and 0x80000056, which is -2147483562, gives 2147494362, beyond 32
  // bits, so both yield 0. The IODE division truncates toward zero for the negative sum as well.
  const Case cases[] = {
      {10782, static_cast<int32_t>((tod + 10782) / 900), 18},
      {0xFFFFFFFFu, static_cast<int32_t>((tod - 1) / 900), 10801},
      {0x7FFFFFFFu, static_cast<int32_t>((tod + INT32_MAX) / 900), 0},
      {0x80000056u, static_cast<int32_t>((tod - 2147483562) / 900), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    // A fresh state for each word, so that a UTC offset stored by an earlier case cannot pass for
    // this one's.
    Reader rd(MQCODEC_FMT_UB370_NATIVE);
    Bytes glo(144, 0);
    put<uint16_t>(glo, 0, 38 + 1);
    put<uint16_t>(glo, 2, 7 - 4);
    put<uint16_t>(glo, 6, 2300);
    put<uint32_t>(glo, 8, 86400 * 2 * 1000 + 2700 * 1000);
    put<uint32_t>(glo, 12, c.word);
    ASSERT_EQ(rd.feed(nov_frame(723, glo)), R{103});
    const auto *g = rd.rec<mqcodec_geph>(103);
    EXPECT_EQ(g->iode, c.iode);
    EXPECT_EQ(g->utc_offset, c.utc);
  }
}

// The reference-axis message carries its toc as a double: a value the 32-bit seconds cannot
// hold (not a number, negative, 2^32 or more) gives toc 0 rather than an undefined conversion.
TEST(Ub370Ephemerides, ReferenceAxisTocOutOfRangeIsNoTime) {
  struct Case {
    double toc;
    uint32_t want;
  };
  // The limits are tried from both sides: 4294967295 is the last value kept and 4294967296 the
  // first refused. A value in range only loses its fraction.
  const Case cases[] = {{86400.75, 86400u}, {4294967295.0, 4294967295u}, {4294967296.0, 0u},
                        {-1.0, 0u},         {NAN, 0u},                   {6.1e285, 0u}};
  mqcodec_object_param p{0, 1, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  ASSERT_NE(o, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.toc);
    Bytes b(248, 0);
    b[0] = 25;
    b[2] = 3;
    put<uint16_t>(b, 7, 2300);
    put<double>(b, 153, c.toc);
    const Bytes f = nov_frame(3000, b);
    mqcodec_eph got{};
    auto cb = [](void *user, int32_t, int32_t kind, void *record, void *) {
      if (kind == MQCODEC_KIND_NAVSLOT_UB370 && record != nullptr) memcpy(user, record, sizeof(mqcodec_eph));
    };
    // A nonzero start value, so that an expected 0 must have been written by the decoder.
    got.toc = 12345;
    o->ops.decode(o, f.data(), static_cast<int32_t>(f.size()), &got, cb);
    EXPECT_EQ(got.prn, 25);
    EXPECT_EQ(got.toc, c.want);
  }
  mqcodec_get_raw_allocator()->free(o);
}

TEST(Ub370Parameters, IonosphereUtcVisibilityAndHeading) {
  Reader rd(MQCODEC_FMT_UB370_NATIVE);
  Bytes iono(68, 0);
  // Each coefficient has its own value, so the last one, 8e-8 at offset 56, also shows that the
  // order and the spacing are right.
  for (int i = 0; i < 8; ++i) put<double>(iono, 8 * i, (i + 1) * 1e-8);
  ASSERT_EQ(rd.feed(own_frame(9, iono)), R{116});
  EXPECT_DOUBLE_EQ(rd.rec<mqcodec_navpar>(116)->ion[7], 8e-8);
  Bytes u(48, 0);
  put<uint32_t>(u, 0, 2300);
  put<uint32_t>(u, 4, 405504);
  put<double>(u, 8, 1e-9);
  put<double>(u, 16, -2e-15);
  put<int32_t>(u, 32, 18);
  ASSERT_EQ(rd.feed(own_frame(19, u)), R{110});
  const auto *n = rd.rec<mqcodec_navpar>(110);
  EXPECT_DOUBLE_EQ(n->a0, 1e-9);
  EXPECT_DOUBLE_EQ(n->a1, -2e-15);
  EXPECT_DOUBLE_EQ(n->tot, 405504);
  EXPECT_DOUBLE_EQ(n->wnt, 2300);
  EXPECT_DOUBLE_EQ(n->leaps, 18);
  // Message 20 orders its fields differently from message 19: the constant term is at 0 instead of
  // 8, and the week and reference time are at 20 and 24.
  Bytes u20(48, 0);
  put<double>(u20, 0, 3e-9);
  put<uint32_t>(u20, 20, 2299);
  put<uint32_t>(u20, 24, 61440);
  put<int32_t>(u20, 36, 18);
  ASSERT_EQ(rd.feed(own_frame(20, u20)), R{112});
  n = rd.rec<mqcodec_navpar>(112);
  EXPECT_DOUBLE_EQ(n->a0, 3e-9);
  EXPECT_DOUBLE_EQ(n->wnt, 2299);
  EXPECT_DOUBLE_EQ(n->tot, 61440);

  // The count is at 12, the entries start at 16 and each takes 40 bytes, with the elevation 8
  // bytes into the entry.
  Bytes vis(16 + 40 * 3, 0);
  put<uint32_t>(vis, 12, 3);
  for (int i = 0; i < 3; ++i) {
    put<uint32_t>(vis, 16 + 40 * i, 10 + i);
    put<double>(vis, 16 + 40 * i + 8, 10.0 * (i + 1));
  }
  ASSERT_EQ(rd.feed(own_frame(1043, vis)), R{138});
  const auto *sv = rd.rec<mqcodec_raw_satvis>(138);
  const auto *entries = reinterpret_cast<const mqcodec_novatel_satvis_entry *>(sv->sats);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].sat_id, static_cast<uint32_t>(10 + i));
    EXPECT_DOUBLE_EQ(entries[i].elevation, 10.0 * (i + 1));
  }

  Bytes h(44, 0);
  put<float>(h, 12, 123.5f);
  // Each byte holds its own offset, so the expected tail shows that the byte at 40 is left out,
  // the later ones move up and the last place is zero.
  for (int i = 36; i < 44; ++i) h[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(rd.feed(own_frame(971, h)), R{139});
  const auto *hd = rd.rec<mqcodec_novatel_heading>(139);
  EXPECT_FLOAT_EQ(hd->heading, 123.5f);
  const uint8_t tail[8] = {36, 37, 38, 39, 41, 42, 43, 0};
  EXPECT_EQ(memcmp(hd->tail, tail, 8), 0);
}

TEST(Ub370Entries, BlockReaderLeavesInputAndDeframerReportsOnce) {
  Reader rd(MQCODEC_FMT_UB370_NOVATEL);
  Bytes f = nov_frame(43, full_obs({{5, 0, 2.1e7, 1e8, 1, 45, 12.0f, trk(kGps, 0)}}));
  f[0] = f[1] = f[2] = 0;  // the block's sync is not looked at, nor written
  const Bytes copy = f;
  int32_t used = 0;
  // The CRC was computed with the sync in place and no longer matches the zeroed bytes as they
  // stand, yet the block is accepted; this entry must not compare the two directly.
  EXPECT_EQ(mqcodec_input_ub370_block(&rd.s, f.data(), static_cast<int32_t>(f.size()), &used), 101);
  EXPECT_EQ(used, static_cast<int32_t>(f.size()));
  EXPECT_EQ(f, copy);
  // Seven bytes are refused with -1, whereas a frame that lacks only its last byte gives 0.
  EXPECT_EQ(mqcodec_input_ub370_block(&rd.s, f.data(), 7, &used), -1);
  EXPECT_EQ(mqcodec_input_ub370_block(&rd.s, f.data(), static_cast<int32_t>(f.size() - 1), &used), 0);

  auto *d = new mqcodec_novatel_deframe{};
  const Bytes own = own_frame(4, Bytes(68, 0));
  R got;
  for (uint8_t x : own)
    if (int32_t v = mqcodec_deframe_ub370(d, x)) got.push_back(v);
  // The result is the length of the whole frame, 24 + 68 + 4 = 96, and it comes once for all the
  // bytes fed.
  EXPECT_EQ(got, R{static_cast<int32_t>(own.size())});
  // Clearing the count makes the next byte the start of a new sync search.
  d->count = 0;
  got.clear();
  for (uint8_t x : Bytes{0xAA, 0x44, 0x13})
    if (int32_t v = mqcodec_deframe_ub370(d, x)) got.push_back(v);
  // The first two bytes fit both framings; a third byte that is neither B5 nor 12 is reported as
  // an error.
  EXPECT_EQ(got, R{-8006});
  delete d;
}

TEST(Ub370Memory, StreamsAllocateOnceAndFailuresRelease) {
  const Bytes own = own_frame(12, own_obs({{5, 0, 2.1e7, 1.1e8, 1, 45, 30, trk(kGps, 0)}}));
  const Bytes nov = nov_frame(43, full_obs({{5, 0, 2.1e7, 1.1e8, 1, 45, 12.0f, trk(kGps, 0)}}));
  CodecAllocCounter counter;
  {
    Reader rd(MQCODEC_FMT_UB370_NATIVE);
    // The first frame of each form may allocate, so the count is taken only after both have been
    // read once.
    ASSERT_EQ(rd.feed(own), kObs);
    ASSERT_EQ(rd.feed(nov), kObs);
    const long before = counter.allocations();
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(rd.feed(own), kObs);
      ASSERT_EQ(rd.feed(nov), kObs);
      // Clearing the epoch between rounds must keep its storage; releasing it would show up as new
      // allocations in the next round.
      mqcodec_raw_dynamic_zero(&rd.s, 101);
    }
    EXPECT_EQ(counter.allocations(), before);
  }
  {
    Reader rd(MQCODEC_FMT_UB370_NATIVE);
    // Set after the state is initialised, so that the failure hits the allocation made while
    // reading. The same reader must then decode the next frame, which shows that the failed
    // attempt left nothing half built.
    counter.fail_at(1);
    EXPECT_EQ(rd.feed(nov), R{-8003});
    EXPECT_EQ(rd.s.obs, nullptr);
    EXPECT_EQ(rd.feed(nov), kObs);
  }
  // Checked outside both blocks because the readers release their storage only in their
  // destructors.
  EXPECT_EQ(counter.outstanding(), 0u);
}

}  // namespace
