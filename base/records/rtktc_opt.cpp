/*
 * Sets up, partly copies and translates the flat option record. Defaults are written straight into
 * a record, single members or groups move between two records by a table of byte ranges, and the
 * conversion copies the record member by member into the processing options. On the way it turns
 * degrees into radians and spreads the per-system exclusion tables over one array indexed by
 * satellite number. The satellite numbers for that step are worked out once and shared by later
 * calls. The three entry points return -1 for a null pointer and 0 otherwise.
 */
#include "base/records/rtktc_opt.h"

#include <stddef.h>
#include <string.h>

#include "base/records/prcopt_defaults.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"

namespace {

constexpr double kDeg2Rad = 0.017453292519943295;  // pi / 180
// Has no row in kFields, so the copy function must test for it before the table lookup.
constexpr int kResetSelector = 90;

// Bytes of the record that one selector copies.
struct Field {
  int selector;
  size_t offset;
  size_t size;
};

// The size is that of the whole member, so an array moves complete: selector 3 copies the 24 bytes
// of basepos.
#define ONE(sel, m) Field{sel, offsetof(nvxlib_rtktc_opt, m), sizeof(nvxlib_rtktc_opt::m)}
// Copies from the start of the first member to the end of the last, so it depends on their
// declaration order in the record. Selector 7 covers four one-byte counts (4 bytes), selector 8
// four 16-bit masks (8 bytes). A member inserted between them would be copied too.
#define SPAN(sel, first, last)                                            \
  Field{sel, offsetof(nvxlib_rtktc_opt, first),                           \
        offsetof(nvxlib_rtktc_opt, last) + sizeof(nvxlib_rtktc_opt::last) - \
            offsetof(nvxlib_rtktc_opt, first)}

// Selectors 1 to 89 and 91 to 103 each have one row. The lookup compares selectors and does not
// index, so rows may stand in any order. fp_filterplot has no row and moves only with selector 0.
constexpr Field kFields[] = {
    ONE(1, ctrlmode),    ONE(2, navsys),      ONE(3, basepos),     ONE(4, fp_plot),
    ONE(5, fp_aux),      ONE(6, opt6),        SPAN(7, nfreq_gps, nfreq_gal),
    SPAN(8, sigmask_gps, sigmask_gal),        ONE(9, mode),        ONE(10, maxtdiff),
    ONE(11, elmask),     ONE(12, soldir),     ONE(13, nfreq),      ONE(14, ephopt),
    ONE(15, armode),     ONE(16, armode_glo), ONE(17, armode_bds), ONE(18, maxoutage),
    ONE(19, lockmin),    ONE(20, fixcntmin),  ONE(21, ionomode),   ONE(22, tropmode),
    ONE(23, dynamics),   ONE(24, tidecorr),   ONE(25, filteriter), ONE(26, smoothwin),
    ONE(27, refinterp),  ONE(28, sbasopt),    ONE(29, sbassel),    ONE(30, rovpos_src),
    ONE(31, basepos_src), ONE(32, errratio),  ONE(33, errmodel),   ONE(34, initstd),
    ONE(35, procnoise),  ONE(36, clkstab),    ONE(37, arthres),    ONE(38, elmask_ar),
    ONE(39, elmask_hold), ONE(40, slipthres), ONE(41, maxinnov),   ONE(42, gdopmax),
    ONE(43, baseline),   ONE(44, roverpos),   ONE(45, exclude_gps), ONE(46, exclude_glo),
    ONE(47, exclude_gal), ONE(48, exclude_qzs), ONE(49, exclude_bds), ONE(50, maxsat),
    ONE(51, opt51),      ONE(52, opt52),      ONE(53, opt53),      ONE(54, opt54),
    ONE(55, opt55),      ONE(56, maxage2),    ONE(57, opt57),      ONE(58, opt58),
    ONE(59, opt59),      ONE(60, opt60),      ONE(61, opt61),      ONE(62, opt62),
    ONE(63, maxfixdelay), ONE(64, opt64),     ONE(65, opt65),      ONE(66, opt66),
    ONE(67, opt67),      ONE(68, opt68),      ONE(69, opt69),      ONE(70, opt70),
    ONE(71, opt71),      ONE(72, opt72),      ONE(73, opt73),      ONE(74, opt74),
    ONE(75, opt75),      ONE(76, opt76),      ONE(77, opt77),      ONE(78, trop_temp),
    ONE(79, trop_pres),  ONE(80, trop_humi),  ONE(81, opt81),      ONE(82, opt82),
    ONE(83, opt83),      ONE(84, opt84),      ONE(85, opt85),      ONE(86, opt86),
    ONE(87, opt87),      ONE(88, opt88),      ONE(89, opt89),      ONE(91, hstdmax),
    ONE(92, vstdmax),    ONE(93, fixaccmode), ONE(94, opt94),      ONE(95, fp_inspvaxa),
    ONE(96, fp_midinfo), ONE(97, opt97),      ONE(98, fp_rtklog),  ONE(99, opt99),
    ONE(100, opt100),    ONE(101, resultver), ONE(102, broadflag), ONE(103, gtiflag),
};

#undef ONE
#undef SPAN

const Field *find_field(int selector) {
  for (const Field &f : kFields) {
    if (f.selector == selector) return &f;
  }
  return nullptr;
}

// Satellite numbers of one system's exclusion entries (entry k - 1 is PRN or slot k; 0 where
// there is no satellite), found once: the conversion runs for every epoch. The first `run`
// entries number consecutive satellites from sat[0] on and are copied as one block.
struct SystemSats {
  // Sized for the longest table, the 64 BeiDou entries.
  uint8_t sat[64];
  int run;
  void fill(int sys, int n, int prn_base) {
    for (int k = 1; k <= n; ++k) sat[k - 1] = static_cast<uint8_t>(satno(sys, prn_base + k));
    // Counting stops at the first gap or zero. GLONASS starts at satellite 40 and satno accepts
    // slots up to 27, so slot 28 yields 0 and the run is 27 of 28 entries.
    run = 0;
    while (run < n && sat[0] > 0 && sat[run] == sat[0] + run) ++run;
  }
};
struct ExclusionSats {
  SystemSats gps, glo, gal, qzs, bds;
  ExclusionSats() {
    gps.fill(NVX_SYS_GPS, 32, 0);
    glo.fill(NVX_SYS_GLO, 28, 0);
    gal.fill(NVX_SYS_GAL, 36, 0);
    // QZSS entries count from 1 but satno expects PRNs from 193, so the base is 192: entry 1
    // becomes PRN 193, satellite number 103.
    qzs.fill(NVX_SYS_QZS, 7, NVX_MINPRNQZS - 1);
    bds.fill(NVX_SYS_CMP, 64, 0);
  }
};
static_assert(NVX_MAXSAT <= 255, "satellite numbers of the exclusion tables are kept in bytes");

// One system's exclusion table into the per-satellite bytes.
void exclude_system(uint8_t *satexcl, const SystemSats &s, const uint8_t *table, int n) {
  // Satellite numbers start at 1 and the bytes at 0, hence the - 1. The GLONASS block lands on
  // bytes 39 to 65.
  if (s.run > 0) memcpy(satexcl + s.sat[0] - 1, table, static_cast<size_t>(s.run));
  // Entries behind the run go one by one, and those without a satellite are skipped; a 0 would
  // otherwise index byte -1.
  for (int k = s.run; k < n; ++k) {
    if (s.sat[k] > 0) satexcl[s.sat[k] - 1] = table[k];
  }
}

}  // namespace

extern "C" int nvxlib_init_rtktc_opt_default(nvxlib_rtktc_opt *opt) {
  if (!opt) return -1;
  // These handles and gtiflag are read before the record is cleared, so they must already hold
  // meaningful values on entry. The other file pointers become null and are not closed here.
  FILE *filterplot[5];
  memcpy(filterplot, opt->fp_filterplot, sizeof filterplot);
  const uint8_t gtiflag = opt->gtiflag;
  const GnssUltimateStrategyRec &st = GnssUltimateStrategy;

  // Must come before the assignments below. Members that neither they nor the helpers set stay
  // zero.
  memset(opt, 0, sizeof *opt);
  opt->ctrlmode = 4;
  opt->navsys = NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP;
  opt->nfreq_gps = 3;
  opt->nfreq_bds = 5;
  opt->nfreq_glo = 2;
  opt->nfreq_gal = 4;
  // Each mask has one bit per frequency counted above: 3 gives binary 111 = 7, 5 gives 31, 2 gives
  // 3 and 4 gives 15. Change count and mask together.
  opt->sigmask_gps = 7;
  opt->sigmask_bds = 31;
  opt->sigmask_glo = 3;
  opt->sigmask_gal = 15;
  opt->mode = 2;
  opt->maxtdiff = 30.0;
  opt->elmask = 8.0;
  opt->nfreq = 5;
  opt->armode = 1;
  opt->armode_glo = 1;
  opt->armode_bds = 1;
  opt->maxoutage = 5;
  opt->fixcntmin = 10;
  opt->ionomode = 4;
  opt->tropmode = 1;
  opt->filteriter = 1;
  detail::set_error_model_defaults(opt);
  opt->elmask_ar = 8.0;
  // The conversion falls back to the same 44 when maxsat is below 1.
  opt->maxsat = 44;
  opt->opt51 = 1;
  opt->opt53 = 1;
  opt->maxage2 = 1800.0;
  opt->opt59 = 1;
  opt->opt60 = 1.0f;
  opt->opt61 = 10.0f;
  orbilink::orbit_fit_budget(*opt) = 100;
  opt->maxfixdelay = 0.1999f;
  opt->opt64 = 0.0199f;
  orbilink::least_tick_interval(*opt) = 0;  // see initial_opt_default
  opt->opt66 = opt->opt67 = 100;
  orbilink::use_orbit_polynomials(*opt) = 1;
  opt->opt69 = orbilink::spp_mask_hold_time(*opt) = 0.999f;
  orbilink::rover_doppler_velocity(*opt) = 1;
  opt->opt75 = 1;
  opt->opt77 = 1;
  // Temperature and humidity come from the strategy record, while the pressure is a fixed value.
  opt->trop_temp = st.trop_temp;
  opt->trop_pres = 1013.0f;
  opt->trop_humi = st.trop_humi;
  opt->opt83 = 3.0;
  opt->opt84 = 1;
  opt->opt87 = st.defopt87;
  opt->opt88 = st.defopt88;
  opt->hstdmax = 0.03f;
  opt->vstdmax = 0.05f;
  orbilink::one_slot_per_satellite(*opt) = 1;
  opt->resultver = 1;

  memcpy(opt->fp_filterplot, filterplot, sizeof filterplot);
  opt->gtiflag = gtiflag;
  return 0;
}

extern "C" int nvxlib_copy_rtktc_opt_ctrl(const nvxlib_rtktc_opt *src, nvxlib_rtktc_opt *dst,
                                          int selector) {
  // Both pointers are checked before the selector, so even a reset, which does not read src, needs
  // a non-null src.
  if (!src || !dst) return -1;
  if (selector == 0) {
    // memcpy must not be given overlapping memory, so copying a record onto itself is skipped.
    // File pointers are copied as pointers; both records then refer to the same streams.
    if (src != dst) memcpy(dst, src, sizeof *dst);
    return 0;
  }
  if (selector == kResetSelector) return nvxlib_init_rtktc_opt_default(dst);
  // An unlisted selector finds no row and still returns 0, so the caller cannot tell it from a
  // copy.
  const Field *f = find_field(selector);
  if (f && src != dst) {
    memcpy(reinterpret_cast<uint8_t *>(dst) + f->offset,
           reinterpret_cast<const uint8_t *>(src) + f->offset, f->size);
  }
  return 0;
}

extern "C" int nvxlib_convert_rtktc_opt(const nvxlib_rtktc_opt *o, prcopt *p) {
  if (!o || !p) return -1;
  // Drops the QZSS and SBAS bits even when they are set: 0x3F becomes 0x2D.
  p->navsys = o->navsys & (NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP);
  // The destination's size sets the byte count here and in the array copies below, so the record's
  // array must be at least as long.
  memcpy(p->basepos, o->basepos, sizeof p->basepos);
  p->opt6 = o->opt6;
  // The index order is GPS, BeiDou, GLONASS, Galileo.
  p->nfreq_sys[0] = o->nfreq_gps;
  p->nfreq_sys[1] = o->nfreq_bds;
  p->nfreq_sys[2] = o->nfreq_glo;
  p->nfreq_sys[3] = o->nfreq_gal;
  p->mode = o->mode;
  p->maxtdiff = o->maxtdiff;
  // The record holds degrees, the processing options radians: the default 8.0 becomes about
  // 0.1396.
  p->elmask = o->elmask * kDeg2Rad;
  p->soldir = o->soldir;
  p->nfreq = o->nfreq;
  p->ephopt = o->ephopt;
  p->armode = o->armode;
  p->armode_glo = o->armode_glo;
  p->armode_bds = o->armode_bds;
  p->maxoutage = o->maxoutage;
  p->lockmin = o->lockmin;
  p->fixcntmin = o->fixcntmin;
  p->ionomode = o->ionomode;
  p->tropmode = o->tropmode;
  p->dynamics = o->dynamics;
  p->tidecorr = o->tidecorr;
  p->filteriter = o->filteriter;
  p->smoothwin = o->smoothwin;
  p->refinterp = o->refinterp;
  p->sbasopt = o->sbasopt;
  p->sbassel = o->sbassel;
  p->rovpos_src = o->rovpos_src;
  p->basepos_src = o->basepos_src;
  memcpy(p->errratio, o->errratio, sizeof p->errratio);
  memcpy(p->errmodel, o->errmodel, sizeof p->errmodel);
  memcpy(p->initstd, o->initstd, sizeof p->initstd);
  memcpy(p->procnoise, o->procnoise, sizeof p->procnoise);
  p->clkstab = o->clkstab;
  memcpy(p->arthres, o->arthres, sizeof p->arthres);
  p->elmask_ar = o->elmask_ar * kDeg2Rad;
  p->elmask_hold = o->elmask_hold;
  p->slipthres = o->slipthres;
  p->maxinnov = o->maxinnov;
  p->gdopmax = o->gdopmax;
  memcpy(p->baseline, o->baseline, sizeof p->baseline);
  memcpy(p->roverpos, o->roverpos, sizeof p->roverpos);

  // Built on the first call and only read afterwards.
  static const ExclusionSats sats;
  // The lengths must match both the record's arrays and the counts given to fill. Zeros are
  // written too, so an earlier override of a covered satellite is replaced, while GPS numbers 33
  // to 39 keep theirs.
  exclude_system(p->satoverride, sats.gps, o->exclude_gps, 32);
  exclude_system(p->satoverride, sats.glo, o->exclude_glo, 28);
  exclude_system(p->satoverride, sats.gal, o->exclude_gal, 36);
  exclude_system(p->satoverride, sats.qzs, o->exclude_qzs, 7);
  exclude_system(p->satoverride, sats.bds, o->exclude_bds, 64);

  // Zero or a negative value selects 44; there is no upper limit here.
  p->maxsat = o->maxsat < 1 ? 44 : o->maxsat;
  p->opt51 = o->opt51;
  orbilink::position_mode(*p) = orbilink::position_mode(*o);
  p->opt53 = o->opt53;
  p->opt54 = o->opt54;
  p->opt55 = o->opt55;
  p->maxage2 = o->maxage2;
  p->opt57 = o->opt57;
  orbilink::fltwhilefix(*p) = orbilink::fltwhilefix(*o);
  p->opt59 = o->opt59;
  p->opt60 = o->opt60;
  p->opt61 = o->opt61;
  orbilink::least_tick_interval(*p) = orbilink::least_tick_interval(*o);
  p->maxfixdelay = o->maxfixdelay;
  p->opt64 = o->opt64;
  orbilink::orbit_fit_budget(*p) = orbilink::orbit_fit_budget(*o);
  p->opt66 = o->opt66;
  p->opt67 = o->opt67;
  orbilink::use_orbit_polynomials(*p) = orbilink::use_orbit_polynomials(*o);
  p->opt69 = o->opt69;
  orbilink::spp_mask_hold_time(*p) = orbilink::spp_mask_hold_time(*o);
  orbilink::spare_switch_71(*p) = orbilink::spare_switch_71(*o);
  orbilink::rover_doppler_velocity(*p) = orbilink::rover_doppler_velocity(*o);
  orbilink::base_doppler_velocity(*p) = orbilink::base_doppler_velocity(*o);
  p->opt74 = o->opt74;
  p->opt75 = o->opt75;
  p->opt76 = o->opt76;
  p->opt77 = o->opt77;
  p->trop_temp = o->trop_temp;
  p->trop_pres = o->trop_pres;
  p->trop_humi = o->trop_humi;
  orbilink::slmet(*p) = orbilink::slmet(*o);
  p->opt82 = o->opt82;
  p->opt83 = o->opt83;
  p->opt84 = o->opt84;
  p->opt85 = o->opt85;
  p->opt86 = o->opt86;
  p->opt87 = o->opt87;
  p->opt88 = o->opt88;
  p->opt89 = o->opt89;
  p->hstdmax = o->hstdmax;
  p->vstdmax = o->vstdmax;
  p->fixaccmode = o->fixaccmode;
  p->opt94 = o->opt94;
  p->opt99 = o->opt99;
  p->opt100 = o->opt100;
  p->resultver = o->resultver;
  p->broadflag = o->broadflag;
  // A reset leaves gtiflag alone, so the value set before it still arrives here.
  p->gtiflag = o->gtiflag;
  return 0;
}
