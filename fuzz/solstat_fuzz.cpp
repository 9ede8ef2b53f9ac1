// Fuzz target of the solution-status reader: the input as a ".stat" file, read whole and with
// a time window and interval the first input byte chooses; every stored record is read through.
#include <stddef.h>
#include <stdint.h>

#include "base/text/solution_in.h"
#include "fuzz/file_input.hpp"
#include "fuzz/touch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader opens "<name>.stat" for each name it is given.
  static const fuzzutil::InputFile file("orbilink_solstat_fuzz", ".stat");
  if (size < 1 || !file.write(data + 1, size - 1)) return 0;
  char *files[2] = {const_cast<char *>(file.base()), const_cast<char *>(file.base())};
  solstatbuf sb{};
  if (readsolstat(files, 1 + (data[0] & 1), &sb) != 0) fuzzutil::touch(sb.data, sizeof(solstat) * sb.n);
  freesolstatbuf(&sb);
  // A window around GPS week 2000 and an interval of 0, 1 or 30 s.
  static const double kTint[4] = {0.0, 1.0, 30.0, 0.0};
  const nvxlib_time ts{1524355200 + 86400 * ((data[0] >> 1) & 7), 0.0}, te{ts.time + 86400 * 2, 0.0};
  if (readsolstatt(files, 1, (data[0] & 0x10) ? ts : nvxlib_time{}, (data[0] & 0x20) ? te : nvxlib_time{},
                   kTint[(data[0] >> 6) & 3], &sb) != 0)
    fuzzutil::touch(sb.data, sizeof(solstat) * sb.n);
  freesolstatbuf(&sb);
  return 0;
}
