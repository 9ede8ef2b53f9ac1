// A kyvo stream made from real observations (the F9R capture's epochs, decoded by the RTCM 3
// reader and written as kyvo) read whole and in random chunks of 1..4096 bytes, with a
// closing message lost now and then: the same epochs and cells for every chunking, and every
// cell of the remaining messages delivered once.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kyvo_epoch_writer.h"
#include "kyvo_test_util.h"

namespace {

// Writes every epoch the RTCM 3 reader delivers; every third epoch loses its closing message.
struct LossyWriter : kyvo_test::EpochWriter {
  int written_cells = 0, epochs = 0;
  static void on_rtcm(void *user, int32_t, int32_t kind, void *record, void *) {
    if (kind != MQCODEC_KIND_OBS || record == nullptr) return;
    auto *self = static_cast<LossyWriter *>(user);
    self->written_cells += self->write(*static_cast<const nvxlib_gnss_obs *>(record), self->epochs++ % 3 == 1);
  }
};

using CellKey = std::tuple<int64_t, int, int, int>;

struct Collector {
  std::multiset<CellKey> cells;
  int epochs = 0;
  static void on_kyvo(void *ctx, int32_t kind, const void *record) {
    if (kind != MQCODEC_KIND_OBS) return;
    auto *self = static_cast<Collector *>(ctx);
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
    ++self->epochs;
    const int64_t ms = obs->time.time * 1000 + llround(obs->time.sec * 1000.0);
    for (int i = 0; i < obs->nsat; ++i)
      for (int j = 0; j < MQCODEC_OBS_NSIG; ++j)
        if (obs->sat[i].sig[j].code != 0) self->cells.insert({ms, obs->sat[i].sys, obs->sat[i].prn, obs->sat[i].sig[j].code});
  }
};

TEST(KyvoStream, AnyChunkingAndLostClosingMessagesDeliverEveryCellOnce) {
  const std::vector<uint8_t> rtcm = kyvo_test::read_file(std::string(ORBILINK_TEST_DATA_DIR) + "/kyvo/ublox-zed-f9r.log");
  ASSERT_FALSE(rtcm.empty());
  LossyWriter w;
  const mqcodec_object_param param = {0, 'U', 1};
  mqcodec_object *obj = mqcodec_rtcm_object_new(&param);
  const double when[6] = {2025, 4, 11, 23, 0, 0};
  const mqcodec_time t = mqcodec_epoch2time(when);
  obj->ops.setopt(obj, 308, &t, nullptr, nullptr);
  obj->ops.decode(obj, rtcm.data(), static_cast<int32_t>(rtcm.size()), &w, LossyWriter::on_rtcm);
  mqcodec_rtcm_object_free(obj);
  ASSERT_GT(w.epochs, 20);

  std::mt19937 rng(7);
  Collector ref;
  for (int max_chunk : {0, 1, 64, 4096}) {
    kyvo_test::Decoder d;
    Collector got;
    d.ctx = &got;
    d.on_record = Collector::on_kyvo;
    if (max_chunk == 0) {
      d.feed(w.out);
    } else {
      for (size_t i = 0; i < w.out.size();) {
        const size_t n = std::min<size_t>(std::uniform_int_distribution<int>(1, max_chunk)(rng), w.out.size() - i);
        d.feed(w.out.data() + i, n);
        i += n;
      }
    }
    // Cells of the last epoch, which no later message closes, are still in the record.
    int pending = 0;
    if (const nvxlib_gnss_obs *open = d.state()->obs)
      for (int i = 0; i < open->nsat; ++i)
        for (int j = 0; j < MQCODEC_OBS_NSIG; ++j) pending += open->sat[i].sig[j].code != 0;
    if (max_chunk == 0) {
      ref = got;
      EXPECT_EQ(std::set<CellKey>(got.cells.begin(), got.cells.end()).size(), got.cells.size());
      EXPECT_EQ(static_cast<int>(got.cells.size()) + pending, w.written_cells);
      EXPECT_GT(got.epochs, 20);
    } else {
      EXPECT_EQ(got.cells, ref.cells) << "chunks up to " << max_chunk;
      EXPECT_EQ(got.epochs, ref.epochs);
    }
  }
}

}  // namespace
