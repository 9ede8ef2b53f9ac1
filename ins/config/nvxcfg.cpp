// Parse of the configuration text into `nvxcfg` and the section dumps, both walking the key
// tables.
#include "ins/config/nvxcfg.h"

#include <stdio.h>
#include <string.h>

#include "ins/config/ini_parser.hpp"
#include "ins/config/keys.hpp"
#include "ins/config/nvxcfg.hpp"

namespace {

using orbilink::cfgkeys::Key;
using orbilink::cfgkeys::Section;
using orbilink::cfgkeys::Type;
using orbilink::ini::TextOut;

// Sections narrower than this are written in the compact form.
constexpr int kWideMin = 20480;
// The longest method_* names fit with room to spare: "nvxlib_ins:method_nhc_sage_limitstd" takes
// 35 characters and a terminator. snprintf in EntryName would cut a longer name without notice,
// and the cut name would then serve for both storing and lookup.
constexpr size_t kEntryMax = 128;

// "section:key", the lookup name of a key.
struct EntryName {
  char text[kEntryMax];
  EntryName(const Section &s, const Key &k) { snprintf(text, sizeof text, "%s:%s", s.name, k.name); }
};

// A text value that does not fit its field: reported, and the whole parse is refused.
bool texts_fit(const nvxlib_dictionary *d, const Section &s, const char *path) {
  for (const Key &k : s.keys) {
    if (k.type != Type::text) continue;
    const EntryName e(s, k);
    const char *v = nvxlib_iniparser_getstring(d, e.text, nullptr);
    // A text key's count is in bytes and includes the terminator, so the longest accepted value is
    // count - 1: 4095 characters for a path field, 63 for imu_name. A key that is absent yields
    // the null default and passes.
    if (v != nullptr && strlen(v) >= static_cast<size_t>(k.count)) {
      orbilink::ini::report("nvxlib_nvxcfg_parse: value of %s in %s passes %d characters\n", e.text, path,
                            k.count - 1);
      return false;
    }
  }
  return true;
}

// Key::type is the only link between a field and the getter that fills it, so it has to agree with
// the field's declared C type or the casts below write the wrong width. The record must be the one
// that the section's offsets refer to.
void read_section(const nvxlib_dictionary *d, const Section &s, void *record) {
  for (const Key &k : s.keys) {
    const EntryName e(s, k);
    void *f = orbilink::cfgkeys::field_of(record, k);
    switch (k.type) {
      case Type::i32: nvxlib_iniparser_getintarray(d, e.text, static_cast<int32_t *>(f), k.count); break;
      case Type::i16: nvxlib_iniparser_getshortarray(d, e.text, static_cast<int16_t *>(f), k.count); break;
      case Type::f64: nvxlib_iniparser_getdoublearray(d, e.text, static_cast<double *>(f), k.count); break;
      case Type::f32: nvxlib_iniparser_getfloatarray(d, e.text, static_cast<float *>(f), k.count); break;
      case Type::text: nvxlib_iniparser_getstringarray(d, e.text, static_cast<char *>(f), k.count); break;
    }
  }
}

int store_key(nvxlib_dictionary *d, const Section &s, const Key &k, const void *record) {
  const EntryName e(s, k);
  const void *f = orbilink::cfgkeys::field_of(record, k);
  switch (k.type) {
    case Type::i32: return nvxlib_iniparser_setintarray(d, e.text, static_cast<const int32_t *>(f), k.count, k.help);
    case Type::i16: return nvxlib_iniparser_setshortarray(d, e.text, static_cast<const int16_t *>(f), k.count, k.help);
    case Type::f64: return nvxlib_iniparser_setdoublearray(d, e.text, static_cast<const double *>(f), k.count, k.help);
    case Type::f32: return nvxlib_iniparser_setfloatarray(d, e.text, static_cast<const float *>(f), k.count, k.help);
    case Type::text: {
      // A field that lost its terminator is written up to its size only.
      char text[NVXLIB_CFG_TEXT + 1];
      const char *src = static_cast<const char *>(f);
      // The bounded scan keeps the copy inside the field. With a count of 4096 and no terminator
      // found, n is 4096 and the terminator goes to text[4096], the extra byte of the buffer; a
      // text key's count therefore must not pass NVXLIB_CFG_TEXT.
      const size_t n = strnlen(src, static_cast<size_t>(k.count));
      memcpy(text, src, n);
      text[n] = '\0';
      return nvxlib_iniparser_setstringarray(d, e.text, text, k.count, k.help);
    }
  }
  return -1;
}

// One section as text into buf[0, size), wide when form_size reaches kWideMin, optionally between
// markers.
int dump_section(const Section &s, const void *record, int form_size, int size, char *buf, int markers) {
  TextOut w(buf, size);
  if (markers) w.add("%s\n", NVXLIB_NVXCFG_START_MARK);
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  if (d != nullptr) {
    // form_size only picks the form, while size is the real capacity of buf. They differ for the
    // general section of a full dump, which is judged by the whole buffer though it may write only
    // after the marker.
    if (form_size < kWideMin) nvxlib_iniparser_setdumpfmt(d, 1);
    // The section is entered under its bare name, with no value, before the keys that belong to
    // it.
    nvxlib_iniparser_set(d, s.name, nullptr);
    for (const Key &k : s.keys) store_key(d, s, k, record);
    // The section text goes straight after the start marker, and skip counts its length so that
    // the end marker follows it and the result covers all three pieces.
    w.skip(nvxlib_iniparser_dump_string(d, w.rest_size(), w.rest()));
    nvxlib_dic_del(d);
  }
  if (markers) w.add("%s\n", NVXLIB_NVXCFG_END_MARK);
  return w.result();
}

}  // namespace

namespace orbilink::cfgtext {

int apply(nvxcfg *cfg, const nvxlib_dictionary *d, const char *name) {
  using namespace orbilink::cfgkeys;
  // All three sections are checked before the first write, which is what leaves the record
  // untouched on refusal. Moving a check after a read_section call would allow a half-applied
  // configuration.
  const bool fit = texts_fit(d, general_section(), name) && texts_fit(d, gnss_section(), name) &&
                   texts_fit(d, ins_section(), name);
  if (!fit) return -1;
  read_section(d, general_section(), cfg);
  // GNSS and INS offsets count from their own sub-records, not from the start of nvxcfg.
  read_section(d, gnss_section(), &cfg->gnss);
  read_section(d, ins_section(), &cfg->ins);
  return 0;
}

}  // namespace orbilink::cfgtext

extern "C" {

int nvxlib_nvxcfg_parse(nvxcfg *cfg, const char *path) {
  if (cfg == nullptr) return -1;
  nvxlib_dictionary *d = nvxlib_iniparser_load(path);
  if (d == nullptr) return -1;
  const int result = orbilink::cfgtext::apply(cfg, d, path);
  nvxlib_dic_del(d);
  return result;
}

int nvxlib_gnsscfg_dump(const gnsscfg *cfg, int size, char *buf, int markers) {
  if (cfg == nullptr) return 0;
  return dump_section(orbilink::cfgkeys::gnss_section(), cfg, size, size, buf, markers);
}

int nvxlib_inscfg_dump(const inscfg *cfg, int size, char *buf, int markers) {
  if (cfg == nullptr) return 0;
  return dump_section(orbilink::cfgkeys::ins_section(), cfg, size, size, buf, markers);
}

int nvxlib_nvxcfg_dump(const nvxcfg *cfg, int size, char *buf, int markers) {
  if (cfg == nullptr) return 0;
  TextOut w(buf, size);
  if (markers) w.add("%s\n", NVXLIB_NVXCFG_START_MARK);
  // The general section chooses its form from the whole size, the others from the space left.
  w.skip(dump_section(orbilink::cfgkeys::general_section(), cfg, size, w.rest_size(), w.rest(), 0));
  // The space left decides the form here. With size 30000 and 12000 characters already written,
  // the general section was wide but this one is given 18000, below 20480, and comes out compact.
  // Markers are 0 because the outer pair encloses all three sections.
  w.skip(nvxlib_gnsscfg_dump(&cfg->gnss, size - w.result(), w.rest(), 0));
  w.skip(nvxlib_inscfg_dump(&cfg->ins, size - w.result(), w.rest(), 0));
  if (markers) w.add("%s\n", NVXLIB_NVXCFG_END_MARK);
  return w.result();
}

}  // extern "C"
