// Fuzz target of the ini file path: the input as an ini file, loaded into a dictionary (whose
// sections and keys are walked) and applied to the configuration record. The file is loaded
// once: the configuration parse is that load followed by the same apply, so its entry is only
// called with no file (its refusal) instead of loading the file a second time.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/file_input.hpp"
#include "fuzz/touch.hpp"
#include "ins/config/ini_parser.h"
#include "ins/config/nvxcfg.h"
#include "ins/config/nvxcfg.hpp"

namespace {
int quiet(const char *, ...) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzzutil::InputFile file("orbilink_inifile_fuzz", ".ini");
  if (!file.write(data, size)) return 0;
  nvxlib_iniparser_set_error_callback(quiet);
  static nvxcfg cfg;
  if (nvxlib_dictionary *d = nvxlib_iniparser_load(file.path())) {
    const int nsec = nvxlib_iniparser_getnsec(d);
    for (int i = 0; i < nsec; ++i) {
      const char *name = nvxlib_iniparser_getsecname(d, i);
      fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(nvxlib_iniparser_getsecnkeys(d, name));
    }
    fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(orbilink::cfgtext::apply(&cfg, d, file.path()));
    nvxlib_iniparser_freedict(d);
  }
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(nvxlib_nvxcfg_parse(&cfg, nullptr));
  return 0;
}
