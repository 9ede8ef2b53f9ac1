/* GNSS/INS positions from libOrbilink through its public C interface, the host driving the
 * engine itself: the RTK controller gets the base and rover observations, the INS processor the
 * IMU samples, and once a second the two exchange what each knows (the INS state goes to the
 * controller before its epoch, the controller's navigation solution goes to the INS after it).
 *
 *   coupled CONFIG INPUT
 *
 * CONFIG is an ini file whose marked block ("> START_NVXCFG" .. "> END_NVXCFG") holds the INS
 * settings (section "nvxlib_ins": sensor axes and units, lever arm, error model, updates).
 * INPUT holds records in time order, each a one-byte tag and then the library's own record:
 *   'E'  mqcodec_eph        a GPS ephemeris, at the time it was broadcast
 *   'S'  double[3]          the base station's ECEF position, m
 *   'I'  ins_imud           an IMU sample in the sensor's axes and units; the host marks the last
 *                           sample before each GNSS epoch with flags 3 (snapshot and state export)
 *   'B', 'R'                a base or rover observation epoch: mqcodec_time, uint16_t satellite
 *                           count n, n gnss_obs_per_sat, then MQCODEC_OBS_NSIG gnss_obs_per_sig
 *                           for each satellite (the pointers in the satellite entries are unused)
 * Prints at each marked IMU sample the INS solution of the antenna, "week tow lat lon height vE vN
 * vU roll pitch yaw" (deg, m, m/s), and at the end the counts; exit 0 when a solution came. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "control/rtktc/rtktc.h"
#include "ins/config/nvxcfg.h"
#include "ins/processor/ins_processor.h"
#include "orbit/processor/orbit_processor.h"

enum { MAX_SAT = 64 };

/* One observation epoch read from the input, with room for its satellites and signals. */
typedef struct {
  nvxlib_gnss_obs head;
  gnss_obs_per_sat sat[MAX_SAT];
  gnss_obs_per_sig sig[MAX_SAT][MQCODEC_OBS_NSIG];
} epoch_buf;

static int read_epoch(FILE *in, epoch_buf *e) {
  uint16_t n;
  memset(&e->head, 0, sizeof e->head);
  if (fread(&e->head.time, sizeof e->head.time, 1, in) != 1 || fread(&n, sizeof n, 1, in) != 1 || n > MAX_SAT)
    return -1;
  if (fread(e->sat, sizeof e->sat[0], n, in) != n || fread(e->sig, sizeof e->sig[0], n, in) != n) return -1;
  for (int i = 0; i < n; ++i) e->sat[i].sig = e->sig[i];
  e->head.nsat = n;
  e->head.sat = e->sat;
  return 0;
}

static const nvxlib_orbit_ifx *orbit_ops;
static const nvxlib_rtktc_ifx *rtk_ops;
static const nvxlib_ins_ifx *ins_ops;
static long epochs, fixed, solutions;

/* One rover epoch through the controller in the RTK server's order, then its solution to the
 * INS. The float filters run at every epoch here: the input has one epoch a second. */
static void rover_epoch(nvxlib_rtktc *rtk, void *ins, const nvxlib_gnss_obs *obs) {
  nvxlib_ekf_state ask;
  memset(&ask, 0, sizeof ask);
  ask.time.time = obs->time.time;
  ask.time.sec = obs->time.sec;
  const nvxlib_ekf_state *state = ins_ops->get_ekfstate(ins, &ask); /* null before the alignment */
  if (state) rtk_ops->input_ekfstate(rtk, state);
  if (rtk_ops->addobs_rov(rtk, obs) != 0 || rtk_ops->start(rtk) != 0 || rtk_ops->spprtd(rtk) != 0 ||
      rtk_ops->fast(rtk) != 0)
    return;
  ++epochs;
  const solinfo *s = rtk_ops->getsol(rtk);
  if (s && s->solstatus && s->solstatus->quality == 4) ++fixed;
  rtk_ops->filter(rtk, 0);
  rtk_ops->filter(rtk, 1);
  navsol ns;
  memset(&ns, 0, sizeof ns);
  if (rtk_ops->getnavsol(rtk, &ns) == 0 && ns.stat != 0) {
    ins_ops->add_navsol(ins, &ns);
    ins_ops->process(ins, NULL);
  }
}

static void print_solution(void *ins) {
  inssol q;
  if (ins_ops->get_inssol(ins, NULL, NULL, &q) != 0 || !nvxlib_is_valid_inssol(q.ins_stat)) return;
  int week;
  const double tow = time2gpst(q.time, &week);
  printf("%d %.3f %.9f %.9f %.4f %.4f %.4f %.4f %.3f %.3f %.3f\n", week, tow, q.blh[0], q.blh[1], q.blh[2],
         q.vel_enu[0], q.vel_enu[1], q.vel_enu[2], q.att[0], q.att[1], q.att[2]);
  ++solutions;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: coupled CONFIG INPUT\n");
    return 2;
  }
  static nvxcfg cfg; /* 58 KB: not on the stack */
  FILE *in = fopen(argv[2], "rb");
  if (nvxlib_nvxcfg_parse(&cfg, argv[1]) != 0 || in == NULL) {
    fprintf(stderr, "coupled: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  orbit_ops = nvxlib_get_orbit_ifx();
  rtk_ops = nvxlib_get_rtktc_ifx();
  ins_ops = nvxlib_get_ins_ifx();

  /* The RTK server's processors: one SPP, RTD, TDF and fast processor, two float filters. The
   * orbit processor serves broadcast orbits (no orbit polynomials are fitted here). */
  nvxlib_orbit_processor *orbit = orbit_ops->create();
  rtk_create_opt counts;
  memset(&counts, 0, sizeof counts);
  counts.nspp = counts.nrtd = counts.ntdf = counts.nfast = 1;
  counts.nfilter = 2;
  nvxlib_rtktc *rtk = rtk_ops->create(&counts, orbit);
  nvxlib_rtktc_opt opt;
  rtk_ops->getopt(rtk, &opt);
  opt.navsys = 1; /* GPS */
  opt.opt68 = 0;  /* satellite positions from the broadcast model */
  orbit_ops->setopt(orbit, &opt, 0);
  rtk_ops->setopt(rtk, &opt, 0);
  void *ins = ins_ops->create();
  if (ins_ops->set_inscfg(ins, &cfg.ins) != 0) {
    fprintf(stderr, "coupled: INS settings refused\n");
    return 1;
  }

  static epoch_buf e;
  mqcodec_eph eph;
  mqcodec_sta sta;
  ins_imud imu;
  int tag;
  while ((tag = fgetc(in)) != EOF) {
    int ok = 1;
    switch (tag) {
      case 'E':
        ok = fread(&eph, sizeof eph, 1, in) == 1;
        if (ok) orbit_ops->addeph(orbit, &eph); /* a refused record (a repeat) is no fault */
        break;
      case 'S':
        memset(&sta, 0, sizeof sta);
        ok = fread(sta.arp, sizeof sta.arp, 1, in) == 1 && rtk_ops->addobs_ref(rtk, NULL, &sta) == 0;
        break;
      case 'I':
        ok = fread(&imu, sizeof imu, 1, in) == 1;
        if (ok && ins_ops->add_imud(ins, &imu) == 0) ins_ops->process(ins, NULL);
        if (ok && imu.flags == 3) print_solution(ins);
        break;
      case 'B':
        ok = read_epoch(in, &e) == 0;
        if (ok) rtk_ops->addobs_ref(rtk, &e.head, NULL);
        break;
      case 'R':
        ok = read_epoch(in, &e) == 0;
        if (ok) rover_epoch(rtk, ins, &e.head);
        break;
      default:
        ok = 0;
    }
    if (!ok) {
      fprintf(stderr, "coupled: bad record '%c' at byte %ld\n", tag, ftell(in));
      break;
    }
  }
  fclose(in);
  ins_ops->release(ins);
  rtk_ops->release(rtk);
  orbit_ops->release(orbit);
  printf("%ld INS solutions, %ld GNSS epochs, %ld fixed\n", solutions, epochs, fixed);
  return solutions > 0 ? 0 : 1;
}
