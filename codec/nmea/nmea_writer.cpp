// NMEA 0183 writer: templates of typed fields, one formatter and the sentence writers.
#include "codec/nmea/nmea_writer.h"

#include <math.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/nmea/nmea.h"
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

using mqcodec::detail::alloc_zeroed;
using mqcodec::detail::release;

namespace {

// Turns a navigation solution into NMEA 0183 text in two stages. mqcodec_nmea_clone fills a record
// from the solution, and mqcodec_nmea_encode_bybuf picks the writer for the requested kind. The
// writer packs the record's values into a zeroed scratch block, and emit has mqcodec_nmea_format
// print that block and appends the result to the caller's buffer. The block holds raw bytes
// without type marks, so the order and C++ type of the packed values must match the row's letters
// in kRows exactly. Writers return the bytes written, or an error code when the scratch block
// can't be allocated. The record is freed with mqcodec_nmea_clonestruct_free.
constexpr int kScratch = 220, kGsvScratch = 800;
constexpr double kPi = 3.1415926535897932;
constexpr double kKmhToKnots = 0.5399568034557235;  // 1 / 1.852
constexpr double kKnotsToKmh = 1.852;
constexpr double kMsToKmh = 3.6;

constexpr char kTalkers[6][3] = {"GP", "GA", "GL", "GN", "BD", "PT"};
constexpr uint8_t kSysToTalker[9] = {0, 1, 2, 3, 4, 3, 3, 3, 5};
constexpr const char *kNames[22] = {"GGA", "GSV", "GRS", "GSA", "RMC", "ZDA", "VTG", "GLL",
                                    "PRO", "GBS", "ECT", "DHV", "GSN", "HDT", "GST", "UTA",
                                    "NTR", "NL,PJK", "NL,AVR", "GGA", "POO", "PRO"};

// The values are positions in kNames and also the sentence numbers the formatter tests, so a row
// can't be renumbered without moving its name too.
enum Row { kGga = 0, kGsv = 1, kGrs = 2, kGsa = 3, kRmc = 4, kZda = 5, kVtg = 6, kGll = 7,
           kHdt = 13, kGst = 14, kUta = 15, kNtr = 16, kPjk = 17, kAvr = 18 };

struct RowDef {
  Row row;
  const char *letters;
};
// One letter per field, in print order. The letter fixes both how many packed bytes the field
// takes (width) and its printf format, so changing a letter means changing the matching put in the
// writer.
constexpr RowDef kRows[] = {
    {kGga, "TDEDE11FpEpE13"}, {kGsv, "11222222222222222221"}, {kGrs, "T1pppppppppppp41"},
    {kGsa, "E1222222222222FFF4"}, {kRmc, "TEDEDEtA4AEE"}, {kZda, "T11222"}, {kVtg, "AEAEtEtEE"},
    {kGll, "DEDETEE"}, {kHdt, "AE"}, {kGst, "TpppAppp"}, {kUta, "TAAAEDDpEDDp2F1"},
    {kNtr, "T1pPPP2"}, {kPjk, "T4PEPE12FCE"}, {kAvr, "TPCPCBbp1F2"},
};

// A private template of a row, for one sentence.
mqcodec_nmea_template make_template(Row row, int talker) {
  // Starts with an empty mask, which means every field is printed; writers then set bits for the
  // fields to leave blank. A row absent from kRows would keep a count of 0.
  mqcodec_nmea_template t{};
  for (const RowDef &d : kRows) {
    if (d.row != row) continue;
    t.sentence = static_cast<uint8_t>(row);
    t.count = static_cast<uint8_t>(strlen(d.letters));
    memcpy(t.letters, d.letters, t.count);
  }
  t.talker = static_cast<uint8_t>(talker);
  return t;
}

// Talker index of a record: the talker option forces GPS ("GP").
int talker_index(const mqcodec_nmea_msg *m, int32_t option) {
  // Any nonzero option counts as index 0. An index outside 0..8 also falls back to talker 0, "GP".
  const int sys = option != 0 ? 0 : m->sys_index;
  return (sys >= 0 && sys <= 8) ? kSysToTalker[sys] : 0;
}
// Unlike talker_index this doesn't limit the range: an index that listed doesn't know selects no
// system, so GSA and GRS then write nothing.
int sys_index(const mqcodec_nmea_msg *m, int32_t option) { return option != 0 ? 0 : m->sys_index; }

// Bytes a field takes in the packed block. It must equal the size of the type the writer puts: 1
// for int8_t or char, 2 for int16_t, 4 for int32_t or float, 8 for double. 0 marks an unknown
// letter, which makes the formatter refuse the sentence.
int width(char letter) {
  switch (letter) {
    case '1': case 'E': return 1;
    case '2': case '3': case 'b': return 2;
    case '4': case 'F': case 't': case 'B': return 4;
    case 'A': case 'D': case 'd': case 'p': case 'P': case 'T': return 8;
    case 'C': return 20;
    case 'G': return 5;
    default: return 0;
  }
}

// Values packed back to back in field order, as the formatter reads them.
class Packer {
 public:
  Packer(uint8_t *block, size_t size) : b_(block), size_(size) {}
  template <typename T>
  void put(T v) {
    // A value that doesn't fit is dropped but still counted, so n_ then exceeds size_ and
    // everything put later is dropped too, instead of landing at a wrong offset. memcpy is needed
    // because values sit unaligned.
    if (n_ + sizeof v <= size_) memcpy(b_ + n_, &v, sizeof v);
    n_ += sizeof v;
  }
  // Writes exactly w bytes: the text, cut at w if longer, then zeros. The fixed length keeps the
  // next field at the offset the formatter expects.
  void text(const char *s, size_t w) {
    for (size_t i = 0; i < w; ++i) {
      const char c = (s != nullptr && i < strlen(s)) ? s[i] : '\0';
      put(c);
    }
  }
  // Zero filler for fields that print empty but still take up bytes in the block.
  void skip(size_t w) { text(nullptr, w); }

 private:
  uint8_t *b_;
  size_t size_;
  size_t n_ = 0;
};

// Scratch block of a writer, returned to the codec table on every path.
class Scratch {
 public:
  // n must cover the summed widths of the row. The largest is GRS with 8 + 1 + 12 * 8 + 4 + 1 =
  // 110 bytes, well within kScratch.
  explicit Scratch(size_t n) : p_(static_cast<uint8_t *>(alloc_zeroed(n))), n_(n) {}
  ~Scratch() { release(p_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  bool ok() const { return p_ != nullptr; }
  uint8_t *data() { return p_; }
  Packer packer() {
    // Clears the block each time, so a writer that loops over several sentences starts every one
    // without values from the last.
    memset(p_, 0, n_);
    return Packer(p_, n_);
  }

 private:
  uint8_t *p_;
  size_t n_;
};

// ddmm.mmmm of an angle in radians (signed). The minutes are rounded to the seven decimals the
// sentences print first, so that 59.99999996' becomes the next whole degree and not "60.0000000".
double ddmm(double rad) {
  // 45.5 degrees gives 45 * 100 + 30 = 4530. The sign is applied to degrees and minutes
  // separately, so -0.5 degrees still comes out as -30 although its degree part is zero.
  const double a = rad * 180.0 / kPi;
  double d = trunc(a);
  double m = round(fabs(a - d) * 60.0 * 1e7) / 1e7;
  // The carry moves away from zero, so a negative angle goes one degree further down.
  if (m >= 60.0) d += a < 0 ? -1.0 : 1.0, m = 0.0;
  return d * 100.0 + (a < 0 ? -m : m);
}

// Splits a day count into year, month and day. The count must start at the same epoch as
// mqcodec_time, which is how fill_time produces it.
void calendar(int32_t days, int *y, int *mo, int *d) {
  double ep[6];
  mqcodec_time2epoch(mqcodec_time{static_cast<int64_t>(days) * 86400, 0.0}, ep);
  *y = static_cast<int>(ep[0]);
  *mo = static_cast<int>(ep[1]);
  *d = static_cast<int>(ep[2]);
}

double hms(const mqcodec_nmea_msg *m) { return mqcodec_sod2hms(m->sod); }

// Knots and km/h of the record's ground speed.
void speeds(const mqcodec_nmea_msg *m, double *knots, double *kmh) {
  *knots = *kmh = 0.0;
  // The unit letter says which speed the record holds and the other is derived from it. With any
  // other letter both stay 0.
  if (m->speed_unit == 'N') {
    *knots = m->ground_speed;
    *kmh = m->ground_speed * kKnotsToKmh;
  } else if (m->speed_unit == 'K') {
    *kmh = m->ground_speed;
    *knots = m->ground_speed * kKmhToKnots;
  }
}

// Appends one formatted sentence at buffer + *at; false when it does not fit.
bool emit(uint8_t *buffer, int *at, const mqcodec_nmea_template &t, const uint8_t *packed) {
  // The margin leaves room for the five bytes of checksum and line end, which the formatter adds
  // beyond MQCODEC_NMEA_MAX_SENTENCE.
  char line[MQCODEC_NMEA_MAX_SENTENCE + 16];
  const int n = mqcodec_nmea_format(line, &t, packed);
  // On failure neither the buffer nor *at changes, so the caller can still return the size of the
  // sentences written before.
  if (n <= 0 || *at + n > MQCODEC_NMEA_WRITE_BYTES) return false;
  memcpy(buffer + *at, line, static_cast<size_t>(n));
  *at += n;
  return true;
}

// Systems of GSA and GRS, in order GPS, GLONASS, Galileo, BeiDou: system code, own index,
// GSA/GRS system id.
struct ListedSystem {
  int sys, index, id;
};
// The order here is the order in which the sentences come out. The second value is compared with
// the record's system index, the third is printed as the system id field.
constexpr ListedSystem kListed[] = {{MQCODEC_SYS_GPS, 0, 1}, {MQCODEC_SYS_GLO, 2, 2},
                                    {MQCODEC_SYS_GAL, 1, 3}, {MQCODEC_SYS_CMP, 4, 4}};

// Index 0, 1, 2 or 4 selects its one system, while 3 and 5..7 select all four. Index 8 matches
// none.
bool listed(int sys_index_value, const ListedSystem &s) {
  return sys_index_value == s.index || sys_index_value == 3 ||
         (sys_index_value >= 5 && sys_index_value <= 7);
}

// Up to 12 satellites of a system among the first n entries of the record's list.
int pick(const mqcodec_nmea_msg *m, int sys, const mqcodec_nmea_sat **out) {
  // Looks only at the first min(nsat, nsat_list) entries and keeps their order. The pointers
  // stored in out lead into the record's own list, so they last only as long as the record, and
  // out needs room for 12.
  int k = 0;
  const int n = m->sats != nullptr ? (m->nsat < m->nsat_list ? m->nsat : m->nsat_list) : 0;
  for (int i = 0; i < n && k < 12; ++i)
    if (mqcodec_satsys(m->sats[i].sat, nullptr) == sys) out[k++] = &m->sats[i];
  return k;
}

}  // namespace

// =============================================================================================
// Formatter.

uint16_t mqcodec_nmea_format(char *buffer, const mqcodec_nmea_template *t, const uint8_t *p) {
  // 5 and 21 are the last indices of kTalkers and kNames. Each refusal in this function returns 0
  // and leaves the caller's buffer untouched, because the text is built in a local array first.
  if (buffer == nullptr || t == nullptr || p == nullptr || t->talker > 5 || t->sentence > 21 ||
      t->count > MQCODEC_NMEA_TEMPLATE_LETTERS)
    return 0;
  constexpr int kCap = MQCODEC_NMEA_MAX_SENTENCE;
  char out[kCap + 64];
  int n = snprintf(out, sizeof out, "$%s%s,", kTalkers[t->talker], kNames[t->sentence]);
  // GGA, RMC and GLL: their two 'D' fields are latitude (ddmm.mmmm) and longitude (dddmm.mmmm),
  // printed with the fixed degree digits the sentences define (leading zeros kept).
  const bool angles = t->sentence == kGga || t->sentence == kRmc || t->sentence == kGll;
  // Counts the 'D' fields passed so far: 0 means latitude with two degree digits, anything later
  // longitude with three.
  int angle = 0;
  for (int i = 0; i < t->count; ++i) {
    const char L = t->letters[i];
    const int w = width(L);
    if (w == 0) return 0;
    // A masked field prints nothing, but the steps after this block still run for it: its bytes
    // are skipped, a 'D' is counted and its comma is written, so later fields keep their place and
    // format.
    if (!((t->mask >> i) & 1u)) {
      char f[400];  // room for any double printed in full
      f[0] = '\0';
      int8_t i8; int16_t i16; int32_t i32; float fl; double db;
      switch (L) {
        case '1': memcpy(&i8, p, 1); snprintf(f, sizeof f, "%d", i8); break;
        case '2': memcpy(&i16, p, 2); snprintf(f, sizeof f, "%02d", i16); break;
        case '3': memcpy(&i16, p, 2); snprintf(f, sizeof f, "%04d", i16); break;
        case '4':  // the dates of RMC and PJK keep their leading zeros
          memcpy(&i32, p, 4);
          snprintf(f, sizeof f, (t->sentence == kRmc || t->sentence == kPjk) ? "%06d" : "%d", i32);
          break;
        case 'F': memcpy(&fl, p, 4); snprintf(f, sizeof f, "%.1f", fl); break;
        case 't': memcpy(&fl, p, 4); snprintf(f, sizeof f, "%.2f", fl); break;
        case 'A': memcpy(&db, p, 8); snprintf(f, sizeof f, "%.6f", db); break;
        case 'D':
          memcpy(&db, p, 8);
          // The widths cover ddmm.mmmmmmm (12) and dddmm.mmmmmmm (13), so 530.5 as latitude prints
          // as 0530.5000000. A minus sign would use up one digit, which is why the GGA, RMC and
          // GLL writers pass absolute values and a hemisphere letter.
          snprintf(f, sizeof f, !angles ? "%.7f" : angle == 0 ? "%012.7f" : "%013.7f", db);
          break;
        case 'd': memcpy(&db, p, 8); snprintf(f, sizeof f, "%.8f", db); break;
        case 'p': memcpy(&db, p, 8); snprintf(f, sizeof f, "%.4f", db); break;
        case 'P': memcpy(&db, p, 8); snprintf(f, sizeof f, "%+.4f", db); break;
        // Nine characters hold hhmmss.ss with its leading zeros: 10203 prints as 010203.00. Larger
        // values, such as the date and time of NTR, simply take more digits.
        case 'T': memcpy(&db, p, 8); snprintf(f, sizeof f, "%09.2f", db); break;
        case 'E': f[0] = static_cast<char>(p[0]); f[1] = '\0'; break;
        case 'C': case 'G': {
          int k = 0;
          // Text ends at the first zero byte or at the full field width, so a full field needs no
          // terminator.
          while (k < w && p[k] != '\0') {
            f[k] = static_cast<char>(p[k]);
            ++k;
          }
          f[k] = '\0';
          break;
        }
        default: break;  // 'b', 'B': always empty
      }
      const int len = static_cast<int>(strlen(f));
      if (n + len > kCap) return 0;  // refused whole, never cut
      memcpy(out + n, f, static_cast<size_t>(len));
      n += len;
    }
    if (L == 'D') ++angle;
    p += w;
    if (i + 1 < t->count) {
      if (n + 1 > kCap) return 0;
      out[n++] = ',';
    }
  }
  uint8_t x = 0;
  // The checksum is the XOR of the characters between '$' and '*', both excluded, hence the start
  // at 1.
  for (int i = 1; i < n; ++i) x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(out[i]));
  n += snprintf(out + n, sizeof out - static_cast<size_t>(n), "*%02X\r\n", x);
  // No terminating zero is copied; the caller has to use the returned length.
  memcpy(buffer, out, static_cast<size_t>(n));
  return static_cast<uint16_t>(n);
}

// =============================================================================================
// Writers.

int32_t mqcodec_gga_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  mqcodec_nmea_template t = make_template(kGga, talker_index(m, opt));
  Packer k = s.packer();
  const double geoid = mqcodec_geoidh(m->llh);
  k.put(hms(m));
  k.put(fabs(ddmm(m->llh[0])));
  k.put(m->llh[0] < 0 ? 'S' : 'N');
  k.put(fabs(ddmm(m->llh[1])));
  k.put(m->llh[1] < 0 ? 'W' : 'E');
  k.put(static_cast<int8_t>(m->quality));
  k.put(static_cast<int8_t>(m->nsat));
  k.put(m->hdop);
  // Subtracting the geoid height turns the record's height into one above the geoid: 120.5 with a
  // geoid height of 20.25 gives 100.25. The value is rounded to float precision, then widened
  // again because letter 'p' reads eight bytes.
  k.put(static_cast<double>(static_cast<float>(m->llh[2] - geoid)));
  k.put('M');
  k.put(geoid);
  k.put('M');
  k.put(static_cast<int8_t>(m->age));
  k.put(static_cast<int16_t>(m->station));
  // With quality 0 only the time (bit 0) and the quality (bit 5) are printed, a mask of 0x3FDE.
  // Otherwise just the last two fields, age and station, are left empty; they are packed all the
  // same to match the template.
  t.mask = m->quality == 0 ? ~((1u << 0) | (1u << 5)) & 0x3FFFu : (1u << 12) | (1u << 13);
  int at = 0;
  // The result isn't needed: if the sentence doesn't fit, at is still 0 and the writer reports
  // zero bytes. The other single-sentence writers do the same.
  emit(buffer, &at, t, s.data());
  return at;
}

int32_t mqcodec_hdt_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  k.put(m->attitude[1]);
  k.put('T');
  int at = 0;
  emit(buffer, &at, make_template(kHdt, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_gst_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  k.put(hms(m));
  // These record fields are floats but letter 'p' reads a double, so each is widened before
  // packing.
  for (float v : {m->rms, m->semi_major, m->semi_minor}) k.put(static_cast<double>(v));
  k.put(m->orientation);
  for (float v : {m->sd_lat, m->sd_lon, m->sd_alt}) k.put(static_cast<double>(v));
  int at = 0;
  emit(buffer, &at, make_template(kGst, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_rmc_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  double knots, kmh;
  speeds(m, &knots, &kmh);
  int y, mo, d;
  calendar(m->days, &y, &mo, &d);
  k.put(hms(m));
  k.put(m->status);
  k.put(fabs(ddmm(m->llh[0])));
  k.put(m->llh[0] < 0 ? 'S' : 'N');
  k.put(fabs(ddmm(m->llh[1])));
  k.put(m->llh[1] < 0 ? 'W' : 'E');
  // Narrowed because letter 't' reads four bytes; putting the double would shift every field after
  // it.
  k.put(static_cast<float>(knots));
  k.put(m->course);
  // Day, month, two-digit year: 5 March 2024 gives 50000 + 300 + 24 = 50324, which the formatter
  // pads to 050324.
  k.put(static_cast<int32_t>(d * 10000 + mo * 100 + y % 100));
  // The size and the direction go into separate fields, so the sign becomes 'E' for zero or more
  // and 'W' below zero.
  k.put(fabs(m->course_mag));
  k.put(m->course_mag >= 0 ? 'E' : 'W');
  k.put(m->mode);
  int at = 0;
  emit(buffer, &at, make_template(kRmc, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_vtg_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  double knots, kmh;
  // One stored speed yields both printed ones, so the knots and km/h fields always agree whichever
  // unit the record uses.
  speeds(m, &knots, &kmh);
  k.put(m->course);
  k.put('T');
  k.put(m->course_mag);
  k.put('M');
  k.put(static_cast<float>(knots));
  k.put('N');
  k.put(static_cast<float>(kmh));
  k.put('K');
  k.put(m->mode);
  int at = 0;
  emit(buffer, &at, make_template(kVtg, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_zda_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  int y, mo, d;
  calendar(m->days, &y, &mo, &d);
  k.put(hms(m));
  // Letter '1' prints without padding, so day 5 comes out as 5. The two zone values are put
  // without a cast and so must be int16_t in the record to match letter '2'.
  k.put(static_cast<int8_t>(d));
  k.put(static_cast<int8_t>(mo));
  k.put(static_cast<int16_t>(y));
  k.put(m->zone_hours);
  k.put(m->zone_minutes);
  int at = 0;
  emit(buffer, &at, make_template(kZda, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_gll_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  // Position comes before time here, the reverse of RMC, but latitude is still the first 'D'
  // field, which the formatter's angle count relies on.
  k.put(fabs(ddmm(m->llh[0])));
  k.put(m->llh[0] < 0 ? 'S' : 'N');
  k.put(fabs(ddmm(m->llh[1])));
  k.put(m->llh[1] < 0 ? 'W' : 'E');
  k.put(hms(m));
  k.put(m->status);
  k.put(m->mode);
  int at = 0;
  emit(buffer, &at, make_template(kGll, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_uta_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  k.put(hms(m));
  for (double a : m->attitude) k.put(a);
  k.put('B');
  // There are no hemisphere fields in this row, so the angles keep their sign. 'B' precedes the
  // base position and 'R' the record's own.
  k.put(ddmm(m->base_llh[0]));
  k.put(ddmm(m->base_llh[1]));
  k.put(m->base_llh[2]);
  k.put('R');
  k.put(ddmm(m->llh[0]));
  k.put(ddmm(m->llh[1]));
  k.put(m->llh[2]);
  k.put(m->nsat);
  k.put(m->pdop);
  k.put(static_cast<int8_t>(m->uta_quality));
  int at = 0;
  emit(buffer, &at, make_template(kUta, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_ntr_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  int y, mo, d;
  calendar(m->days, &y, &mo, &d);
  // Joins date and time into one number of the form yyyymmddhhmmss: 5 March 2024, 12:30:15 becomes
  // 20240305123015. A double holds 14 digits plus the two printed decimals closely enough.
  k.put(y * 1e10 + mo * 1e8 + d * 1e6 + hms(m));
  k.put(static_cast<int8_t>(m->quality));
  k.put(m->range);
  k.put(m->northing);
  k.put(m->easting);
  k.put(m->ntr_value3);
  k.put(m->station);
  int at = 0;
  emit(buffer, &at, make_template(kNtr, talker_index(m, opt)), s.data());
  return at;
}

int32_t mqcodec_pjk_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  int y, mo, d;
  calendar(m->days, &y, &mo, &d);
  char height[21];
  // The record's text may fill all 20 bytes without a zero, and Packer::text calls strlen, so a
  // terminated copy is made first.
  memcpy(height, m->height_text, 20);
  height[20] = '\0';
  k.put(hms(m));
  // Month comes first here, unlike RMC: 5 March 2024 gives 30524, printed as 030524.
  k.put(static_cast<int32_t>(mo * 10000 + d * 100 + y % 100));
  k.put(m->northing);
  k.put('N');
  k.put(m->easting);
  k.put('E');
  k.put(static_cast<int8_t>(m->pjk_quality));
  k.put(m->nsat);
  k.put(m->hdop);
  k.text(height, 20);
  k.put('M');
  int at = 0;
  // Talker 5 is "PT", which with the name "NL,PJK" forms $PTNL,PJK. The talker option therefore
  // has no effect; AVR works the same way.
  emit(buffer, &at, make_template(kPjk, 5), s.data());
  return at;
}

int32_t mqcodec_avr_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  Packer k = s.packer();
  double yaw = m->attitude[0];
  // Shifts by a single turn towards the range -180 to 180, so 270 becomes -90 and -190 becomes
  // 170. Input more than one turn away would stay outside the range.
  if (yaw > 180.0) yaw -= 360.0;
  else if (yaw < -180.0) yaw += 360.0;
  k.put(hms(m));
  k.put(yaw);
  k.text("YAW", 20);
  k.put(m->attitude[1]);
  k.text("TILT", 20);
  // These fill the 'B' and 'b' fields, which print empty; without them range would be read six
  // bytes too early.
  k.skip(4);
  k.skip(2);
  k.put(m->range);
  k.put(static_cast<int8_t>(m->pjk_quality));
  k.put(m->pdop);
  k.put(m->nsat);
  int at = 0;
  emit(buffer, &at, make_template(kAvr, 5), s.data());
  return at;
}

int32_t mqcodec_gsa_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  const int sysx = sys_index(m, opt);
  int at = 0;
  for (const ListedSystem &ls : kListed) {
    if (!listed(sysx, ls)) continue;
    const mqcodec_nmea_sat *sel[12];
    const int n = pick(m, ls.sys, sel);
    // A system without satellites gets no sentence at all, so a record with no satellite list
    // returns zero bytes.
    if (n == 0) continue;
    mqcodec_nmea_template t = make_template(kGsa, talker_index(m, opt));
    Packer k = s.packer();
    k.put(m->gsa_mode);
    k.put(static_cast<int8_t>(m->gsa_fix));
    for (int i = 0; i < 12; ++i) {
      int prn = 0;
      if (i < n) mqcodec_satsys(sel[i]->sat, &prn);
      else t.mask |= 1u << (2 + i);
      // GLONASS slot numbers are moved up by 64, so slot 1 prints as 65 and can't be confused with
      // a GPS number.
      k.put(static_cast<int16_t>(ls.sys == MQCODEC_SYS_GLO ? prn + 64 : prn));
    }
    k.put(m->pdop);
    k.put(m->hdop);
    k.put(m->vdop);
    k.put(static_cast<int32_t>(ls.id));
    // Stops at the first sentence that doesn't fit; those already written stay whole and are
    // counted in the result.
    if (!emit(buffer, &at, t, s.data())) break;
  }
  return at;
}

int32_t mqcodec_grs_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  const int sysx = sys_index(m, opt);
  int at = 0;
  for (const ListedSystem &ls : kListed) {
    if (!listed(sysx, ls)) continue;
    const mqcodec_nmea_sat *sel[12];
    const int n = pick(m, ls.sys, sel);
    if (n == 0) continue;
    mqcodec_nmea_template t = make_template(kGrs, talker_index(m, opt));
    Packer k = s.packer();
    k.put(hms(m));
    k.put(static_cast<int8_t>(m->grs_mode));
    for (int i = 0; i < 12; ++i) {
      double r = i < n ? sel[i]->residual : 0.0;
      // Residuals of 100 or more in size lose their fraction, rounded down: 123.4 becomes 123 and
      // -123.4 becomes -124.
      if (fabs(r) >= 100.0) r = static_cast<double>(floorf(static_cast<float>(r)));
      // A residual of zero is printed blank, exactly like an unused slot.
      if (fabs(r) <= 1e-15) t.mask |= 1u << (2 + i);
      k.put(r);
    }
    k.put(static_cast<int32_t>(ls.id));
    k.put(static_cast<int8_t>(m->grs_signal));
    if (!emit(buffer, &at, t, s.data())) break;
  }
  return at;
}

int32_t mqcodec_gsv_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t opt) {
  Scratch s(kGsvScratch);
  if (!s.ok()) return MQCODEC_ERR_ALLOC;
  const int total_sats = m->sats != nullptr && m->nsat_list > 0 ? m->nsat_list : 0;
  // Sentences: four satellites of one system code each, codes 1..8 in order.
  int sentences = 0;
  for (int code = 1; code <= 8; ++code) {
    int c = 0;
    // The total has to be known before the first sentence is written, since each one carries it.
    // Rounding up per code means five satellites of one code and four of another need 2 + 1 = 3
    // sentences.
    for (int i = 0; i < total_sats; ++i) c += m->sats[i].sys == code;
    sentences += (c + 3) / 4;
  }
  int at = 0, number = 0;
  for (int code = 1; code <= 8; ++code) {
    const mqcodec_nmea_sat *group[4];
    int g = 0;
    // Runs one step past the list so that a last group of fewer than four is still written.
    for (int i = 0; i <= total_sats; ++i) {
      if (i < total_sats && m->sats[i].sys == code) group[g++] = &m->sats[i];
      // Goes on to write only when the group is full, or when the list has ended with something
      // left in it.
      if (g == 0 || (g < 4 && i < total_sats)) continue;
      mqcodec_nmea_template t = make_template(kGsv, talker_index(m, opt));
      Packer k = s.packer();
      k.put(static_cast<int8_t>(sentences));
      k.put(static_cast<int8_t>(++number));
      // This is the size of the whole list, the same in each sentence, not the count for the
      // current code.
      k.put(static_cast<int16_t>(total_sats));
      for (int j = 0; j < 4; ++j) {
        int prn = 0;
        if (j < g) mqcodec_satsys(group[j]->sat, &prn);
        else t.mask |= 0xFu << (3 + 4 * j);
        k.put(static_cast<int16_t>(prn));
        k.put(static_cast<int16_t>(j < g ? group[j]->elevation : 0));
        k.put(static_cast<int16_t>(j < g ? group[j]->azimuth : 0));
        k.put(static_cast<int16_t>(j < g ? group[j]->snr : 0));
      }
      k.put(static_cast<int8_t>(group[0]->sys));
      if (!emit(buffer, &at, t, s.data())) return at;
      g = 0;
    }
  }
  return at;
}

// =============================================================================================
// Writer record from a solution, and the encode dispatch.

namespace {

void fill_time(mqcodec_nmea_msg *m, const mqcodec_nmea_solinfo *sol) {
  if (sol->time == nullptr) return;
  const mqcodec_time t = sol->time->time;
  // Rounds down for times before the epoch too, which plain division wouldn't: -1 s gives day -1
  // and second 86399, so the second of day is never negative.
  const int64_t days = t.time >= 0 ? t.time / 86400 : (t.time - 86399) / 86400;
  m->days = static_cast<int32_t>(days);
  m->sod = static_cast<double>(t.time - days * 86400) + t.sec;
}

void fill_llh(mqcodec_nmea_msg *m, const mqcodec_nmea_solinfo *sol, int n) {
  if (sol->pos == nullptr) return;
  // RMC and GLL ask for two values only, latitude and longitude, and the height keeps its cleared
  // 0.
  for (int i = 0; i < n; ++i) m->llh[i] = sol->pos->llh[i];
}

char solution_status(const mqcodec_nmea_solinfo *sol) {
  return sol->status != nullptr && sol->status->quality != 0 ? 'A' : 'V';
}

// Ground speed in km/h from the east and north velocity (m/s).
void fill_speed(mqcodec_nmea_msg *m, const mqcodec_nmea_solinfo *sol) {
  m->speed_unit = 'K';
  // East 3 and north 4 m/s give 5 m/s, or 18 km/h, from which speeds later derives the knots.
  // Without a velocity the speed stays 0.
  if (sol->vel != nullptr) m->ground_speed = hypot(sol->vel->v[0], sol->vel->v[1]) * kMsToKmh;
  m->course = m->course_mag = 0.0;
  m->mode = 'A';
}

void fill_dops(mqcodec_nmea_msg *m, const mqcodec_nmea_solinfo *sol) {
  if (sol->ext == nullptr) return;
  m->pdop = static_cast<float>(sol->ext->pdop);
  m->hdop = static_cast<float>(sol->ext->hdop);
  m->vdop = static_cast<float>(sol->ext->vdop);
}

// Returns false only when memory runs out; a solution without satellites is a success with an
// empty list. The new array belongs to the record.
bool fill_sats(mqcodec_nmea_msg *m, const mqcodec_nmea_solinfo *sol) {
  const mqcodec_nmea_sol_satlist *list = sol->status != nullptr ? sol->status->list : nullptr;
  if (list == nullptr || list->sats == nullptr || list->n == 0) return true;
  m->sats = static_cast<mqcodec_nmea_sat *>(alloc_zeroed(sizeof(mqcodec_nmea_sat) * list->n));
  if (m->sats == nullptr) return false;
  for (uint16_t i = 0; i < list->n; ++i) {
    // Only the satellite number is set, which is enough for pick, as it derives the system from
    // that number.
    m->sats[i].sat = mqcodec_satno(mqcodec::sys_from_index(list->sats[i].sys), list->sats[i].prn);
  }
  m->nsat_list = static_cast<int16_t>(list->n);
  return true;
}

}  // namespace

void *mqcodec_nmea_clone(const void *solution, int32_t kind) {
  auto *m = static_cast<mqcodec_nmea_msg *>(alloc_zeroed(sizeof(mqcodec_nmea_msg)));
  // Covers two cases: null when the allocation failed, and a cleared record when there is no
  // solution. Blocks missing from a solution likewise leave their fields at 0.
  if (m == nullptr || solution == nullptr) return m;
  const auto *sol = static_cast<const mqcodec_nmea_solinfo *>(solution);
  const mqcodec_nmea_sol_status *st = sol->status;
  const mqcodec_nmea_sol_pos *pos = sol->pos;
  switch (kind) {
    case MQCODEC_NMEA_GGA:
      fill_time(m, sol);
      fill_llh(m, sol, 3);
      if (st != nullptr) {
        m->quality = st->quality;
        m->nsat = st->nsat;
        m->age = static_cast<int16_t>(st->age);
        // The station is taken over only for quality 4 and above.
        m->station = st->quality >= 4 ? static_cast<int16_t>(st->station) : 0;
      }
      fill_dops(m, sol);
      break;
    case MQCODEC_NMEA_UTA:
      fill_time(m, sol);
      fill_llh(m, sol, 3);
      // The engine's solution holds no attitude block: of the three attitude values it knows
      // only the heading (of the velocity), so fields 0 and 2 stay 0.
      if (sol->vel != nullptr) m->attitude[1] = sol->vel->heading;
      if (st != nullptr) {
        memcpy(m->base_llh, st->ref_llh, sizeof m->base_llh);
        m->nsat = st->nsat;
        m->uta_quality = st->quality;
      }
      fill_dops(m, sol);
      break;
    case MQCODEC_NMEA_HDT:
      if (sol->vel != nullptr) m->attitude[1] = sol->vel->heading;
      break;
    case MQCODEC_NMEA_GST:
      fill_time(m, sol);
      if (pos != nullptr) {
        m->rms = pos->sd_3d;
        // The deviations are stored east, north, up, so latitude takes index 1 and longitude index
        // 0.
        m->sd_lat = pos->sd_enu[1];
        m->sd_lon = pos->sd_enu[0];
        m->sd_alt = pos->sd_enu[2];
        // The error ellipse of the east and north deviations (the block keeps no correlation of
        // the two): its axes are the larger and the smaller, the orientation that of the larger
        // from true north (degrees).
        const bool north = pos->sd_enu[1] >= pos->sd_enu[0];
        m->semi_major = north ? pos->sd_enu[1] : pos->sd_enu[0];
        m->semi_minor = north ? pos->sd_enu[0] : pos->sd_enu[1];
        m->orientation = north ? 0.0 : 90.0;
      }
      fill_dops(m, sol);
      break;
    case MQCODEC_NMEA_GSA:
      if (st != nullptr) m->nsat = st->nsat;
      if (!fill_sats(m, sol)) {
        // The satellite array is what failed to allocate, so the record itself is all there is to
        // free.
        release(m);
        return nullptr;
      }
      m->gsa_mode = 'M';
      m->gsa_fix = 3;
      fill_dops(m, sol);
      break;
    case MQCODEC_NMEA_RMC:
    case MQCODEC_NMEA_VTG:
      if (kind == MQCODEC_NMEA_RMC) {
        fill_time(m, sol);
        fill_llh(m, sol, 2);
        m->status = solution_status(sol);
      }
      fill_speed(m, sol);
      break;
    case MQCODEC_NMEA_ZDA:
      fill_time(m, sol);
      break;
    case MQCODEC_NMEA_GLL:
      fill_time(m, sol);
      fill_llh(m, sol, 2);
      m->status = solution_status(sol);
      m->mode = 'A';
      break;
    default:
      break;  // NTR, PJK, AVR, GSV and GRS stay cleared
  }
  return m;
}

int32_t mqcodec_nmea_clonestruct_free(void *clone) {
  auto *m = static_cast<mqcodec_nmea_msg *>(clone);
  if (m == nullptr) return 0;
  // The list has to go first, because its pointer is stored in the record freed next.
  release(m->sats);
  release(m);
  return 0;
}

int32_t mqcodec_nmea_encode_bybuf(const void *object, int32_t kind, void *clone, uint8_t *buffer) {
  using Writer = int32_t (*)(uint8_t *, const mqcodec_nmea_msg *, int32_t);
  // Indexed by kind minus MQCODEC_KIND_NMEA_FIRST, so the entries must follow the order of the
  // kind constants, and a new kind needs its writer at the same position.
  static constexpr Writer kWriters[] = {
      mqcodec_gga_encode, mqcodec_uta_encode, mqcodec_hdt_encode, mqcodec_gst_encode,
      mqcodec_gsa_encode, mqcodec_rmc_encode, mqcodec_vtg_encode, mqcodec_zda_encode,
      mqcodec_gll_encode, mqcodec_ntr_encode, mqcodec_pjk_encode, mqcodec_avr_encode,
      mqcodec_gsv_encode, mqcodec_grs_encode};
  // The buffer must hold MQCODEC_NMEA_WRITE_BYTES, since emit checks against that constant and
  // can't know the real size.
  if (kind < MQCODEC_KIND_NMEA_FIRST || kind > MQCODEC_KIND_NMEA_LAST || clone == nullptr ||
      buffer == nullptr)
    return MQCODEC_ERR_UNKNOWN_MSG;
  const auto *o = static_cast<const mqcodec_nmea_object *>(object);
  // Without an object the option is 0, and the talker follows the record's system index.
  const int32_t talker = o != nullptr ? o->talker : 0;
  return kWriters[kind - MQCODEC_KIND_NMEA_FIRST](buffer, static_cast<const mqcodec_nmea_msg *>(clone), talker);
}
