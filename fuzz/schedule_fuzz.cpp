// Fuzz target of the replay schedule reader: the input as a schedule file, opened and read
// record by record to its end or its first refusal; every record's bytes are read through.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/file_input.hpp"
#include "fuzz/touch.hpp"
#include "tools/replay/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzzutil::InputFile file("orbilink_schedule_fuzz");
  if (!file.write(data, size)) return 0;
  orbilink_schedule_reader *r = nullptr;
  orbilink_schedule_header h{};
  if (orbilink_schedule_open(file.path(), &r, &h) != ORBILINK_SCHEDULE_OK || r == nullptr) return 0;
  orbilink_schedule_record rec{};
  while (orbilink_schedule_next(r, &rec) == ORBILINK_SCHEDULE_RECORD) {
    fuzzutil::touch(rec.bytes, rec.length);
    fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(rec.pipe);
  }
  orbilink_schedule_close(r);
  return 0;
}
