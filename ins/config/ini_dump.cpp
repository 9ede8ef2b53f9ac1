// The typed setters and the dumps (to a file and into a text buffer).
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include "ins/config/ini_parser.hpp"

namespace orbilink::ini {
namespace {

// Number formats of the two line forms.
struct Formats {
  // Each format takes one number; separators are added by the caller.
  const char *f64, *f32, *integer;
};
// The wide form pads to six characters, so integers 1 and 2 become "     1,     2", while the
// compact form gives "1,2". Both keep at most ten significant digits for double and four for
// float: 0.123456f is written as 0.1235.
constexpr Formats kWide = {"%6.10G", "%6.4G", "%6i"};
constexpr Formats kCompact = {"%.10G", "%.4G", "%i"};

// Only 1 selects the compact form; every other setting falls back to the wide one.
const Formats &formats_of(const nvxlib_dictionary *d) { return d->dumpfmt == 1 ? kCompact : kWide; }

// The overloads let the array template choose a format by element type, with float and double kept
// apart so each gets its own precision.
void add_value(TextOut &out, const Formats &f, double v) { out.add(f.f64, v); }
void add_value(TextOut &out, const Formats &f, float v) { out.add(f.f32, static_cast<double>(v)); }
void add_value(TextOut &out, const Formats &f, int32_t v) { out.add(f.integer, static_cast<int>(v)); }
void add_value(TextOut &out, const Formats &f, int16_t v) { out.add(f.integer, static_cast<int>(v)); }

// Stores a finished value text (help part added in the wide form) under the lower-cased key.
int store_value(nvxlib_dictionary *d, const char *key, TextOut &out, char *text, const char *help) {
  // The help text becomes part of the stored value, so it counts towards the length limit checked
  // next.
  if (help != nullptr && d->dumpfmt != 1) out.add(" # %s", help);
  // An overlong text is refused before the dictionary is touched, so an existing entry keeps its
  // former value.
  if (out.length() > NVXLIB_INI_LINE_MAX) {
    report("nvxlib_iniparser: value text of %s passes %d characters, not stored\n", key, NVXLIB_INI_LINE_MAX);
    return -1;
  }
  return nvxlib_dic_set(d, LowerName(key).text, text);
}

template <typename T>
int set_array(nvxlib_dictionary *d, const char *key, const T *v, int count, const char *help) {
  // A null array is accepted when count is zero or less; no numbers are then written and only the
  // help part can follow.
  if (d == nullptr || key == nullptr || (v == nullptr && count > 0)) return -1;
  char text[NVXLIB_INI_LINE_MAX + 1];
  TextOut out(text, sizeof text);
  const Formats &f = formats_of(d);
  // Formatting stops as soon as the text passes the limit; the length check in store_value then
  // rejects it, so a partial list is not stored.
  for (int i = 0; i < count && out.length() <= NVXLIB_INI_LINE_MAX; ++i) {
    if (i > 0) out.add(",");
    add_value(out, f, v[i]);
  }
  return store_value(d, key, out, text, help);
}

// The colon test keeps "ins" from matching "insx:rate" and skips the bare section entry "ins"
// itself. Reading key[len] stays within the key, since its first len characters have just matched
// and at worst the terminator follows.
bool in_section(const char *key, const char *prefix, size_t len) {
  return strncmp(key, prefix, len) == 0 && key[len] == ':';
}

}  // namespace
}  // namespace orbilink::ini

using namespace orbilink::ini;

extern "C" {

int nvxlib_iniparser_setdoublearray(nvxlib_dictionary *d, const char *key, const double *v, int count,
                                    const char *help) {
  return set_array(d, key, v, count, help);
}

int nvxlib_iniparser_setfloatarray(nvxlib_dictionary *d, const char *key, const float *v, int count,
                                   const char *help) {
  return set_array(d, key, v, count, help);
}

int nvxlib_iniparser_setintarray(nvxlib_dictionary *d, const char *key, const int32_t *v, int count,
                                 const char *help) {
  return set_array(d, key, v, count, help);
}

int nvxlib_iniparser_setshortarray(nvxlib_dictionary *d, const char *key, const int16_t *v, int count,
                                   const char *help) {
  return set_array(d, key, v, count, help);
}

int nvxlib_iniparser_setstringarray(nvxlib_dictionary *d, const char *key, const char *v, int count,
                                    const char *help) {
  (void)count;  // the text is taken whole, up to its terminator
  if (d == nullptr || key == nullptr) return -1;
  char text[NVXLIB_INI_LINE_MAX + 1];
  TextOut out(text, sizeof text);
  // The text goes in as an argument, so percent signs in it are not read as formats. A null v is
  // stored as an empty text, which the dumps do not show as UNDEF.
  out.add("%s", v != nullptr ? v : "");
  return store_value(d, key, out, text, help);
}

int nvxlib_iniparser_setdumpfmt(nvxlib_dictionary *d, int fmt) {
  if (d == nullptr) return -1;
  // Affects later stores and section dumps into a buffer; number texts already stored keep the
  // form they were written in.
  d->dumpfmt = fmt;
  return 0;
}

void nvxlib_iniparser_dump(const nvxlib_dictionary *d, FILE *f) {
  if (d == nullptr || f == nullptr) return;
  // Goes by slot, so after removals and new entries the order may differ from the order of
  // insertion.
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key[i] == nullptr) continue;
    if (d->val[i] != nullptr) fprintf(f, "[%s]=[%s]\n", d->key[i], d->val[i]);
    else fprintf(f, "[%s]=UNDEF\n", d->key[i]);
  }
}

void nvxlib_iniparser_dumpsection_ini(const nvxlib_dictionary *d, const char *s, FILE *f) {
  if (f == nullptr || nvxlib_iniparser_find_entry(d, s) == 0) return;
  // Matching uses the lower-cased name, as the setters store keys lower-cased, while the header
  // line prints the name as the caller gave it.
  const LowerName sec(s);
  const size_t len = strlen(sec.text);
  fprintf(f, "\n[%s]\n", s);
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key[i] == nullptr || !in_section(d->key[i], sec.text, len)) continue;
    // Skipping len + 1 characters drops the section and its colon: for "ins:rate" with len 3,
    // printing starts at "rate".
    fprintf(f, "%-16s = %s\n", d->key[i] + len + 1, d->val[i] ? d->val[i] : "");
  }
  fputs("\n", f);
}

void nvxlib_iniparser_dump_ini(const nvxlib_dictionary *d, FILE *f) {
  if (d == nullptr || f == nullptr) return;
  const int nsec = nvxlib_iniparser_getnsec(d);
  if (nsec < 1) {
    // Without sections there is no prefix to strip, so names are printed whole and no header is
    // written.
    for (int64_t i = 0; i < d->size; ++i)
      if (d->key[i] != nullptr) fprintf(f, "%s = %s\n", d->key[i], d->val[i] ? d->val[i] : "");
    return;
  }
  // Each section scans the slots again, which groups its entries even when they lie scattered over
  // the arrays.
  for (int i = 0; i < nsec; ++i) nvxlib_iniparser_dumpsection_ini(d, nvxlib_iniparser_getsecname(d, i), f);
  fputs("\n", f);
}

int nvxlib_iniparser_dumpsection_string(const nvxlib_dictionary *d, const char *s, int size, char *buf) {
  if (nvxlib_iniparser_find_entry(d, s) == 0) return 0;
  TextOut out(buf, size);
  const size_t len = strlen(s);
  out.add("[%s]\n", s);
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key[i] == nullptr || !in_section(d->key[i], s, len)) continue;
    const char *v = d->val[i] ? d->val[i] : "";
    // The compact form drops the padding and the spaces around the equals sign; the wide form
    // aligns names to 24 characters, against 16 in the file dump.
    if (d->dumpfmt == 1) out.add("%s=%s\n", d->key[i] + len + 1, v);
    else out.add("%-24s = %s\n", d->key[i] + len + 1, v);
  }
  return out.result();
}

int nvxlib_iniparser_dump_string(const nvxlib_dictionary *d, int size, char *buf) {
  if (d == nullptr) return 0;
  TextOut out(buf, size);
  const int nsec = nvxlib_iniparser_getnsec(d);
  if (nsec < 1) {
    for (int64_t i = 0; i < d->size; ++i)
      if (d->key[i] != nullptr) out.add("%s = %s\n", d->key[i], d->val[i] ? d->val[i] : "");
    return out.result();
  }
  // Each section is written straight into the remaining part of the caller's buffer, and its
  // returned result is then passed to skip, so the following section continues behind it. The
  // order matters: the remaining size and position must be taken afresh on every pass.
  for (int i = 0; i < nsec; ++i)
    out.skip(nvxlib_iniparser_dumpsection_string(d, nvxlib_iniparser_getsecname(d, i), out.rest_size(), out.rest()));
  return out.result();
}

}  // extern "C"
