// The INS processor's operation table and input operations: null arguments, the intake's axis
// map, unit conversion and mounting rotation, the configuration check, navigation-solution and
// EKF-state intake, the mid-info queue, a processor without configuration, and no allocation
// per sample.
#include "ins/processor/ins_processor.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include "../../general_alloc_counter.h"
#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"

namespace {

using ins_fix::fixed_at;
using ins_fix::Processor;

// Drives the INS processor through the function table that T() returns, then checks the return
// codes and also the processor's own fields such as cache, monitor, kf, fast and midinfo, so a
// change to those structs reaches these tests as well as a change to the table. Every test owns
// its Processor, and where log lines are counted an InsLogCapture is declared ahead of it. Samples
// and solutions enter through add_imud and add_navsol, and their effect is read from the cache,
// the monitor or the mid-info queue. rotate_rpy is a separate reference for the mounting rotation.
const nvxlib_ins_ifx *T() { return nvxlib_get_ins_ifx(); }

// C = Rz(yaw) Ry(pitch) Rx(roll), written out; v := C v.
void rotate_rpy(const double *rpy, double *v) {
  const double cr = cos(rpy[0]), sr = sin(rpy[0]), cp = cos(rpy[1]), sp = sin(rpy[1]), cy = cos(rpy[2]),
               sy = sin(rpy[2]);
  const double C[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                          {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                          {-sp, cp * sr, cp * cr}};
  // The product is collected in r because v is both input and output: storing v[0] at once would
  // feed the rotated x into the other two rows. With yaw 90 degrees, (1, 0, 0) becomes (0, 1, 0).
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = C[i][0] * v[0] + C[i][1] * v[1] + C[i][2] * v[2];
  for (int i = 0; i < 3; ++i) v[i] = r[i];
}

TEST(InsProcessor, TableNullArgumentsAndOperationsNotBuiltHere) {
  InsLogCapture log;
  const nvxlib_ins_ifx *t = T();
  // Reads the table as an array of 20 pointers, which holds only while its first 20 members are
  // all function pointers.
  const void *const *slots = reinterpret_cast<const void *const *>(t);
  for (int k = 0; k < 20; ++k) EXPECT_NE(slots[k], nullptr) << k;
  // The code for a null argument depends on the operation, -10 for some and -1 for others, while
  // get_ekfstate returns a pointer and so answers null.
  EXPECT_EQ(t->release(nullptr), -1);
  EXPECT_EQ(t->add_imud(nullptr, nullptr), -10);
  EXPECT_EQ(t->add_navsol(nullptr, nullptr), -10);
  EXPECT_EQ(t->add_odod(nullptr, nullptr), -1);
  EXPECT_EQ(t->add_aux(nullptr, nullptr), -1);
  EXPECT_EQ(t->input_ekfstate(nullptr, nullptr), -10);
  EXPECT_EQ(t->set_alignmemory(nullptr, nullptr), -10);
  EXPECT_EQ(t->get_ekfstate(nullptr, nullptr), nullptr);
  EXPECT_EQ(t->set_inscfg(nullptr, nullptr), -1);
  Processor P;
  ASSERT_NE(P.p, nullptr);
  EXPECT_EQ(InsLogCapture::count("INFO[nvxlib_create_ins_processor] nvxlib_create_ins_processor"), 1);
  EXPECT_EQ(P.p->tc_mode, 0);
  EXPECT_EQ(P.p->monitor->ins_stat, 10);
  inssol s{};
  // Nothing cached yet: nothing to do; no solution of any kind; not aligned.
  EXPECT_EQ(t->process(nullptr, nullptr), -1);
  EXPECT_EQ(t->process(P.p, nullptr), 1);
  EXPECT_EQ(t->get_inssol(P.p, nullptr, nullptr, &s), -1);
  EXPECT_EQ(t->get_inssol_ex(P.p, nullptr, nullptr, &s), -1);
  EXPECT_EQ(t->get_alignmemory(P.p, nullptr), -10);
  ins_alignmemory mem{};
  // A valid destination gets -13 because there is no alignment to hand out; the null destination
  // above got -10.
  EXPECT_EQ(t->get_alignmemory(P.p, &mem), -13);
  ins_aux aux{};
  aux.gnss_block = 1;
  EXPECT_EQ(t->add_aux(P.p, &aux), 0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_AUX), 1);
  nvxlib_rtkmsg cell{1};
  EXPECT_EQ(t->set_rtkmsg(P.p, &cell), 0);
  // The processor keeps the address and not a copy, so the caller's message has to outlive every
  // use of it.
  EXPECT_EQ(P.p->rtkmsg, &cell);
}

TEST(InsProcessor, AxisMapUnitsAndMountingRotation) {
  // Each map entry names a sensor axis counted from 1, its sign flips the value, and 0 gives a
  // constant zero. In the first case acc {-2, 0, 3} turns (0.1, -0.2, 1.05) g into (0.2, 0, 1.05)
  // g, that is (1.96133, 0, 10.2969825) m/s^2.
  const struct {
    int32_t acc[3], gyo[3];
    double rpy[3];  // rad
  } cases[] = {{{-2, 0, 3}, {1, 2, 3}, {0, 0, 0}},
               {{-1, 2, -3}, {-1, 2, -3}, {0.02, -0.03, 0.5}},
               {{3, -1, 2}, {0, -3, 1}, {-0.4, 0.2, -2.0}}};
  const double in_acc[3] = {0.1, -0.2, 1.05}, in_gyo[3] = {3.0, -4.5, 12.25};  // g, deg/s
  for (const auto &c : cases) {
    inscfg cfg = ins_fix::internal_cfg();
    for (int k = 0; k < 3; ++k) {
      cfg.acc_shift[k] = c.acc[k];
      cfg.gyo_shift[k] = c.gyo[k];
      // The internal configuration carries these angles in radians; the user record in the next
      // test carries degrees.
      cfg.install_imu[k] = c.rpy[k];
    }
    Processor P(cfg);
    ins_imud u{};
    u.time = timeadd(ins_sim::epoch0(), 1.0);
    u.valid = 1;
    for (int k = 0; k < 3; ++k) {
      u.acc[k] = in_acc[k];
      u.gyro[k] = in_gyo[k];
    }
    ASSERT_EQ(T()->add_imud(P.p, &u), 0);
    ins_imud out{};
    // The sample is converted before it is cached, so what comes out is already mapped, in m/s^2
    // and rad/s, and rotated.
    ASSERT_EQ(nvxlib_ins_datacache_pop(P.p->cache, &out), INS_DATA_IMUD);
    double a[3], w[3];
    for (int i = 0; i < 3; ++i) {
      const int ia = abs(c.acc[i]), ig = abs(c.gyo[i]);
      a[i] = ia == 0 ? 0.0 : (c.acc[i] < 0 ? -1 : 1) * in_acc[ia - 1] * 9.80665;
      w[i] = ig == 0 ? 0.0 : (c.gyo[i] < 0 ? -1 : 1) * in_gyo[ig - 1] * M_PI / 180.0;
    }
    // Mapping comes first and rotation second. The two do not commute, so a swap would show in the
    // cases with non-zero angles.
    rotate_rpy(c.rpy, a);
    rotate_rpy(c.rpy, w);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out.acc[i], a[i], 1e-12) << i;
      EXPECT_NEAR(out.gyro[i], w[i], 1e-14) << i;
    }
  }
}

TEST(InsProcessor, ConfigurationCheckRefusesAxisShiftsOutsideRange) {
  InsLogCapture log;
  Processor P;
  inscfg c = ins_fix::server_cfg();
  c.install_imu[2] = 90.0;  // degrees in the user record
  ASSERT_EQ(T()->set_inscfg(P.p, &c), 0);
  EXPECT_EQ(P.p->tc_mode, 1);
  EXPECT_EQ(P.p->kf->cfg->cfg_type, 0);
  EXPECT_NEAR(P.p->kf->cfg->install_imu[2], M_PI / 2, 1e-12);
  // Two copies are held: cfg with the angles converted to radians, and cfg_raw byte for byte as
  // the user gave it, still with 90.0.
  EXPECT_EQ(memcmp(P.p->kf->cfg_raw, &c, sizeof c), 0);
  EXPECT_EQ(InsLogCapture::count("ins processor reboot"), 1);
  // 4 and -4 are the first values beyond the axis numbers 1 to 3 on either side. Each value is
  // tried in one field at a time, on a fresh record, so three values give the six refusals counted
  // below.
  for (int bad : {4, -4, 7}) {
    inscfg b = ins_fix::server_cfg();
    b.acc_shift[1] = bad;
    EXPECT_EQ(T()->set_inscfg(P.p, &b), -1) << bad;
    b = ins_fix::server_cfg();
    b.gyo_shift[2] = bad;
    EXPECT_EQ(T()->set_inscfg(P.p, &b), -1) << bad;
  }
  EXPECT_EQ(InsLogCapture::count("failed to pass inscfg check and set ins configure!"), 6);
  EXPECT_NEAR(P.p->kf->cfg->install_imu[2], M_PI / 2, 1e-12);  // kept
  // A refused record must leave the running configuration as it was, here the server map's 2 and
  // the angle set earlier.
  EXPECT_EQ(P.p->kf->cfg->acc_shift[1], 2);
}

TEST(InsProcessor, NavigationSolutionIntake) {
  InsLogCapture log;
  Processor P;
  const struct {
    int stat;
    int result;
  } cases[] = {{6, -12}, {34, -12}, {0, -12}, {4, 0}, {5, 0}};
  double x = 3800000.0;
  for (const auto &c : cases) {
    navsol s = fixed_at(1.0, c.stat);
    // A repeated position is refused with -12 too, so x moves by 1 m each time and leaves stat as
    // the only cause of a refusal.
    s.pos[0] = x += 1.0;
    s.age = 1.5f;
    EXPECT_EQ(T()->add_navsol(P.p, &s), c.result) << c.stat;
  }
  EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_NAVSOL), 2);
  EXPECT_EQ(P.p->monitor->age, 1.5f);
}

TEST(InsProcessor, EkfStateIntake) {
  Processor P;
  nvxlib_ekf_state s{};
  s.valid = 2;
  const int want[] = {0, 0, 0, 1};  // the fourth finds three waiting
  for (int k = 0; k < 4; ++k) {
    s.time = timeadd(ins_sim::epoch0(), k + 1.0);
    EXPECT_EQ(T()->input_ekfstate(P.p, &s), want[k]) << k;
  }
  EXPECT_EQ(T()->input_ekfstate(P.p, &s), 1);  // same time again
  s.time = timeadd(ins_sim::epoch0(), 9.0);
  s.valid = 1;
  EXPECT_EQ(T()->input_ekfstate(P.p, &s), 1);  // validity below 2
  // Six states were offered and three were taken; a refused state adds nothing to the mid-info
  // queue.
  EXPECT_EQ(P.p->midinfo->size, 3u);            // type 82, one per queued state
  // Export: none yet, then one at 10.000 s asked at 4 ms and 6 ms away.
  nvxlib_ekf_state ref{};
  ref.time = timeadd(ins_sim::epoch0(), 10.0);
  EXPECT_EQ(T()->get_ekfstate(P.p, &ref), nullptr);
  P.p->exported = nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND);
  P.p->exported->time = ref.time;
  P.p->exported->valid = 2;
  // The match tolerance lies between the two offsets: 4 ms returns the exported state, 6 ms
  // returns null.
  ref.time = timeadd(P.p->exported->time, 0.004);
  EXPECT_EQ(T()->get_ekfstate(P.p, &ref), P.p->exported);
  ref.time = timeadd(P.p->exported->time, 0.006);
  P.p->monitor->block_ins = 1;
  EXPECT_EQ(T()->get_ekfstate(P.p, &ref), nullptr);
  // The request clears block_ins even though it found no state close enough in time.
  EXPECT_EQ(P.p->monitor->block_ins, 0);
  // A null reference skips the time match, but the state must still be valid, as the last check
  // shows.
  EXPECT_EQ(T()->get_ekfstate(P.p, nullptr), P.p->exported);
  P.p->exported->valid = 0;
  EXPECT_EQ(T()->get_ekfstate(P.p, nullptr), nullptr);
}

TEST(InsProcessor, MidInfoQueueKeepsTheNewestTen) {
  Processor P;
  double x = 3800000.0;
  // Solutions at 100 to 111 s go into a queue of ten, so those at 100 and 101 s drop out and the
  // export starts at 102 s.
  for (int k = 0; k < 12; ++k) {
    navsol s = fixed_at(100.0 + k);
    s.pos[0] = x += 1.0;
    T()->add_navsol(P.p, &s);
  }
  uint8_t buf[1000];
  // Ten records of 36 bytes each make 360 bytes.
  ASSERT_EQ(T()->getmidinfo(P.p, buf, sizeof buf), 360);
  int week = 0;
  const double tow0 = nvxlib_time2gpst(timeadd(ins_sim::epoch0(), 102.0), &week);
  for (int k = 0; k < 10; ++k) {
    const uint8_t *w = buf + 36 * k;
    EXPECT_EQ(w[22], 80) << k;  // type at wire offset 22
    // The time of week in milliseconds is stored low byte first at offset 28. The top byte is
    // widened to unsigned before the shift so that it cannot run into the sign bit of an int.
    const uint32_t ms = w[28] | w[29] << 8 | w[30] << 16 | static_cast<uint32_t>(w[31]) << 24;
    EXPECT_EQ(ms, static_cast<uint32_t>((tow0 + k) * 1000.0 + 0.5)) << k;
  }
  EXPECT_EQ(T()->getmidinfo(P.p, buf, sizeof buf), 0);  // emptied
}

TEST(InsProcessor, WithoutConfigurationNoFileIsWritten) {
  char tmpl[] = "/tmp/orbilink_insprc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working inside the empty directory means that a file opened by a relative name would land
  // there and make the final rmdir fail.
  ASSERT_EQ(chdir(tmpl), 0);
  {
    // The inner scope destroys the processor before the directory is checked, so files written
    // during its release would be noticed as well.
    InsLogCapture log;
    Processor P;
    ins_imud u{};
    u.time = timeadd(ins_sim::epoch0(), 1.0);
    u.valid = 1;
    T()->add_imud(P.p, &u);
    navsol s = fixed_at(1.0);
    T()->add_navsol(P.p, &s);
    EXPECT_EQ(InsLogCapture::count("log to directory: (null)"), 1);
    EXPECT_STREQ(nvxlib_ins_record_dir(), "");
  }
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rmdir(tmpl), 0);  // fails when anything was written into it
}

TEST(InsProcessor, SamplesAndSolutionsAllocateNothing) {
  Processor P;
  inscfg c = ins_fix::server_cfg();
  ASSERT_EQ(T()->set_inscfg(P.p, &c), 0);
  // An initialised filter mechanization, so that the fast mechanization runs on every sample.
  const double pos[3] = {3800000.0, -600000.0, 5090000.0}, vel[3] = {0, 0, 0};
  double geo[3], cbe[9];
  const double rpy[3] = {0, 0, 0.3};
  ins_ecef2pos(pos, geo);
  ins_rpy2cbe(geo, rpy, cbe);
  nvxlib_insecef_init(P.p->kf->mech, ins_sim::epoch0(), pos, vel, cbe, P.p->kf->cfg);
  // Feeds 100 Hz samples with a solution on every 20th, which is 5 Hz. The position grows by 1 mm
  // per sample, 20 mm between solutions, so none is refused as a duplicate.
  auto feed = [&P](int from, int to) {
    for (int k = from; k < to; ++k) {
      ins_imud u{};
      u.time = timeadd(ins_sim::epoch0(), k * 0.01);
      u.valid = 1;
      u.acc[2] = 1.0;  // g, sensor z up
      T()->add_imud(P.p, &u);
      if (k % 20 == 0) {
        navsol s = fixed_at(k * 0.01);
        s.pos[0] += k * 1e-3;
        T()->add_navsol(P.p, &s);
      }
    }
  };
  // Allocations during these 299 samples and 14 solutions are not counted; 14 is already more than
  // the ten entries the mid-info queue keeps.
  feed(1, 300);  // fills the cache and the snapshot queue
  {
    GeneralAllocCounter count({&nvxlib__allocator_ins});
    // Carries on at 300 without a time gap: 500 samples and 25 solutions pass under the counter.
    feed(300, 800);
    EXPECT_EQ(count.calls(), 0);
  }
  // Only the filter's mechanization was initialised by hand, so this shows that the fast one was
  // started by the samples and the zero count covers its work.
  EXPECT_EQ(P.p->fast->mech->init, 1);
}

}  // namespace

namespace {

TEST(InsProcessorState, RebootAndAlignmentMemory) {
  InsLogCapture log;
  Processor P;
  P.p->imu.time = timeadd(ins_sim::epoch0(), 42.5);
  ins_alignmemory m{};
  m.time = timeadd(ins_sim::epoch0(), 1.0);
  m.pos[0] = 3800000.0;
  m.att[2] = 0.25;
  EXPECT_EQ(T()->set_alignmemory(P.p, &m), 0);
  EXPECT_EQ(P.p->memory.pos[0], 3800000.0);
  EXPECT_EQ(P.p->memory.att[2], 0.25);
  // The stored memory takes the time of the last IMU sample, 42.5 s, and not the 1.0 s in the
  // caller's record; the filter mechanization gets the same time.
  EXPECT_EQ(timediff(P.p->memory.time, P.p->imu.time), 0.0);
  EXPECT_EQ(timediff(P.p->kf->mech->time, P.p->imu.time), 0.0);
  // A reboot clears the step flags and the memory, restarts the mechanizations and the
  // monitor, and keeps the cache.
  P.p->state->yaw_hold = P.p->state->pos_hold = P.p->state->odo_sf_flag = P.p->state->nhc_fail = 1;
  // Every field set here differs from its value after a reboot, so each check below can tell a
  // reset from a field left alone.
  P.p->kf->mech->init = 1;
  P.p->fast->mech->init = 1;
  P.p->monitor->ins_stat = 13;
  P.p->align->aligned = 1;
  navsol s = fixed_at(1.0);
  T()->add_navsol(P.p, &s);
  EXPECT_EQ(nvxlib_ins_processor_reboot(P.p), 0);
  EXPECT_EQ(InsLogCapture::count("INFO[nvxlib_ins_processor_reboot] ins processor reboot"), 1);
  EXPECT_EQ(P.p->state->yaw_hold + P.p->state->pos_hold + P.p->state->odo_sf_flag + P.p->state->nhc_fail, 0);
  EXPECT_EQ(P.p->memory.pos[0], 0.0);
  EXPECT_EQ(P.p->kf->mech->init, 0);
  EXPECT_EQ(P.p->fast->mech->init, 0);
  // 10 is also the status of a newly created processor.
  EXPECT_EQ(P.p->monitor->ins_stat, 10);
  EXPECT_EQ(P.p->align->aligned, 0);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_NAVSOL), 1);
}

}  // namespace
