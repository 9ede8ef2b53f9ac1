// libFuzzer target: arbitrary text through the ini loader, then one of three passes the first
// byte picks: entries through the typed getters; every entry into the configuration record
// (which is dumped again); or the dictionary back into a small and a large text buffer and
// its sections counted. One pass per input keeps each execution cheap; the corpus holds each
// seed once per pass.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ins/config/ini_parser.hpp"
#include "ins/config/nvxcfg.hpp"

namespace {

volatile uint32_t g_sink;

int quiet(const char *, ...) { return 0; }

// The typed getters on up to kTouched entries from `first` on: each lookup scans the whole
// dictionary, so all entries of a large input would cost the square of its size.
constexpr int64_t kTouched = 24;

void touch_entries(const nvxlib_dictionary *d, int64_t first) {
  double dv[32];
  float fv[32];
  int32_t iv[32];
  int16_t sv[32];
  char text[64];
  for (int64_t j = 0; j < d->size && j < kTouched; ++j) {
    const char *k = d->key[(first + j) % d->size];
    if (k == nullptr) continue;
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getdoublearray(d, k, dv, 32));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getfloatarray(d, k, fv, 3));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getintarray(d, k, iv, 32));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getshortarray(d, k, sv, 4));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getstringarray(d, k, text, sizeof text));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getlongint(d, k, 0));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getboolean(d, k, 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int pass = data[0] % 3;
  ++data, --size;
  nvxlib_iniparser_set_error_callback(quiet);
  nvxlib_dictionary *d = orbilink::ini::load_text("fuzz", reinterpret_cast<const char *>(data), size);
  if (d == nullptr) return 0;
  if (pass == 0) {
    touch_entries(d, d->size > 0 ? static_cast<int64_t>(size % static_cast<size_t>(d->size)) : 0);
  } else if (pass == 1) {
    static nvxcfg cfg;
    if (orbilink::cfgtext::apply(&cfg, d, "fuzz") == 0 && (size & 2) != 0) {
      static char text[65536];  // the record back to text, cut at a size the input chooses
      g_sink = g_sink + static_cast<uint32_t>(nvxlib_nvxcfg_dump(&cfg, static_cast<int>(size % sizeof text), text, 1));
    }
  } else {
    static char small[97], large[65536];
    nvxlib_iniparser_setdumpfmt(d, static_cast<int>(size & 1));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_dump_string(d, sizeof small, small));
    g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_dump_string(d, sizeof large, large));
    const int nsec = nvxlib_iniparser_getnsec(d);
    for (int i = 0; i < nsec; ++i) g_sink = g_sink + static_cast<uint32_t>(nvxlib_iniparser_getsecnkeys(d, nvxlib_iniparser_getsecname(d, i)));
  }
  nvxlib_iniparser_freedict(d);
  return 0;
}
