// Fuzz target of the file device's time-tag header: the input as the ".tag" file beside an
// empty data file, opened for reading with the time-tag option; the stream clock is read once
// through the offset the header gives and the offset is put back for the next input.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/file_input.hpp"
#include "fuzz/touch.hpp"
#include "server/stream/devices.hpp"

namespace sd = orbilink::stream_dev;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzzutil::InputFile file("orbilink_filetag_fuzz", ".tag");
  static const bool made = file.touch_base();
  static const std::string path = std::string(file.base()) + "::T";
  if (!made || !file.write(data, size)) return 0;
  char msg[STR_MSG_LEN + 1] = "";
  sd::FileDevice *f = sd::file_open(path.c_str(), STR_MODE_R, msg);
  const nvxlib_time now = strtimeget();
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(now.time);
  if (f != nullptr) sd::file_close(f);
  sd::add_time_offset(-sd::time_offset());
  return 0;
}
