// The INS input cache (order, types, overflow, reserved storage) and the input checker (IMU
// time rules, error limit, rate learning, range, odometer spacing, navigation-solution rules).
#include "ins/cache/datacache.h"

#include <gtest/gtest.h>
#include <string.h>

#include "../../general_alloc_counter.h"
#include "../ins_log_capture.h"
#include "../ins_sim.h"

namespace {

// Velocity and both std arrays stay zero, so any std the checker raises to a floor starts from 0.
// With the default x the point lies about 6380 km from the earth's centre, close to the surface.
// Tests vary x to keep a solution from counting as a repeated position.
navsol solution_at(double t, int stat, double x = 3800000.0) {
  navsol s{};
  s.time = timeadd(ins_sim::epoch0(), t);
  s.valid = 1;
  s.stat = stat;
  s.pos[0] = x;
  s.pos[1] = -600000.0;
  s.pos[2] = 5090000.0;
  return s;
}

// At rest with gravity on one axis and zero rates, the sample stays inside the range limits, so
// only its time decides the verdict unless a test changes a field.
ins_imud imu_at(double t) {
  ins_imud u{};
  u.time = timeadd(ins_sim::epoch0(), t);
  u.valid = 1;
  u.acc[2] = -9.8;
  return u;
}

TEST(InsDatacache, OverflowDropsTheOldestWithOneWarningAndKeepsTheCountersRight) {
  InsLogCapture log;
  ins_datacache *c = nvxlib_create_ins_datacache(16, 100);
  ASSERT_NE(c, nullptr);
  // 101 records: imu, navsol alternating by index parity, each tagged with its index.
  for (int k = 0; k < 101; ++k) {
    // Index 100 is even, so the record that overflows the cache and the oldest one, index 0, are
    // both IMU samples. That gives 51 - 1 = 50 samples beside the 50 solutions with odd indices.
    if (k % 2 == 0) {
      ins_imud u = imu_at(k);
      u.aux = k;
      ASSERT_EQ(nvxlib_ins_datacache_push(c, INS_DATA_IMUD, sizeof u, &u), 0);
    } else {
      navsol s = solution_at(k, 4);
      s.aux = k;
      ASSERT_EQ(nvxlib_ins_datacache_push(c, INS_DATA_NAVSOL, sizeof s, &s), 0);
    }
  }
  EXPECT_EQ(InsLogCapture::count("ins_datcache is full with datatype: 0!"), 1);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_IMUD), 50);  // 51 pushed, the first dropped
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_NAVSOL), 50);
  EXPECT_EQ(c->max_length, sizeof(navsol));
  ins_imud first{};
  // With index 0 gone the oldest record is index 1, a solution. Asking for an IMU sample passes
  // over it and finds index 2.
  EXPECT_EQ(nvxlib_ins_datacache_get_nextpop_type(c), INS_DATA_NAVSOL);
  EXPECT_EQ(nvxlib_ins_datacache_pop_type(c, &first, INS_DATA_IMUD, 0), INS_DATA_IMUD);
  EXPECT_EQ(first.aux, 2.0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_IMUD), 50);  // remove 0 leaves it
  navsol s{};
  // The untyped pop takes the oldest record whatever its type and returns that type, so the
  // caller's buffer must fit the largest type stored.
  EXPECT_EQ(nvxlib_ins_datacache_pop(c, &s), INS_DATA_NAVSOL);
  EXPECT_EQ(s.aux, 1.0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_NAVSOL), 49);
  nvxlib_release_ins_datacache(c);
}

TEST(InsDatacache, RefusalsAndNavsolExtraction) {
  InsLogCapture log;
  ins_datacache *c = nvxlib_create_ins_datacache(16, 100);
  const ins_imud u = imu_at(0);
  // The cache was created for 16 types, so valid types are 0 to 15. Each of the four bad pushes
  // logs one line, hence the count of 4 below.
  EXPECT_EQ(nvxlib_ins_datacache_push(c, -1, sizeof u, &u), -1);
  EXPECT_EQ(nvxlib_ins_datacache_push(c, 16, sizeof u, &u), -1);
  EXPECT_EQ(nvxlib_ins_datacache_push(c, 0, 0, &u), -1);
  EXPECT_EQ(nvxlib_ins_datacache_push(c, 0, sizeof u, nullptr), -1);
  EXPECT_EQ(InsLogCapture::count("failed to push data!"), 4);
  EXPECT_EQ(nvxlib_ins_datacache_pop(c, nullptr), -1);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, 16), 0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, -3), 0);
  // navsol, imu, navsol, navsol: the three solutions leave, the destination holds the last.
  navsol a = solution_at(1, 4), b = solution_at(2, 5), d = solution_at(3, 2);
  // The statuses 4, 5 and 2 all differ, so the status left in the destination tells which solution
  // was written last. The IMU sample in between must survive the extraction.
  nvxlib_ins_datacache_push(c, INS_DATA_NAVSOL, sizeof a, &a);
  nvxlib_ins_datacache_push(c, INS_DATA_IMUD, sizeof u, &u);
  nvxlib_ins_datacache_push(c, INS_DATA_NAVSOL, sizeof b, &b);
  nvxlib_ins_datacache_push(c, INS_DATA_NAVSOL, sizeof d, &d);
  navsol out{};
  nvxlib_ins_datacache_get_navsol(c, &out);
  EXPECT_EQ(out.stat, 2);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_NAVSOL), 0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(c, INS_DATA_IMUD), 1);
  // A record longer than a reserved slot gets its own copy and comes back whole.
  uint8_t big[400];
  // The pattern repeats only after 256 bytes, so a copy that is shifted or cut short at a slot's
  // length would differ from the zeroed destination buffer's expected content.
  for (int k = 0; k < 400; ++k) big[k] = static_cast<uint8_t>(k * 7);
  ASSERT_EQ(nvxlib_ins_datacache_push(c, 9, sizeof big, big), 0);
  uint8_t back[400] = {};
  EXPECT_EQ(nvxlib_ins_datacache_pop_type(c, back, 9, 1), 9);
  EXPECT_EQ(memcmp(big, back, sizeof big), 0);
  nvxlib_release_ins_datacache(c);
}

TEST(InsDatacache, PushesUseStorageReservedAtCreation) {
  ins_datacache *c = nvxlib_create_ins_datacache(16, 100);
  const ins_imud u = imu_at(0);
  const navsol s = solution_at(0, 4);
  // Counting starts after creation, so the reservation itself is not counted. Both the general and
  // the INS table are watched, and frees are not counted as requests.
  GeneralAllocCounter count({&nvxlib__allocator_ins});
  // 350 samples and 117 solutions go in against at most 70 pops, far beyond the capacity of 100,
  // so the dropping path runs for most of the loop.
  for (int k = 0; k < 350; ++k) {  // fills, overflows and keeps dropping
    nvxlib_ins_datacache_push(c, INS_DATA_IMUD, sizeof u, &u);
    if (k % 3 == 0) nvxlib_ins_datacache_push(c, INS_DATA_NAVSOL, sizeof s, &s);
    if (k % 5 == 0) nvxlib_ins_datacache_pop(c, nullptr);
  }
  EXPECT_EQ(count.calls(), 0);
  nvxlib_release_ins_datacache(c);
}

// The checker keeps the pointer to cfg and writes a learned IMU rate back into it, so cfg must
// live as long as d. The destructor body releases d before the member cfg goes away.
struct Checker {
  inscfg cfg{};
  ins_datacheck *d = nullptr;
  explicit Checker(int imu_freq, int gnss_freq = 0) {
    cfg.imu_freq = imu_freq;
    cfg.navsol_gnss_freq = gnss_freq;
    d = nvxlib_create_ins_datacheck(&cfg);
  }
  ~Checker() { nvxlib_release_ins_datacheck(d); }
  // The checker marks its verdict in the record, so this returns the valid flag of a local copy: 1
  // accepted, 0 rejected.
  int imu(double t, ins_imud *out = nullptr) {
    ins_imud u = imu_at(t);
    nvxlib_ins_datacheck(d, INS_DATA_IMUD, &u);
    if (out) *out = u;
    return u.valid;
  }
};

TEST(InsDatacheck, DuplicateImuAcceptedBeforeAFixAndRejectedAfter) {
  InsLogCapture log;
  Checker k(100);
  EXPECT_EQ(k.imu(0.00), 1);
  EXPECT_EQ(k.imu(0.003), 1);  // 3 ms: duplicate, accepted
  EXPECT_EQ(InsLogCapture::count("imu time dumplicate\r\n"), 1);
  navsol s = solution_at(0.0, 4);
  // A status 4 solution sets fixed_seen, which switches the IMU time rules from accepting with a
  // warning to rejecting.
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &s), 0);
  EXPECT_EQ(k.d->fixed_seen, 1);
  EXPECT_EQ(k.imu(0.006), 0);  // 3 ms after the last accepted: rejected
  EXPECT_EQ(InsLogCapture::count("imu time dumplicate, reject"), 1);
  EXPECT_EQ(k.imu(-1.0), 0);  // backwards after a fix: rejected
  EXPECT_EQ(InsLogCapture::count("imu time error, reject"), 1);
  EXPECT_EQ(k.d->imu_errors, 2);
  // Rejected samples do not move the reference time: it is still 0.003, so 0.013 is one full 10 ms
  // period later. Accepting it also clears the error count.
  EXPECT_EQ(k.imu(0.013), 1);
  EXPECT_EQ(k.d->imu_errors, 0);
}

TEST(InsDatacheck, TwentyOneRejectionsLeadToTheFatalLineAndAReseededTime) {
  InsLogCapture log;
  Checker k(100);
  k.imu(10.0);
  navsol s = solution_at(10.0, 4);
  // Without this fix the repeated times below would be accepted as duplicates and the error count
  // would never build up.
  nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &s);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(k.imu(10.0), 0) << i;  // duplicates, each rejected
  EXPECT_EQ(k.d->imu_errors, 21);
  EXPECT_EQ(InsLogCapture::count("FATAL"), 0);
  // The next sample: FATAL, the last time cleared and re-seeded one period before it.
  EXPECT_EQ(k.imu(10.0), 1);
  EXPECT_EQ(InsLogCapture::count("FATAL[ins_datacheck_imud] imu error count reach the limit!"), 1);
  EXPECT_EQ(k.d->imu_errors, 0);
}

TEST(InsDatacheck, RateLearningFindsTheRateAtTheEleventhSample) {
  InsLogCapture log;
  Checker k(0);
  // Ten samples span only nine intervals. The eleventh completes ten intervals over 0.10 s, which
  // gives 10 / 0.10 = 100 Hz.
  for (int i = 0; i < 10; ++i) k.imu(i * 0.01);
  EXPECT_EQ(k.cfg.imu_freq, 0);
  k.imu(0.10);
  EXPECT_EQ(k.cfg.imu_freq, 100);
  EXPECT_EQ(InsLogCapture::count("set cfg.imu_freq=100Hz"), 1);
}

TEST(InsDatacheck, RangeLimitsPerAxis) {
  InsLogCapture log;
  Checker k(100);
  struct Case {
    int axis;
    bool gyro;
    double value;
    int valid;
  } cases[] = {{0, false, 98.0, 1}, {1, false, -98.1, 0}, {2, true, 17.45, 1}, {0, true, -17.46, 0}};
  double t = 0.0;
  for (const Case &c : cases) {
    // Time advances by one period per case, so the time rules pass and only the range decides. The
    // cases bracket the limits: 98.0 passes and -98.1 fails for acceleration, 17.45 passes and
    // -17.46 fails for rate.
    ins_imud u = imu_at(t += 0.01);
    (c.gyro ? u.gyro : u.acc)[c.axis] = c.value;
    const int r = nvxlib_ins_datacheck(k.d, INS_DATA_IMUD, &u);
    EXPECT_EQ(u.valid, c.valid) << c.axis << " " << c.value;
    EXPECT_EQ(r, c.valid ? 0 : -1);
  }
}

TEST(InsDatacheck, OdometerSpacingAndLabels) {
  Checker k(100);
  // The cases run in order on one checker. 1.02 passes because it is 20 ms after 1.00, the refused
  // 1.01 not counting. Label 1 passes 1 ms later because each label has its own last time. A step
  // back to 0.5 is accepted and becomes the new reference, so 0.51 is too close. Label 4 is
  // refused even as the first of its label.
  struct Case {
    double t;
    int label;
    int valid;
  } cases[] = {{1.00, 0, 1}, {1.01, 0, 0}, {1.02, 0, 1}, {1.021, 1, 1}, {0.5, 0, 1}, {0.51, 0, 0}, {2.0, 4, 0}};
  for (const Case &c : cases) {
    ins_odod o{};
    o.time = timeadd(ins_sim::epoch0(), c.t);
    o.valid = 1;
    o.label = c.label;
    nvxlib_ins_datacheck(k.d, INS_DATA_ODOD, &o);
    EXPECT_EQ(o.valid, c.valid) << c.t << " label " << c.label;
  }
}

TEST(InsDatacheck, NavigationSolutionRulesAndFloors) {
  InsLogCapture log;
  Checker k(100, 5);
  // Status 6 and 34 are refused without a message.
  for (int st : {6, 34}) {
    navsol s = solution_at(0.0, st);
    EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &s), -1);
    EXPECT_EQ(s.stat, 0);
    EXPECT_EQ(s.valid, 0);
  }
  // Fixed: floors 0.04, ceiling 0.1, velocity floor 0.2.
  navsol s = solution_at(0.2, 4);
  // One axis for each outcome: 0.02 is raised to the floor, 0.5 is cut to the ceiling, and 0.05
  // lies between them and stays.
  s.std_pos[0] = 0.02;
  s.std_pos[1] = 0.5;
  s.std_pos[2] = 0.05;
  s.std_vel[0] = 0.1;
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &s), 0);
  EXPECT_DOUBLE_EQ(s.std_pos[0], 0.04);
  EXPECT_DOUBLE_EQ(s.std_pos[1], 0.1);
  EXPECT_DOUBLE_EQ(s.std_pos[2], 0.05);
  EXPECT_DOUBLE_EQ(s.std_vel[0], 0.2);
  // The same position again: duplicate.
  navsol dup = solution_at(0.4, 5);
  // Time and status differ from the accepted solution at 0.2 s, so position alone makes it a
  // duplicate.
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &dup), -1);
  EXPECT_EQ(dup.stat, 0);
  EXPECT_EQ(InsLogCapture::count("gnss position data duplicate!"), 1);
  // Off the earth's surface, too fast.
  navsol far = solution_at(0.6, 1, 3900000.0);
  // This puts the point about 7180 km from the earth's centre, some 800 km above the surface.
  far.pos[2] = 6000000.0;
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &far), -2);
  // Moving x by 1 m avoids the duplicate rule, so the speed is what gets the solution refused.
  navsol fast = solution_at(0.8, 1, 3800001.0);
  fast.vel[1] = 1000.5;
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &fast), -3);
  // Floors by status; the first solution after 0.2 s: on rate, afterwards 1 s gaps warn.
  const struct {
    int stat;
    double pos, vel;
  } floors[] = {{1, 3.0, 0.3}, {2, 0.5, 0.3}, {5, 0.3, 0.8}, {3, 0.01, 0.05}};
  double x = 3800010.0, t = 1.0;
  for (const auto &f : floors) {
    // Each x is new to avoid the duplicate rule. The times are 2, 3, 4 and 5 s, so only the last
    // three follow a gap of exactly 1.00 s, which is why the warning below is counted 3 times.
    navsol n = solution_at(t += 1.0, f.stat, x += 1.0);
    EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &n), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(n.std_pos[i], f.pos) << f.stat;
      EXPECT_DOUBLE_EQ(n.std_vel[i], f.vel) << f.stat;
    }
  }
  EXPECT_EQ(InsLogCapture::count("gnss lost, 1.00s, or cfg->navsol_gnss_freq=5 Hz error"), 3);
  // Validity other than 1 is left alone.
  navsol v2 = solution_at(9.0, 4);
  v2.valid = 2;
  EXPECT_EQ(nvxlib_ins_datacheck(k.d, INS_DATA_NAVSOL, &v2), 0);
  EXPECT_EQ(v2.stat, 4);
}

TEST(InsDatacheck, EkfStateRefusals) {
  Checker k(100);
  nvxlib_ekf_state s{};
  s.time = timeadd(ins_sim::epoch0(), 1.0);
  s.valid = 1;
  // A refused state does not record its time, otherwise the same time with valid set to 2 would be
  // refused on the next call.
  EXPECT_EQ(nvxlib_ins_datacheck_const(k.d, 3, &s), -1);
  s.valid = 2;
  EXPECT_EQ(nvxlib_ins_datacheck_const(k.d, 3, &s), 0);
  EXPECT_EQ(nvxlib_ins_datacheck_const(k.d, 3, &s), -1);  // same time
  EXPECT_EQ(nvxlib_ins_datacheck_const(k.d, 2, &s), 0);   // other types pass
}

}  // namespace
