// Fuzz target of the readers of a replay's results: the bytes of the result pipe through the
// server's result decoder (kyvo message 3042 frames, a frame split between calls; also the
// input as records wrapped in kyvo frames with their CRC-24Q made to fit, fuzz/frames.hpp), the
// decoded-result table text with its line parser and checker, and the receiver's solution
// table (the truth file) matched against the table.
//
// Input: byte 0 picks the pass (0 the result pipe, 1 the table and truth file), byte 1 the read
// size of the pipe and, for the table pass, where the table ends and the truth file begins
// (bytes 2-3).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/frames.hpp"
#include "fuzz/touch.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"
#include "tools/replay/result_check.hpp"

namespace rs = orbilink::rtksvr;
namespace rp = orbilink::replay;

namespace {

mqcodec_object *result_decoder() {
  static mqcodec_object *obj = [] {
    mqcodec_object_param p{};
    p.subtype = 'j';
    p.maxsat = 128;
    p.nstate = 1;
    return mqcodec_get_rtcm_allocator()->new_(&p);
  }();
  return obj;
}

// Reads the bytes as the host reads the pipe: in pieces of `step`, up to five records a call.
void read_pipe(const uint8_t *data, size_t size, size_t step) {
  mqcodec_object *obj = result_decoder();
  if (obj == nullptr) return;
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    ResultRecord out[5];
    rs::ResultSink sink{out, 0};
    obj->ops.decode(obj, data + at, static_cast<int32_t>(n), &sink, rs::decodekyvosol_cb);
    for (int i = 0; i < sink.count && i < 5; ++i) {
      orbilink_result_row row{out[i].week, out[i].tow, out[i].status, out[i].lat, out[i].lon, out[i].height, out[i].ns,
                              out[i].age};
      char line[256];
      const int len = orbilink_result_format(&row, line, sizeof line);
      orbilink_result_row back{};
      if (len > 0) fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(orbilink_result_parse(line, &back));
    }
  }
}

void read_tables(const uint8_t *data, size_t size, size_t split) {
  const std::string table_text(reinterpret_cast<const char *>(data), split);
  const std::string truth_text(reinterpret_cast<const char *>(data + split), size - split);
  const rp::ResultTable table = rp::parse_result_table(table_text);
  rp::ResultCheckOptions opt;
  opt.statuses = 0x36;
  opt.lat_deg = 53.0;
  opt.lon_deg = -9.0;
  const rp::ResultCheck check = rp::check_results(table, opt);
  fuzzutil::g_sink = fuzzutil::g_sink + check.rows + check.compared;
  std::vector<rp::GgaSolution> truth = rp::parse_gga_solution(truth_text);
  rp::drop_stale_fixed(truth, 5.0);
  double llh[3];
  if (rp::gga_quality_mean(truth, 4, llh)) fuzzutil::touch(llh, sizeof llh);
  rp::GgaTruthOptions topt;
  topt.statuses = 0x10;
  std::vector<double> horizontal;
  const rp::GgaTruthCheck t = rp::check_against_gga(table, truth, topt, &horizontal);
  fuzzutil::g_sink = fuzzutil::g_sink + t.timed + t.unmatched + horizontal.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const int pass = data[0] & 1;
  const size_t step = 1 + data[1];
  size_t split = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
  data += 4;
  size -= 4;
  if (pass == 0) {
    read_pipe(data, size, step);
    static uint8_t frames[1 << 17];
    const size_t n = fuzzutil::kyvo_frames(data, size, frames, sizeof frames);
    read_pipe(frames, n, step);
    return 0;
  }
  if (split > size) split = size;
  read_tables(data, size, split);
  return 0;
}
