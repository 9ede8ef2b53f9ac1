// RINEX header reader: observation headers of versions 2.10-3.04 and navigation headers of
// both generations, into the header records of the RINEX state, and the state fields that the
// body reader relies on (file type, version, systems, leap seconds, observation code lists).
#include <math.h>
#include <string.h>

#include "codec/object/format_entries.h"
#include "codec/rinex/rinex_common.hpp"

using mqcodec::rinex::ObsInfoBlock;
using mqcodec::rinex::ReaderWork;

namespace {

// A line longer than 1027 characters arrives in pieces, and the next read returns its remainder as
// if it were a new line.
constexpr int kLineBytes = 1028;

// Line reader: one line into buf (cut at the buffer's size); false at the end of the file.
bool read_line(FILE *fp, char *buf) { return fgets(buf, kLineBytes, fp) != nullptr; }

// A header label anywhere from column 60 on.
bool has_label(const char *line, const char *label) {
  // The length test comes first because line + 60 lies inside the string only for longer lines.
  // The search is for a substring, so trailing blanks, line ends or further text after the label
  // do not matter.
  return strlen(line) > 60 && strstr(line + 60, label) != nullptr;
}

// Text of columns [start, start + n) with trailing blanks and line ends removed.
void column_text(const char *line, int start, int n, char *out, int cap) {
  // The length bounds the loop, so a field that starts beyond the end of a short line gives an
  // empty string instead of reading past the terminator.
  int len = static_cast<int>(strlen(line));
  int k = 0;
  for (int i = start; i < start + n && i < len && k < cap - 1; ++i) {
    const char c = line[i];
    // A line end inside the field closes it, so a line cut short after its last value yields only
    // its real text.
    if (c == '\r' || c == '\n') break;
    out[k++] = c;
  }
  while (k > 0 && out[k - 1] == ' ') --k;
  // Leading blanks stay, trailing ones go: "ABC" padded to 20 columns becomes "ABC", and an
  // all-blank field becomes "". At most cap - 1 characters are stored, which leaves room for this
  // terminator.
  out[k] = '\0';
}

double num(const char *line, int start, int n) { return mqcodec_str2num(line, start, n); }

// A double read from text as an int, 0 when out of range.
int to_int(double v) { return v > -2e9 && v < 2e9 ? static_cast<int>(v) : 0; }

int round_version(double v) { return to_int(floor(v * 100.0 + 0.5)); }

// One row per letter in column 40 of the version line. A letter without a row changes nothing, so
// the values already in HeaderRead stay.
struct FileSystem {
  char letter;
  // 0 stands for no single system (blank or mixed); end_kind turns it into kind 152 for navigation
  // files.
  int sys;
  int tsys;
};
// Version-line system column: system bits and time system (GPS 0, GLONASS 1, Galileo 3,
// QZSS 4, BeiDou 5).
constexpr FileSystem kFileSystems[] = {
    {' ', 0, 0}, {'M', 0, 0}, {'G', MQCODEC_SYS_GPS, 0}, {'R', MQCODEC_SYS_GLO, 1},
    {'E', MQCODEC_SYS_GAL, 3}, {'J', MQCODEC_SYS_QZS, 4}, {'C', MQCODEC_SYS_CMP, 5},
    {'S', MQCODEC_SYS_SBS, 0},
};

// Default attribute letters of RINEX 3 codes given without one, by system index and band
// digit 1, 2, 5, 6, 7, 8 (' ' keeps the code as it is).
constexpr char kDefaultAttr[5][6] = {
    {'C', 'W', 'X', ' ', ' ', ' '},  // GPS
    {'C', 'C', ' ', ' ', ' ', ' '},  // GLONASS
    {'X', ' ', 'X', 'X', 'X', 'X'},  // Galileo
    {'C', 'X', 'X', 'X', ' ', ' '},  // QZSS
    {'C', ' ', 'X', ' ', ' ', ' '},  // BeiDou
};

// Gives the column of kDefaultAttr for a band digit, for instance 4 for '7'. Any other character,
// including the terminator of an incomplete code, gives -1, which must be tested before indexing.
int band_column(char band) {
  switch (band) {
    case '1': return 0;
    case '2': return 1;
    case '5': return 2;
    case '6': return 3;
    case '7': return 4;
    case '8': return 5;
    default: return -1;
  }
}

// Working values of one header read.
struct HeaderRead {
  double version = 2.10;
  // Holds unless the version line has a system letter listed in kFileSystems.
  int sys = MQCODEC_SYS_GPS;
  int tsys = 0;
  // A blank type is not accepted by finish_state, so a file without a version line leaves the
  // reader state as it was.
  char type = ' ';
  // Of these four pointers, header_record sets info and obsh for observation files, gnavh for type
  // 'G' and navh for types 'N' and 'C'. The others are null, and the line loop relies on that.
  mqcodec_rnxobsinfo *info = nullptr;
  mqcodec_rnxobsh *obsh = nullptr;
  mqcodec_rnxnavh *navh = nullptr;
  mqcodec_rnxgnavh *gnavh = nullptr;
  // Counts the wavelength factor lines, because the first one has another meaning than those after
  // it.
  int nwlline = 0;
};

// Stores columns 0 to 59 as the next comment. Once the table is full, further comments are dropped
// without an error, and the count moves only after a store, so it stays a valid number of entries.
void add_comment(const char *line, uint32_t *n, char (*comment)[MQCODEC_RNX_COMMENT]) {
  if (comment == nullptr || *n >= MQCODEC_RNX_MAXCOMMENT) return;
  column_text(line, 0, 60, comment[*n], MQCODEC_RNX_COMMENT);
  ++*n;
}

// RINEX 3 code list of one system, with its continuation lines.
void sys_obs_types(FILE *fp, char *line, int version, char (*lists)[MQCODEC_RNX_MAXTYPE][4]) {
  // The position of the letter in "GREJC" is the list index, for instance 3 for 'J'. strchr also
  // finds the terminator, hence the separate test for an empty line. Other systems are ignored,
  // and so are their continuation lines, which begin with a blank.
  const char *p = strchr("GREJC", line[0]);
  if (line[0] == '\0' || p == nullptr) return;
  const int si = static_cast<int>(p - "GREJC");
  char (*list)[4] = lists[si];
  // The count has to be read before the loop, since reading a continuation line overwrites the
  // buffer.
  const int n = to_int(num(line, 3, 3));
  int stored = 0;
  // Codes start at column 7 and are 4 apart, so 13 fit on a line: the last is at column 55, and
  // the next step to 59 triggers the read of a continuation line.
  for (int j = 0, k = 7; j < n && j < 999; ++j, k += 4) {
    if (k > 58) {
      if (!read_line(fp, line)) break;
      k = 7;
    }
    // Codes beyond the table are skipped but still counted through, so that their continuation
    // lines are consumed here and not taken for header lines. The last slot is left free, which
    // keeps an empty entry at the end of the list.
    if (stored >= MQCODEC_RNX_MAXTYPE - 1) continue;
    char code[4];
    column_text(line, k, 3, code, 4);
    memset(list[stored], 0, 4);
    memcpy(list[stored], code, 3);
    ++stored;
  }
  // Clears the rest of the list, so that a second list for the same system leaves no codes of a
  // longer earlier one behind.
  for (int j = stored; j < MQCODEC_RNX_MAXTYPE; ++j) memset(list[j], 0, 4);
  for (int j = 0; j < stored; ++j) {
    char *c = list[j];
    // Up to version 3.02, BeiDou codes of band 1 are stored as band 2: "C1I" becomes "C2I". This
    // comes before the column lookup, so that the default attribute is taken for the stored band.
    // The header writer makes the opposite change.
    if (si == 4 && version <= 302 && c[1] == '1') c[1] = '2';
    const int col = band_column(c[1]);
    // Only a code without a third character is completed: GPS "L2" becomes "L2W" and GPS "L5"
    // becomes "L5X", while "L2C" is left alone.
    if (c[2] == '\0' && col >= 0 && kDefaultAttr[si][col] != ' ') c[2] = kDefaultAttr[si][col];
  }
}

// RINEX 2 type list into the five RINEX 3 lists.
void v2_obs_types(FILE *fp, char *line, const mqcodec_rnxobsh *h,
                  char (*lists)[MQCODEC_RNX_MAXTYPE][4]) {
  // The order has to match that of the lists in sys_obs_types ("GREJC"), because the same index
  // selects the system and its list.
  static constexpr int kSys[5] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL,
                                  MQCODEC_SYS_QZS, MQCODEC_SYS_CMP};
  const int n = to_int(num(line, 0, 6));
  // Types start at column 10 and are 6 apart, so a line holds nine: the ninth is at column 58, and
  // the step to 64 asks for the next line.
  for (int j = 0, k = 10; j < n && j < 999; ++j, k += 6) {
    if (k > 58) {
      if (!read_line(fp, line)) break;
      k = 10;
    }
    // Types that are not stored still pass through the loop, so that continuation lines are
    // consumed.
    if (j >= MQCODEC_RNX_MAXTYPE - 1 || h->version > 299) continue;
    char type[3];
    column_text(line, k, 2, type, 3);
    // A RINEX 2 list names no system, so each type is converted for all five. A type that a system
    // lacks becomes three blanks and still takes its place: "P2" gives "C2P" for GPS and GLONASS
    // and blanks for the other three. Index j therefore means the same observation column in each
    // list.
    for (int s = 0; s < 5; ++s) convcode_rnx(kSys[s], type, lists[s][j], h->version / 100.0);
  }
}

void wavelength_line(FILE *fp, char *line, HeaderRead &r) {
  mqcodec_rnxobsinfo *info = r.info;
  const int l1 = to_int(num(line, 0, 6)), l2 = to_int(num(line, 6, 6));
  // The first such line holds the default factors for L1 and L2; later ones give factors for the
  // satellites they name.
  if (r.nwlline++ == 0) {
    info->wlfact[0] = l1;
    info->wlfact[1] = l2;
    return;
  }
  const int n = to_int(num(line, 12, 6));
  if (n < -6) return;
  info->nwlsat = 0;
  // At most seven satellites a line, and no more lines than the count can need.
  for (int j = 0, k = 0; j < n && j < MQCODEC_RNX_MAXWLSAT; ++j, ++k) {
    if (k == 7) {
      if (!read_line(fp, line)) break;
      k = 0;
    }
    const int col = 22 + 6 * k;
    if (static_cast<int>(strlen(line)) <= col + 1 || line[col + 1] == ' ') {
      continue;
    }
    // Blank entries are passed over without taking a slot, so the satellite count never exceeds j,
    // and the loop limit on j also protects this table.
    mqcodec_rnxwlsat &e = info->wlsat[info->nwlsat++];
    e.l1 = l1;
    e.l2 = l2;
    e.prn = to_int(num(line, col + 1, 2));
  }
}

// Each line is complete in itself, so continuation lines need no state: entries are added to the
// table by slot number, and those that a line does not name keep their value.
void glonass_slots(const char *line, uint8_t *table) {
  for (int k = 0; k < 8; ++k) {
    const int col = 4 + 7 * k;
    // An entry is used only when all of its seven columns are present and it carries the GLONASS
    // letter.
    if (static_cast<int>(strlen(line)) < col + 7 || line[col] != 'R') continue;
    const int slot = to_int(num(line, col + 1, 2));
    const int frq = to_int(num(line, col + 4, 3));
    // Frequency numbers are stored with 8 added, so that negative ones fit an unsigned byte: -7 is
    // stored as 1 and 6 as 14. The range test keeps the sum within 0 to 255 and the slot index
    // within 0 to 27.
    if (slot >= 1 && slot <= 28 && frq >= -8 && frq <= 247) table[slot - 1] = static_cast<uint8_t>(frq + 8);
  }
}

// The four entries are 13 columns wide, with the code at offset 1 and the value at offset 5.
// Values are filed by code name and not by position, so their order on the line is free, and a
// code that is absent leaves its bias unchanged.
void glonass_biases(const char *line, double *bias) {
  static const char *const kCodes[4] = {"C1C", "C1P", "C2C", "C2P"};
  for (int k = 0; k < 4; ++k) {
    char code[4];
    column_text(line, 13 * k + 1, 3, code, 4);
    for (int i = 0; i < 4; ++i)
      if (strcmp(code, kCodes[i]) == 0) bias[i] = num(line, 13 * k + 5, 8);
  }
}

// Handles one line by the first label that matches. The list readers may pull continuation lines
// into the same buffer, so its contents are not the original line once they return.
void obs_header_line(FILE *fp, char *line, HeaderRead &r, ReaderWork &w) {
  mqcodec_rnxobsh *h = r.obsh;
  mqcodec_rnxobsinfo *info = r.info;
  // Set before the labels are tested, because both observation type readers depend on the version.
  h->version = round_version(r.version);
  if (has_label(line, "PGM / RUN BY / DATE")) {
    column_text(line, 0, 20, w.program, 21);
    column_text(line, 20, 20, w.runby, 21);
    column_text(line, 40, 8, info->date, 9);
    column_text(line, 49, 8, info->time, 9);
  } else if (has_label(line, "COMMENT")) {
    add_comment(line, &h->ncomment, h->comment);
    // The whole line is searched, not just the label area, since these words stand in the comment
    // text.
    if (strstr(line, "WIDELANE SATELLITE FRACTIONAL BIASES") != nullptr ||
        strstr(line, "WIDELANE SATELLITE FRACTIONNAL BIASES") != nullptr)
      info->widelane = 1;
  } else if (has_label(line, "MARKER NAME")) {
    column_text(line, 0, 60, h->marker, sizeof h->marker);
  } else if (has_label(line, "MARKER NUMBER")) {
    column_text(line, 0, 20, h->markerno, sizeof h->markerno);
  } else if (has_label(line, "MARKER TYPE")) {
    column_text(line, 0, 20, h->markertype, sizeof h->markertype);
  } else if (has_label(line, "OBSERVER / AGENCY")) {
    column_text(line, 0, 20, h->observer, sizeof h->observer);
    column_text(line, 20, 40, h->agency, sizeof h->agency);
  } else if (has_label(line, "REC # / TYPE / VERS")) {
    column_text(line, 0, 20, h->recno, sizeof h->recno);
    column_text(line, 20, 20, h->rectype, sizeof h->rectype);
    column_text(line, 40, 20, h->recver, sizeof h->recver);
  } else if (has_label(line, "ANT # / TYPE")) {
    column_text(line, 0, 20, h->antno, sizeof h->antno);
    column_text(line, 20, 20, h->anttype, sizeof h->anttype);
  } else if (has_label(line, "APPROX POSITION XYZ")) {
    for (int i = 0; i < 3; ++i) h->pos[i] = num(line, 14 * i, 14);
  } else if (has_label(line, "ANTENNA: DELTA H/E/N")) {
    for (int i = 0; i < 3; ++i) h->antdel[i] = num(line, 14 * i, 14);
  } else if (has_label(line, "SYS / # / OBS TYPES")) {
    sys_obs_types(fp, line, h->version, w.obstype);
  } else if (has_label(line, "WAVELENGTH FACT L1/2")) {
    wavelength_line(fp, line, r);
  } else if (has_label(line, "# / TYPES OF OBSERV")) {
    v2_obs_types(fp, line, h, w.obstype);
  } else if (has_label(line, "INTERVAL")) {
    h->interval = num(line, 0, 10);
  } else if (has_label(line, "TIME OF FIRST OBS")) {
    char ts[4];
    column_text(line, 48, 3, ts, 4);
    // A blank or unlisted time system keeps the one implied by the version line: a GLONASS file
    // without an entry here stays at 1.
    if (strcmp(ts, "GPS") == 0) r.tsys = 0;
    else if (strcmp(ts, "GLO") == 0) r.tsys = 1;
    else if (strcmp(ts, "GAL") == 0) r.tsys = 3;
    else if (strcmp(ts, "QZS") == 0) r.tsys = 4;
    else if (strcmp(ts, "BDT") == 0) r.tsys = 5;
    mqcodec_str2time(line, 0, 43, &h->tfirst);
  } else if (has_label(line, "GLONASS SLOT / FRQ #")) {
    glonass_slots(line, info->glofrq);
  } else if (has_label(line, "GLONASS COD/PHS/BIS")) {
    glonass_biases(line, info->glo_cpbias);
  } else if (has_label(line, "LEAP SECONDS")) {
    h->leaps = to_int(num(line, 0, 6));
  } else if (has_label(line, "# OF SALTELLITES")) {  // this spelling only; the standard label is not read
    info->nsat = to_int(num(line, 0, 6));
  }
}

// The GLONASS header takes over only version, program, run-by, comments and leap seconds; lines
// with other labels are passed over.
void gnav_header_line(const char *line, HeaderRead &r, ReaderWork &w) {
  mqcodec_rnxgnavh *h = r.gnavh;
  h->version = round_version(r.version);
  if (has_label(line, "PGM / RUN BY / DATE")) {
    column_text(line, 0, 20, w.program, 21);
    column_text(line, 20, 20, w.runby, 21);
  } else if (has_label(line, "COMMENT")) {
    add_comment(line, &h->ncomment, h->comment);
  } else if (has_label(line, "LEAP SECONDS") && !has_label(line, "CORR TO SYTEM TIME")) {
    const int v = to_int(num(line, 0, 6));
    // The field is unsigned, so a negative count is stored as 0 and does not wrap to a huge value.
    h->leaps = v > 0 ? static_cast<uint32_t>(v) : 0;
  }
  // Copied after each line, so the state has the current value even if the file stops before the
  // end of the header.
  w.leaps = static_cast<int32_t>(h->leaps);
}

// Allocates (or clears) the header record of a file type and points the result at it.
int32_t header_record(mqcodec_rinexstruct *s, HeaderRead &r, ReaderWork &w) {
  int32_t kind = 0;
  switch (r.type) {
    case 'O': kind = MQCODEC_KIND_RNX_OBSH; break;
    case 'N': kind = MQCODEC_KIND_RNX_NAVH; break;
    case 'G': kind = MQCODEC_KIND_RNX_GNAVH; break;
    // Type 'C' has its own record but shares the navigation header layout, so it takes the last
    // branch below.
    case 'C': kind = 157; break;
    default: return MQCODEC_ERR_FORMAT;
  }
  // An existing record is reused. If allocation fails, whatever was obtained for this kind is
  // released before the error is returned.
  if (mqcodec_rinex_record(s, kind) == nullptr && mqcodec_rinex_dynamic_malloc(s, kind) != 0) {
    mqcodec_rinex_memory_free(s, kind);
    return MQCODEC_ERR_ALLOC;
  }
  mqcodec_rinex_dynamic_zero(s, kind);
  // All four are reset, so that a pointer left by an earlier version line of another type cannot
  // steer later lines to the wrong record.
  r.info = nullptr;
  r.obsh = nullptr;
  r.navh = nullptr;
  r.gnavh = nullptr;
  if (kind == MQCODEC_KIND_RNX_OBSH) {
    auto *b = static_cast<ObsInfoBlock *>(mqcodec_rinex_record(s, kind));
    r.info = &b->info;
    r.obsh = &b->head;
    b->info.obsh = &b->head;
    b->info.glofrq = b->glofrq;
    b->info.obstype = w.obstype;
    // The header borrows its texts: comments belong to the state, program and run-by to the work
    // area. Reading another header therefore changes what an earlier result points to.
    b->head.comment = reinterpret_cast<char(*)[MQCODEC_RNX_COMMENT]>(s->obsh_comments);
    b->head.program = w.program;
    b->head.runby = w.runby;
    // The code lists live in the work area and not in the record, so clearing the record does not
    // reach them and they are emptied here.
    memset(w.obstype, 0, sizeof w.obstype);
  } else if (kind == MQCODEC_KIND_RNX_GNAVH) {
    r.gnavh = static_cast<mqcodec_rnxgnavh *>(mqcodec_rinex_record(s, kind));
    r.gnavh->comment = reinterpret_cast<char(*)[MQCODEC_RNX_COMMENT]>(s->gnavh_comments);
    r.gnavh->program = w.program;
    r.gnavh->runby = w.runby;
  } else {
    r.navh = static_cast<mqcodec_rnxnavh *>(mqcodec_rinex_record(s, kind));
    r.navh->comment = reinterpret_cast<char(*)[MQCODEC_RNX_COMMENT]>(s->navh_comments);
    r.navh->program = w.program;
    r.navh->runby = w.runby;
  }
  // Without this, a file that lacks the program line would show the texts of the file before it.
  w.program[0] = w.runby[0] = '\0';
  return 0;
}

// A navigation file of GLONASS system ('N', 'R') is reported as a GLONASS navigation header:
// the lines read into the navigation header move to the GLONASS header record.
int32_t glonass_from_navh(mqcodec_rinexstruct *s, HeaderRead &r, ReaderWork &w) {
  if (mqcodec_rinex_record(s, MQCODEC_KIND_RNX_GNAVH) == nullptr &&
      mqcodec_rinex_dynamic_malloc(s, MQCODEC_KIND_RNX_GNAVH) != 0) {
    mqcodec_rinex_memory_free(s, MQCODEC_KIND_RNX_GNAVH);
    return MQCODEC_ERR_ALLOC;
  }
  mqcodec_rinex_dynamic_zero(s, MQCODEC_KIND_RNX_GNAVH);
  auto *g = static_cast<mqcodec_rnxgnavh *>(mqcodec_rinex_record(s, MQCODEC_KIND_RNX_GNAVH));
  // Version, leap seconds, comments and the two texts are all that is carried over; ionosphere and
  // time corrections are dropped with the navigation header.
  g->version = r.navh->version;
  g->leaps = r.navh->leaps;
  g->ncomment = r.navh->ncomment;
  // The texts are not copied: both headers point to the same work buffers, which outlive the
  // navigation record.
  g->program = w.program;
  g->runby = w.runby;
  g->comment = reinterpret_cast<char(*)[MQCODEC_RNX_COMMENT]>(s->gnavh_comments);
  // The comments have to be copied before the navigation record is released on the next line.
  memcpy(s->gnavh_comments, s->navh_comments, MQCODEC_RNX_MAXCOMMENT * MQCODEC_RNX_COMMENT);
  mqcodec_rinex_memory_free(s, MQCODEC_KIND_RNX_NAVH);
  r.navh = nullptr;
  return MQCODEC_KIND_RNX_GNAVH;
}

// Gives the result of a successful open, which tells the caller which header record was filled.
// For type 'N' the system decides: Galileo gives 156, a blank or mixed file 152. The other types
// ignore the system.
int32_t end_kind(const HeaderRead &r) {
  switch (r.type) {
    case 'O': return 151;
    case 'G': return 153;
    case 'C': return 157;
    case 'N':
      switch (r.sys) {
        case 0: return 152;
        case MQCODEC_SYS_GPS: return 155;
        case MQCODEC_SYS_GLO: return 153;
        case MQCODEC_SYS_GAL: return 156;
        case MQCODEC_SYS_CMP: return 157;
        case MQCODEC_SYS_QZS: case MQCODEC_SYS_SBS: return 152;  // mixed-file records follow
        default: return 152;
      }
    default: return 0;
  }
}

void finish_state(const HeaderRead &r, ReaderWork &w) {
  // strchr also matches the terminator, so a zero type needs its own test. For a type outside the
  // list the state keeps its former values.
  if (strchr("ONGLJHC", r.type) == nullptr || r.type == '\0') return;
  w.type = r.type;
  // Tables prepared under a former header must not count as ready for this one.
  w.tables_ready = 0;
  w.version = round_version(r.version);
  w.sys = r.sys;
  w.tsys = r.tsys;
}

}  // namespace

// Turns a two-character RINEX 2 type into a three-character code. The result is three blanks if
// the system has no such signal or the type is incomplete, so out needs four bytes. The version
// argument has no influence.
void convcode_rnx(int sys, const char *type, char *out, double) {
  if (out == nullptr) return;
  memcpy(out, "   ", 4);
  if (type == nullptr || type[0] == '\0' || type[1] == '\0') return;
  const char t = type[0], band = type[1];
  const bool gps = sys == MQCODEC_SYS_GPS, glo = sys == MQCODEC_SYS_GLO, gal = sys == MQCODEC_SYS_GAL;
  const bool qzs = sys == MQCODEC_SYS_QZS, bds = sys == MQCODEC_SYS_CMP, sbs = sys == MQCODEC_SYS_SBS;
  const char *code = nullptr;
  // Declared at function level because code may point to it until the final copy.
  char buf[4] = {};
  // These four types have fixed codes and must be handled before the general rule, which would
  // keep the letter 'P' as the first character.
  if (strcmp(type, "P1") == 0) code = gps || glo ? "C1P" : nullptr;
  else if (strcmp(type, "P2") == 0) code = gps || glo ? "C2P" : nullptr;
  else if (strcmp(type, "C1") == 0) code = gps || glo || qzs || sbs ? "C1C" : nullptr;
  else if (strcmp(type, "C2") == 0) code = gps || qzs ? "C2X" : glo ? "C2C" : nullptr;
  else {
    // The band decides attribute and digit. An attribute of 0 means that the system has no signal
    // there, and the blanks stay.
    char attr = 0, digit = band;
    switch (band) {
      case '1': attr = gal ? 'X' : bds ? 'I' : 'C'; if (bds) digit = '2'; break;
      // Band 2 of GPS and GLONASS is the P(Y) signal beside P2; QZSS L2C; BeiDou B2I.
      case '2': attr = gps || glo ? 'P' : qzs ? 'X' : bds ? 'I' : 0; if (bds) digit = '7'; break;
      // Band 5: GPS and QZSS L5, GLONASS G3 (band 3), BeiDou B3 (band 6).
      case '5':
        attr = gps || qzs || glo ? 'X' : bds ? 'I' : 0;
        // BeiDou digits change from 1 to 2, 2 to 7 and 5 to 6, so "D2" becomes "D7I"; digits 6 and
        // 7 are kept. GLONASS "S5" becomes "S3X".
        if (bds) digit = '6';
        if (glo) digit = '3';
        break;
      case '6': attr = gal || qzs || bds ? 'X' : 0; break;
      case '7': attr = gal || bds ? 'X' : 0; break;
      case '8': attr = gal ? 'X' : 0; break;
      default: break;
    }
    if (attr != 0) {
      buf[0] = t;
      buf[1] = digit;
      buf[2] = attr;
      code = buf;
    }
  }
  if (code != nullptr) snprintf(out, 4, "%s", code);
}

// Applies one header line to h and leaves fields that the line does not name untouched, so it is
// called line by line on the same record. The text and comment pointers may be null; such texts
// are skipped.
void decode_navh_rnx(const char *line, int sys, mqcodec_rnxnavh *h, double version) {
  if (line == nullptr || h == nullptr) return;
  h->sys = sys;
  h->version = round_version(version);
  char tag[5];
  // Trailing blanks are removed, so the three-letter tag "GAL" compares equal although its field
  // is four columns wide.
  column_text(line, 0, 4, tag, 5);
  if (has_label(line, "PGM / RUN BY / DATE")) {
    if (h->program != nullptr) column_text(line, 0, 20, h->program, 21);
    if (h->runby != nullptr) column_text(line, 20, 20, h->runby, 21);
  } else if (has_label(line, "COMMENT")) {
    add_comment(line, &h->ncomment, h->comment);
  } else if (has_label(line, "ION ALPHA") || has_label(line, "ION BETA")) {
    // Alpha terms occupy elements 0 to 3 and beta terms 4 to 7. The values start at column 2 here,
    // but at column 5 in the RINEX 3 lines below.
    double *v = h->ion_gps + (has_label(line, "ION BETA") ? 4 : 0);
    for (int i = 0; i < 4; ++i) v[i] = num(line, 2 + 12 * i, 12);
  } else if (has_label(line, "DELTA-UTC: A0,A1,T,W")) {
    h->utc_gps[0] = num(line, 3, 19);
    h->utc_gps[1] = num(line, 22, 19);
    h->utc_gps[2] = num(line, 41, 9);
    h->utc_gps[3] = num(line, 50, 9);
  } else if (has_label(line, "IONOSPHERIC CORR")) {
    double *v = nullptr;
    int n = 4;
    if (strcmp(tag, "GPSA") == 0) v = h->ion_gps;
    else if (strcmp(tag, "GPSB") == 0) v = h->ion_gps + 4;
    else if (strcmp(tag, "GAL") == 0) v = h->ion_gal;
    else if (strcmp(tag, "QZSA") == 0) v = h->ion_qzs;
    else if (strcmp(tag, "QZSB") == 0) v = h->ion_qzs + 4;
    else if (strcmp(tag, "BDSA") == 0) v = h->ion_bds;
    else if (strcmp(tag, "BDSB") == 0) v = h->ion_bds + 4;
    // An unknown tag leaves v null, so the loop does not run and the header is unchanged.
    for (int i = 0; v != nullptr && i < n; ++i) v[i] = num(line, 5 + 12 * i, 12);
  } else if (has_label(line, "TIME SYSTEM CORR")) {
    double *v = nullptr;
    if (strcmp(tag, "GPUT") == 0) v = h->utc_gps;
    else if (strcmp(tag, "GAUT") == 0) v = h->utc_gal;
    else if (strcmp(tag, "QZUT") == 0) v = h->utc_qzs;
    else if (strcmp(tag, "BDUT") == 0) v = h->utc_bds;
    if (v != nullptr) {
      // The fields have widths 17, 16, 7 and 5 from column 5 on, the same layout that
      // time_corr_line writes.
      v[0] = num(line, 5, 17);
      v[1] = num(line, 22, 16);
      v[2] = num(line, 38, 7);
      v[3] = num(line, 45, 5);
    } else if (strcmp(tag, "GLUT") == 0) {
      // For GLONASS only the first two terms are kept.
      h->utc_glo[0] = num(line, 5, 17);
      h->utc_glo[1] = num(line, 22, 16);
    }
  } else if (has_label(line, "LEAP SECONDS")) {
    const int v = to_int(num(line, 0, 6));
    h->leaps = v > 0 ? static_cast<uint32_t>(v) : 0;
  }
}

// Returns the kind of the header at its end line, 0 if the file ends first, or an error code. On
// success the file stands at the first line of the body. Lines ahead of the version line are
// ignored, since there is no record yet to hold them.
int32_t mqcodec_open_rnxctr(mqcodec_rinexstruct *s, FILE *fp) {
  if (s == nullptr || fp == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  ReaderWork &w = mqcodec::rinex::work(s);
  HeaderRead r;
  char line[kLineBytes];
  bool have_record = false;
  while (read_line(fp, line)) {
    // A shorter line has no label, and the test also guarantees that columns 20 and 40 of the
    // version line can be read.
    if (strlen(line) < 61) continue;
    if (has_label(line, "RINEX VERSION / TYPE")) {
      r.version = num(line, 0, 9);
      r.type = line[20];
      // Needs the type set just above and must succeed before any other line is handled, as it
      // provides the record those lines are written to. A further version line would clear the
      // record and start over.
      const int rc = header_record(s, r, w);
      if (rc != 0) return rc;
      have_record = true;
      for (const auto &f : kFileSystems)
        if (f.letter == line[40]) {
          r.sys = f.sys;
          r.tsys = f.tsys;
        }
      continue;
    }
    if (!have_record) continue;
    if (has_label(line, "END OF HEADER")) {
      // QZSS and SBAS navigation files end their header here too.
      finish_state(r, w);
      // Taken before the possible move to a GLONASS header, which releases the navigation record.
      if (r.navh != nullptr) w.leaps = static_cast<int32_t>(r.navh->leaps);
      const int32_t kind = end_kind(r);
      // Only a type 'N' file of the GLONASS system gets here with a navigation header; type 'G'
      // was read into the GLONASS record from the start.
      if (kind == MQCODEC_KIND_RNX_GNAVH && r.navh != nullptr) return glonass_from_navh(s, r, w);
      return kind;
    }
    if (r.type == 'O') {
      obs_header_line(fp, line, r, w);
    } else if (r.type == 'G') {
      gnav_header_line(line, r, w);
    } else if (r.navh != nullptr) {
      decode_navh_rnx(line, r.sys, r.navh, r.version);
      w.leaps = static_cast<int32_t>(r.navh->leaps);
    }
  }
  // Without an end line the values read so far still reach the state, but the result 0 names no
  // header.
  finish_state(r, w);
  return 0;
}
