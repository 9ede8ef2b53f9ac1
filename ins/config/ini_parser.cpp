// The loader, section queries and the typed getters.
#include "ins/config/ini_parser.hpp"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <system_error>

namespace orbilink::ini {
namespace {

// Never null: the setter replaces null with the default, so report() calls it without a test.
nvxlib_iniparser_error_cb g_error_cb = nvxlib_iniparser_error_stderr;

constexpr int kLineCap = NVXLIB_INI_LINE_MAX;  // characters of the line buffer
constexpr int kMaxItems = 32;                  // numbers read from one list

// Codes 9 to 13 include line feed and carriage return, so CR LF line ends are stripped like other
// blanks.
bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Copies [b, e) without blanks at both ends into out (room for e - b + 1), optionally lower-cased.
void copy_stripped(const char *b, const char *e, char *out, bool lowercase) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
  size_t n = 0;
  for (; b < e; ++b) out[n++] = lowercase ? lower(*b) : *b;
  out[n] = '\0';
}

// Byte sources of the loader: peek() gives the bytes waiting (none at the end of the input),
// advance() uses up the first n of them.
// The file is read in blocks rather than a call per character.
class FileSource {
 public:
  explicit FileSource(FILE *f) : f_(f) {}
  const char *peek(size_t *n) {
    // Both counters start at 0, so the first peek() reads too. At the end of the file fread gives
    // 0 bytes and nothing is waiting. A refill overwrites buf_, so pointers from an earlier peek()
    // are stale after it.
    if (at_ == n_) {
      at_ = 0;
      n_ = fread(buf_, 1, sizeof buf_, f_);
    }
    *n = n_ - at_;
    return buf_ + at_;
  }
  void advance(size_t n) { at_ += n; }

 private:
  FILE *f_;
  char buf_[4096];
  size_t at_ = 0, n_ = 0;
};

class TextSource {
 public:
  TextSource(const char *text, size_t size) : p_(text), n_(text ? size : 0) {}
  const char *peek(size_t *n) {
    *n = n_ - i_;
    return p_ + i_;
  }
  void advance(size_t n) { i_ += n; }

 private:
  const char *p_;
  size_t n_;
  size_t i_ = 0;
};

template <typename Source>
bool at_end(Source &src) {
  size_t n = 0;
  src.peek(&n);
  return n == 0;
}

// Appends up to cap characters of the next line, through its line feed, to out (then
// terminated); NUL bytes are dropped. Returns the characters stored, 0 at the end of the input.
template <typename Source>
int read_piece(Source &src, char *out, int cap) {
  size_t n = 0;
  const size_t room = cap > 0 ? static_cast<size_t>(cap) : 0;
  while (n < room) {
    size_t avail = 0;
    const char *p = src.peek(&avail);
    if (avail == 0) break;
    // Cutting avail to the free room first means a line feed is found only if it fits too. A full
    // piece without one tells load() that the line goes on or the input ended.
    if (avail > room - n) avail = room - n;
    const char *nl = static_cast<const char *>(memchr(p, '\n', avail));
    const size_t take = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : avail;
    if (memchr(p, 0, take) == nullptr) {
      memcpy(out + n, p, take);
      n += take;
    } else {
      // Dropped NULs take no room. Keeping them would cut the line short, since load() measures it
      // with strlen.
      for (size_t i = 0; i < take; ++i)
        if (p[i] != 0) out[n++] = p[i];
    }
    src.advance(take);
    if (nl != nullptr) break;
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

// Outcome of one classified line: whether it is a syntax error and the store result.
struct LineResult {
  bool syntax_error = false;
  int store = 0;
};

// Stores the key of a "key = value" line under the current section; false without a key.
bool store_key_line(nvxlib_dictionary *d, const char *section, const char *line, int *store) {
  const char *eq = strchr(line, '=');
  if (eq == nullptr || eq == line) return false;
  char key[kLineCap + 1];
  copy_stripped(line, eq, key, true);
  char value[kLineCap + 1] = "";
  const char *p = eq + 1;
  while (is_blank(*p)) ++p;
  const char *end = p;
  bool have = false;
  if (*p == '"' || *p == '\'') {
    // Quoted: the text up to the closing quote (or the line's end), unchanged.
    for (end = p + 1; *end != '\0' && *end != *p; ++end) {
    }
    // An empty pair of quotes fails this test and goes to the plain branch, which cuts off a
    // comment and then empties the value. Inside quotes ; and # are ordinary text.
    if (end > p + 1) {
      memcpy(value, p + 1, static_cast<size_t>(end - p - 1));
      value[end - p - 1] = '\0';
      have = true;
    }
  }
  if (!have) {
    // Plain: up to an inline comment, blanks removed; a bare pair of quotes is empty.
    for (end = p; *end != '\0' && *end != ';' && *end != '#'; ++end) {
    }
    copy_stripped(p, end, value, false);
    if (strcmp(value, "\"\"") == 0 || strcmp(value, "''") == 0) value[0] = '\0';
  }
  // Room for the worst case: 1023 characters of section, the colon, 1023 of key and the terminator
  // make 2 * 1023 + 2 = 2048 bytes.
  char entry[2 * kLineCap + 2];
  snprintf(entry, sizeof entry, "%s:%s", section, key);
  *store = nvxlib_dic_set(d, entry, value);
  return true;
}

// Sorts one joined line into blank or comment, section header, or key line. The section buffer
// belongs to load() and is changed in place, so a header governs the key lines after it.
LineResult classify(nvxlib_dictionary *d, char *section, const char *buffer) {
  LineResult r;
  char line[kLineCap + 1];
  copy_stripped(buffer, buffer + strlen(buffer), line, false);
  const size_t n = strlen(line);
  if (n == 0 || line[0] == '#' || line[0] == ';') return r;
  if (line[0] == '[' && line[n - 1] == ']') {
    // The first bracket ends the name, so [a]b] gives a. The search succeeds because the last
    // character is a closing bracket.
    const char *close = strchr(line + 1, ']');
    copy_stripped(line + 1, close, section, true);
    r.store = nvxlib_dic_set(d, section, nullptr);
    return r;
  }
  r.syntax_error = !store_key_line(d, section, line, &r.store);
  return r;
}

// Reads the input line by line, but stores only what lies between the markers. Text continued by a
// backslash stays in line, and pos tells where the next piece is appended. Syntax errors are
// counted and reading goes on, so one run can report several before the dictionary is discarded.
// Later marked blocks are read too, under the last section seen.
template <typename Source>
nvxlib_dictionary *load(const char *name, Source &src) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  if (d == nullptr) return nullptr;
  char line[kLineCap + 1] = "";
  char section[kLineCap + 1] = "";
  int lineno = 0, errors = 0, pos = 0;
  bool inside = false;
  for (;;) {
    // Continued text uses up part of the same buffer: with pos 10 the next piece may hold 1013
    // characters, so the joined line still obeys the limit of 1023.
    if (read_piece(src, line + pos, kLineCap - pos) == 0) break;
    lineno++;
    int len = static_cast<int>(strlen(line));
    if (len < 2) continue;
    if (!inside) {
      inside = starts_with(line, NVXLIB_NVXCFG_START_MARK);
      continue;
    }
    if (starts_with(line, NVXLIB_NVXCFG_END_MARK)) {
      inside = false;
      continue;
    }
    // A last line without a line feed is accepted; with input left, its absence means the line did
    // not fit. 1022 characters and a line feed just fit.
    if (line[len - 1] != '\n' && !at_end(src)) {
      report("nvxlib_iniparser: input line too long in %s (%d)\n", name, lineno);
      nvxlib_dic_del(d);
      return nullptr;
    }
    while (len > 0 && is_blank(line[len - 1])) line[--len] = '\0';
    // Trailing blanks are gone by now, so a backslash followed by spaces still continues the line.
    // Messages about a joined line give the number of its last piece.
    if (len > 0 && line[len - 1] == '\\') {
      pos = len - 1;  // the next piece replaces the backslash
      continue;
    }
    const LineResult r = classify(d, section, line);
    if (r.syntax_error) {
      report("nvxlib_iniparser: syntax error in %s (%d):\n-> %s\n", name, lineno, line);
      errors++;
    }
    line[0] = '\0';
    pos = 0;
    if (r.store < 0) {
      report("nvxlib_iniparser: memory allocation failure\n");
      break;
    }
  }
  if (errors != 0) {
    nvxlib_dic_del(d);
    return nullptr;
  }
  return d;
}

bool is_section_entry(const char *key) { return strchr(key, ':') == nullptr; }

// Value text of a key given by a caller, or null (no dictionary, no entry, or no value).
const char *value_of(const nvxlib_dictionary *d, const char *key) {
  if (d == nullptr || key == nullptr) return nullptr;
  return nvxlib_dic_get(d, LowerName(key).text, nullptr);
}

// Magnitude of a decimal number that does not fit a double: true when it is too large.
bool overflows(const char *b, const char *e) {
  long exp10 = 0;
  const char *p = b;
  if (*p == '+' || *p == '-') ++p;
  long lead = 0;  // digits before the point, leading zeros skipped
  bool nonzero = false;
  for (; p < e && is_digit(*p); ++p) {
    if (*p != '0') nonzero = true;
    if (nonzero) lead++;
  }
  long zeros = 0;  // zeros after the point before the first other digit
  if (p < e && *p == '.') {
    for (++p; p < e && is_digit(*p); ++p) {
      if (!nonzero && *p == '0') zeros++;
      else nonzero = true;
    }
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < e && exp10 < 100000; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (neg) exp10 = -exp10;
  }
  // Judges by the place of the first non-zero digit: 1e400 has lead 1 and gives 401, too large;
  // 0.001e-400 has two zeros and gives -402, too small. A rough estimate is enough, because
  // from_chars has already found the number out of range.
  return (lead > 0 ? lead + exp10 : exp10 - zeros) > 0;
}

// Reads up to `count` numbers of the key's list into v; the number read.
int read_list(const nvxlib_dictionary *d, const char *key, double *v, int count) {
  const char *s = value_of(d, key);
  if (s == nullptr || count <= 0) return 0;
  if (count > kMaxItems) count = kMaxItems;
  int n = 0;
  while (*s != '\0' && n < count) {
    if (*s == ',') {  // empty items between commas are skipped
      ++s;
      continue;
    }
    // read_decimal skips blanks but stops at a comma, so 1,,2 gives 1 and 2, while 1, ,2 gives 1,
    // 0 and 2.
    v[n++] = read_decimal(s);
    while (*s != '\0' && *s != ',') ++s;
  }
  return n;
}

}  // namespace

void report(const char *format, ...) {
  char text[2 * kLineCap + 256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes as an argument, not as the format, so a percent sign in a file name or
  // quoted line is not taken as a conversion. Longer messages have been cut to the buffer.
  g_error_cb("%s", text);
}

LowerName::LowerName(const char *name) {
  int n = 0;
  for (; name != nullptr && name[n] != '\0' && n < kNameMax; ++n) text[n] = lower(name[n]);
  text[n] = '\0';
}

double read_decimal(const char *s) {
  while (is_blank(*s)) ++s;
  const char *b = s;
  const bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  bool digits = false;
  for (; is_digit(*s); ++s) digits = true;
  if (*s == '.')
    for (++s; is_digit(*s); ++s) digits = true;
  if (!digits) return 0.0;
  // An exponent is taken only when a digit follows, so 2e+ reads 2 and the rest is left unread.
  if (*s == 'e' || *s == 'E') {
    const char *q = s + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      while (is_digit(*q)) ++q;
      s = q;
    }
  }
  double v = 0.0;
  const char *first = *b == '+' ? b + 1 : b;  // from_chars takes no plus sign
  const auto r = std::from_chars(first, s, v, std::chars_format::general);
  // from_chars leaves v unchanged for both overflow and underflow, so the text itself has to tell
  // them apart: 1e400 becomes HUGE_VAL, -1e400 its negative and 1e-400 zero.
  if (r.ec == std::errc::result_out_of_range) {
    v = overflows(b, s) ? HUGE_VAL : 0.0;
    return negative ? -v : v;
  }
  return r.ec == std::errc() ? v : 0.0;
}

nvxlib_dictionary *load_text(const char *name, const char *text, size_t size) {
  TextSource src(text, size);
  return load(name, src);
}

int32_t to_i32(double v) {
  if (isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Saturates at 32 bits, then wraps at 16: 40000 becomes -25536, and 1e10 is first 2147483647 and
// then -1.
int16_t to_i16(double v) { return static_cast<int16_t>(static_cast<uint32_t>(to_i32(v)) & 0xFFFFu); }

}  // namespace orbilink::ini

using namespace orbilink::ini;

extern "C" {

int nvxlib_iniparser_error_stderr(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vfprintf(stderr, format, ap);
  va_end(ap);
  return n;
}

void nvxlib_iniparser_set_error_callback(nvxlib_iniparser_error_cb cb) {
  g_error_cb = cb != nullptr ? cb : nvxlib_iniparser_error_stderr;
}

nvxlib_dictionary *nvxlib_iniparser_load(const char *path) {
  FILE *f = path != nullptr ? fopen(path, "r") : nullptr;
  if (f == nullptr) {
    report("nvxlib_iniparser: cannot open %s\n", path != nullptr ? path : "(null)");
    return nullptr;
  }
  FileSource src(f);
  nvxlib_dictionary *d = load(path, src);
  fclose(f);
  return d;
}

void nvxlib_iniparser_freedict(nvxlib_dictionary *d) { nvxlib_dic_del(d); }

int nvxlib_iniparser_getnsec(const nvxlib_dictionary *d) {
  if (d == nullptr) return -1;
  int n = 0;
  for (int64_t i = 0; i < d->size; ++i)
    if (d->key[i] != nullptr && is_section_entry(d->key[i])) n++;
  return n;
}

const char *nvxlib_iniparser_getsecname(const nvxlib_dictionary *d, int n) {
  if (d == nullptr || n < 0) return nullptr;
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key[i] == nullptr || !is_section_entry(d->key[i])) continue;
    if (n-- == 0) return d->key[i];
  }
  return nullptr;
}

int nvxlib_iniparser_find_entry(const nvxlib_dictionary *d, const char *entry) {
  if (d == nullptr || entry == nullptr) return 0;
  return dic_slot(d, LowerName(entry).text) >= 0 ? 1 : 0;
}

int nvxlib_iniparser_getsecnkeys(const nvxlib_dictionary *d, const char *s) {
  if (nvxlib_iniparser_find_entry(d, s) == 0) return 0;
  const LowerName sec(s);
  // A match over len characters proves that key[len] may be read. The colon test then rejects
  // longer section names: nvxlib has 6 characters, and nvxlib_ins:prw has an underscore at index
  // 6.
  const size_t len = strlen(sec.text);
  int n = 0;
  for (int64_t i = 0; i < d->size; ++i)
    if (d->key[i] != nullptr && strncmp(d->key[i], sec.text, len) == 0 && d->key[i][len] == ':') n++;
  return n;
}

const char **nvxlib_iniparser_getseckeys(const nvxlib_dictionary *d, const char *s, const char **keys) {
  if (keys == nullptr || nvxlib_iniparser_find_entry(d, s) == 0) return nullptr;
  const LowerName sec(s);
  const size_t len = strlen(sec.text);
  // The test must stay the same as in nvxlib_iniparser_getsecnkeys, whose count sizes the caller's
  // array. The pointers stored are the dictionary's own keys, not copies.
  int n = 0;
  for (int64_t i = 0; i < d->size; ++i)
    if (d->key[i] != nullptr && strncmp(d->key[i], sec.text, len) == 0 && d->key[i][len] == ':')
      keys[n++] = d->key[i];
  return keys;
}

const char *nvxlib_iniparser_getstring(const nvxlib_dictionary *d, const char *key, const char *def) {
  if (d == nullptr || key == nullptr) return def;
  return nvxlib_dic_get(d, LowerName(key).text, def);
}

long nvxlib_iniparser_getlongint(const nvxlib_dictionary *d, const char *key, long notfound) {
  const char *s = value_of(d, key);
  // Base 0 lets the prefix choose: 0x1F reads 31 and 010 reads 8. Text without a number gives 0,
  // not notfound, which stands for a missing value.
  return s == nullptr ? notfound : strtol(s, nullptr, 0);
}

int nvxlib_iniparser_getint(const nvxlib_dictionary *d, const char *key, int notfound) {
  return static_cast<int>(nvxlib_iniparser_getlongint(d, key, notfound));
}

double nvxlib_iniparser_getdouble(const nvxlib_dictionary *d, const char *key, double notfound) {
  const char *s = value_of(d, key);
  return s == nullptr ? notfound : read_decimal(s);
}

int nvxlib_iniparser_getboolean(const nvxlib_dictionary *d, const char *key, int notfound) {
  const char *s = value_of(d, key);
  if (s == nullptr) return notfound;
  // strchr also finds the terminator, so an empty value needs the second test to reach notfound.
  // Only the first character counts: yes gives 1, no gives 0, on gives notfound.
  if (strchr("1TYty", s[0]) != nullptr && s[0] != '\0') return 1;
  if (strchr("0FNfn", s[0]) != nullptr && s[0] != '\0') return 0;
  return notfound;
}

int nvxlib_iniparser_set(nvxlib_dictionary *d, const char *entry, const char *val) {
  if (d == nullptr || entry == nullptr) return -1;
  return nvxlib_dic_set(d, LowerName(entry).text, val);
}

void nvxlib_iniparser_unset(nvxlib_dictionary *d, const char *entry) {
  if (d == nullptr || entry == nullptr) return;
  nvxlib_dic_unset(d, LowerName(entry).text);
}

int nvxlib_iniparser_getdoublearray(const nvxlib_dictionary *d, const char *key, double *v, int count) {
  if (v == nullptr) return 0;
  double tmp[kMaxItems];
  // Going through tmp lets read_list serve all four number types. Elements of v from n on keep
  // their old contents.
  const int n = read_list(d, key, tmp, count);
  for (int i = 0; i < n; ++i) v[i] = tmp[i];
  return n;
}

int nvxlib_iniparser_getfloatarray(const nvxlib_dictionary *d, const char *key, float *v, int count) {
  if (v == nullptr) return 0;
  double tmp[kMaxItems];
  const int n = read_list(d, key, tmp, count);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(tmp[i]);
  return n;
}

int nvxlib_iniparser_getintarray(const nvxlib_dictionary *d, const char *key, int32_t *v, int count) {
  if (v == nullptr) return 0;
  double tmp[kMaxItems];
  const int n = read_list(d, key, tmp, count);
  for (int i = 0; i < n; ++i) v[i] = to_i32(tmp[i]);
  return n;
}

int nvxlib_iniparser_getshortarray(const nvxlib_dictionary *d, const char *key, int16_t *v, int count) {
  if (v == nullptr) return 0;
  double tmp[kMaxItems];
  const int n = read_list(d, key, tmp, count);
  for (int i = 0; i < n; ++i) v[i] = to_i16(tmp[i]);
  return n;
}

int nvxlib_iniparser_getstringarray(const nvxlib_dictionary *d, const char *key, char *v, int count) {
  const char *s = value_of(d, key);
  if (s == nullptr || v == nullptr) return 0;
  const size_t n = strlen(s);
  // The terminator needs a byte too, so a field of 8 takes up to 7 characters. A missing value has
  // already returned 0 with v untouched.
  if (count <= 0 || n >= static_cast<size_t>(count)) return -1;
  memcpy(v, s, n + 1);
  return 0;
}

}  // extern "C"
