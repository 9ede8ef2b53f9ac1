// RINEX reader and writer speed over real observation files: the CEDA 23-hour 15-s
// multi-GNSS file and a 1-Hz GPS/Galileo/QZSS base file, decompressed into memory first so
// that only the reader is measured (bytes per second of uncompressed text).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/common/satellite.h"
#include "codec/object/object.h"
#include "codec/rinex/rinex.h"

namespace {

// Returns an empty string both when the file cannot be opened and when it holds nothing, and
// read_file turns either case into a skipped benchmark.
std::string load(const std::string &path) {
  const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  FILE *in = gz ? popen(("gzip -dc '" + path + "'").c_str(), "r") : fopen(path.c_str(), "rb");
  std::string text;
  // This catches only a failed start. With a missing .gz file popen still succeeds, because the
  // shell does start; gzip then writes nothing to the pipe and text stays empty all the same.
  if (in == nullptr) return text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  // A stream from popen has to be closed with pclose, which also waits for the gzip process to
  // end.
  if (gz) pclose(in);
  else fclose(in);
  return text;
}

struct Count {
  long epochs = 0;
  long sats = 0;
  std::vector<nvxlib_gnss_obs> *keep = nullptr;
};

// Adds to the totals for observation records only; the null test must come before nsat is read.
void on_record(void *user, int32_t, int32_t kind, void *rec, void *) {
  auto *c = static_cast<Count *>(user);
  if (kind != MQCODEC_KIND_OBS || rec == nullptr) return;
  ++c->epochs;
  c->sats += static_cast<const nvxlib_gnss_obs *>(rec)->nsat;
}

void read_file(benchmark::State &state, const std::string &path) {
  const std::string text = load(path);
  if (text.empty()) {
    state.SkipWithError("data file absent");
    return;
  }
  // Lives outside the loop, so its counts grow over all iterations and are divided by the
  // iteration count at the end: 10 passes over 100 epochs count 1000 and report 100.
  Count c;
  for (auto _ : state) {
    // The reader takes a FILE pointer as its data, with length 0, where the raw codecs take a
    // buffer and its size. A new stream and a new object in each iteration make every pass start
    // at the file header; their setup and release are part of the measured time. The const_cast is
    // sound because the stream is opened for reading only.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    mqcodec_object *obj = mqcodec_rinex_object_new(nullptr);
    obj->ops.decode(obj, fp, 0, &c, on_record);
    mqcodec_rinex_object_free(obj);
    fclose(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["epochs"] = static_cast<double>(c.epochs) / static_cast<double>(state.iterations());
  state.counters["sats"] = static_cast<double>(c.sats) / static_cast<double>(state.iterations());
}

void BM_RinexReadCeda23h(benchmark::State &state) {
  read_file(state, std::string(ORBILINK_TEST_DATA_DIR) + "/rinex/CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz");
}
BENCHMARK(BM_RinexReadCeda23h)->Unit(benchmark::kMillisecond);

void BM_RinexReadBase1Hz(benchmark::State &state) {
  read_file(state, std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/3034265G.21O");
}
BENCHMARK(BM_RinexReadBase1Hz)->Unit(benchmark::kMillisecond);

// Writing one 3.04 epoch of 32 satellites with four signals and twelve types each.
void BM_RinexWriteEpoch(benchmark::State &state) {
  static gnss_obs_per_sat sats[32];
  // Eight slots per satellite, of which the loop below fills the first four; the rest stay zero
  // from static initialisation.
  static gnss_obs_per_sig sigs[32][8];
  nvxlib_gnss_obs obs{};
  const double ep[6] = {2021, 9, 22, 6, 30, 0};
  obs.time = mqcodec_epoch2time(ep);
  obs.sat = sats;
  obs.nsat = 32;
  const char *codes[4] = {"1C", "2W", "2L", "5Q"};
  for (int i = 0; i < 32; ++i) {
    sats[i].sys = 1;
    sats[i].prn = static_cast<uint8_t>(i + 1);
    sats[i].sig = sigs[i];
    for (int k = 0; k < 4; ++k) {
      sigs[i][k].code = static_cast<uint8_t>(mqcodec_obs2code(codes[k], nullptr));
      // Each satellite and signal gets its own value: i = 2, k = 3 gives a pr of 21002003.
      sigs[i][k].pr = 2.1e7 + 1000.0 * i + k;
      sigs[i][k].cp = 1.1e8 + 1000.0 * i + k;
      sigs[i][k].dop = -1234.5 + i;
      sigs[i][k].snr = 180;
    }
  }
  mqcodec_rnxopt o{};
  o.version = 304;
  o.sysmask = 255;
  memset(o.satsel, 1, sizeof o.satsel);
  // Filled with the character '1', whereas satsel above takes the number 1.
  memset(o.codemask, '1', sizeof o.codemask);
  const char *types[12] = {"C1C", "L1C", "S1C", "C2W", "L2W", "S2W", "C2L", "L2L", "S2L", "C5Q", "L5Q", "S5Q"};
  // Only the first system has types, matching the one sys value set above; the others keep a count
  // of zero.
  o.nobs[0] = 12;
  for (int k = 0; k < 12; ++k) snprintf(o.obstype[0][k], 4, "%s", types[k]);
  std::vector<char> buf(MQCODEC_RNX_BUF);
  int64_t bytes = 0;
  for (auto _ : state) {
    const int n = mqcodec_outrnxobsb(buf.data(), &o, &obs, obs.nsat, 0);
    benchmark::DoNotOptimize(n);
    bytes += n;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RinexWriteEpoch);

}  // namespace
