// RTK controller: outputs (plot and INSPVAXA lines, GGA, the navigation solution for the INS
// engine, mid-info collection) and auxiliary inputs (outside solutions, DGNSS corrections,
// mid-info packets, QZSS renumbering).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/records/convert.h"
#include "base/records/solinfo_dops.hpp"
#include "base/text/plot.h"
#include "base/text/solution_out.h"
#include "base/time/time.h"
#include "control/blocks/record_blocks.h"
#include "base/records/option_roles.hpp"
#include "control/rtktc/rtktc_record.hpp"
#include "control/services/services.h"
#include "rtk/outputs/outputs.h"

namespace {

using namespace orbilink::rtktc;

constexpr double kR2D = 57.29577951308232;
constexpr int kDgnssBuf = 4096;

// The callers dereference all four blocks without further tests, so this check has to pass first.
bool blocks_present(const solinfo &s) { return s.soltime && s.solstatus && s.solpos && s.solvel; }

// Source of the plot and INSPVAXA lines: the faster processor when it runs, else the fast one.
const sol *line_source(const nvxlib_rtktc *c, const prcopt **opt) {
  // The options and the solution must come from the same processor, so both are picked in one
  // branch. A faster processor that exists but is switched off is passed over.
  if (c->faster && orbilink::faster_switch(c->opt)) {
    *opt = nvxlib_faster_getopt(c->faster);
    return nvxlib_faster_getsol(c->faster);
  }
  *opt = nvxlib_fast_getopt(c->fastp);
  return nvxlib_fast_getsol(c->fastp);
}

solopt plot_options() {
  solopt o{};
  o.posform = 1;
  o.timeform = 1;
  o.timedigits = 3;
  o.header = 1;
  o.separator[0] = ' ';
  return o;
}

// Works on a copy of the solution, so a veto from the check (non-zero) clears the status in the
// written line only and the processor's own record keeps its value. A missing file, option or
// solution gives -1.
int write_plot(FILE *fp, const prcopt *opt, const sol *s, void *zvsi, int flag) {
  if (!fp || !opt || !s) return -1;
  sol copy = *s;
  if (nvxlib_zvsi_checksol(zvsi, &copy) != 0) copy.stat = 0;
  const solopt so = plot_options();
  if (nvxlib_out_plot_file(fp, opt, &copy, &so, flag) < 0) return -1;
  return ferror(fp) ? -1 : 0;
}

// Default position standard deviation (m) of a host status when the solution gives none.
double default_std(int stat) {
  switch (stat) {
    case 1:
    case 2: return 1.5;
    case 4: return 0.05;
    case 5: return 0.3;
    default: return 1.0;
  }
}

int host_status(int q) { return q == 1 || q == 2 || q == 4 || q == 5 || q == 6 ? q : 0; }
// GGA quality of a host status: PPP is written 3, the others as they are.
int gga_quality(int q) { return q == 6 ? 3 : host_status(q); }

// The limits must ascend. A value equal to a limit falls into the next band: with the limits 0.04,
// 0.08, 0.12 and first = 1, e = 0.08 gives 3. Past the last limit the result is first + n.
int band(double e, const double *limits, int n, int first) {
  for (int k = 0; k < n; ++k)
    if (e < limits[k]) return first + k;
  return first + n;
}

// Quality grade of a DGPS epoch from the prediction distance e and count a, the datum check's
// non-fixed count g, and the fast path's quality grade d with its score f.
int grade_dgps(double e, int a, int g, int d, double f) {
  static const double lim[] = {0.04, 0.08, 0.12, 0.16, 0.20, 0.25, 0.30};
  // A distance below 1e-5 gets the middling grade 3 instead of the best one; otherwise the seven
  // limits give 1 to 8.
  int g0 = e < 1e-5 ? 3 : band(e, lim, 7, 1);
  int grade;
  // The order of the tests matters, as 201 and more also satisfies the 121 test. With a = 150 and
  // e = 0.06, g0 is 2 and the grade becomes 1; at e = 0.10 it stays at g0 = 3.
  if (a <= 2)
    grade = 3;
  else if (a <= 9)
    grade = 2;
  else if (a >= 201 && e < 0.05)
    grade = 1;
  else if (a >= 121)
    grade = e < 0.08 ? (g0 == 1 ? 1 : g0 - 1) : g0;
  else
    grade = g0;
  // Grades 1 and 2 both become 3, and from there on each grade worsens by one.
  auto far_rule = [](int x) { return x <= 1 ? 3 : x + 1; };
  if (g >= 6)
    grade = far_rule(grade);
  else if (g >= 2)
    grade = grade <= 0 ? 2 : grade + 1;
  // This branch returns only 5, 6 or 8. A non-zero g worsens the grade a second time: grade 2 with
  // g = 7 became 3 above, becomes 4 here and returns 6.
  if (d == 3 && f > 20) {
    if (g != 0) grade = far_rule(grade);
    return grade >= 6 ? 8 : grade <= 3 ? 5 : 6;
  }
  // Also takes d == 3 with a score above 12 and up to 20. Grade 8 would become 9 here, which the
  // clamp below brings back to 8.
  if (d >= 2 && f > 12) grade = grade <= 2 ? 4 : grade + 1;
  return grade < 1 ? 1 : grade > 8 ? 8 : grade;
}

// Quality grade of the other statuses; *store false when the navigation-grade byte must stay.
int grade_other(double e, int b, int k, int p, bool *store) {
  *store = true;
  // With practically no distance the grade comes from the count b in steps of 50, but is never
  // better than the previous grade p: b = 120 gives 5, or 6 when p is 6. Clearing *store keeps
  // this result from becoming the next call's p.
  if (e <= 1e-5) {
    *store = false;
    const int g = b <= 49 ? 3 : b <= 99 ? 4 : b <= 149 ? 5 : b <= 199 ? 6 : 7;
    return p > g ? p : g;
  }
  // With the flag k set, the previous grade plays no part and the result lies between 3 and 8.
  if (k != 0) {
    static const double lim[] = {0.2, 0.3, 0.4, 0.5, 0.65};
    return band(e, lim, 5, 3);
  }
  // A small distance improves the grade in stages, because each result comes back as p. At e =
  // 0.05 a previous 8 fails all three tests and gives 4, the next call gives 2 and the one after
  // it 1.
  if (b <= 2) {
    if (e < 0.1 && p <= 3) return 1;
    if (e < 0.2 && p <= 5) return 2;
    if (e < 0.3 && p <= 7) return 3;
    static const double lim[] = {0.4, 0.5, 0.65, 0.8};
    return band(e, lim, 4, 4);
  }
  // Here the grade can only hold or worsen: e = 0.2 falls in band 3, yet p = 5 keeps it at 5.
  static const double lim[] = {0.15, 0.3, 0.45, 0.6, 0.75, 0.9};
  for (int i = 0; i < 6; ++i)
    if (e < lim[i]) return p > i + 2 ? p : i + 2;
  return 8;
}

}  // namespace

extern "C" {

int nvxlib_rtktc_obsgen(nvxlib_rtktc *c, void *a, void *b) { return c && a && b ? 0 : -1; }

// Returns 0 only when the epoch also enters the history from entry 1 on. A -1 can still mean that
// entry 0 was refreshed, since that happens before the whole-second fix test.
int nvxlib_rtktc_input_sol(nvxlib_rtktc *c, const solinfo *s) {
  if (!c || !s || !blocks_present(*s)) return -1;
  RTKFast *fast = nvxlib_fast_getfast(c->fastp);
  // Entry 0 is the newest input and entry 1 the head of the history, so fewer than two entries
  // cannot work.
  if (!fast || !fast->solin || fast->solin_max < 2) return -1;
  solinpt in{};
  nvxlib_convert_solinfo_to_solinpt(s, &in);
  const bool whole_fix = in.stat == 1 && in.time.sec <= 1e-6;
  ddobs *dd = whole_fix ? zeroed<ddobs>() : nullptr;
  in.ddobs = dd;
  // Entry 0 always holds the newest input; its buffer (when any) stays the entry's own.
  ddobs *keep0 = fast->solin[0].ddobs;
  // The assignment also overwrites the buffer pointer. Without putting the old one back, entry 0
  // would point to dd, which is released below, and would lose its own buffer.
  fast->solin[0] = in;
  fast->solin[0].ddobs = keep0;
  if (fast->solin_n == 0) fast->solin_n = 1;
  if (!whole_fix) return -1;
  const int cap = fast->solin_max;
  int n = fast->solin_n;
  // With cap = 5 and n = 3, top is 3 and the list grows to 4; with n = 5, top is 4 and the oldest
  // entry is overwritten.
  const int top = n < cap ? n : cap - 1;  // index of the last entry after the shift
  // Runs from the end downwards so that each entry is copied on before its newer neighbour
  // replaces it.
  for (int k = top; k >= 2; --k) nvxlib_copy_solinpt(&fast->solin[k - 1], &fast->solin[k]);
  nvxlib_copy_solinpt(&in, &fast->solin[1]);
  if (n < cap) fast->solin_n = n + 1;
  release(dd);
  return 0;
}

int nvxlib_rtktc_outplot_file(nvxlib_rtktc *c, int flag) {
  if (!c || !c->opt.fp_plot) return -1;
  const prcopt *opt = nullptr;
  const sol *s = line_source(c, &opt);
  return write_plot(c->opt.fp_plot, opt, s, c->zvsi, flag);
}

int nvxlib_rtktc_outplot_filter_file(nvxlib_rtktc *c, int flag, int i) {
  // The index tests must come before the array access at the end of the condition.
  if (!c || i < 0 || i > 4 || i >= c->copt.nfilter || !c->opt.fp_filterplot[i]) return -1;
  return write_plot(c->opt.fp_filterplot[i], nvxlib_fix_getopt(c->fix[i]), nvxlib_fix_getsol(c->fix[i]), c->zvsi,
                    flag);
}

int nvxlib_rtktc_outnovatel_file(nvxlib_rtktc *c) {
  if (!c || !c->opt.fp_inspvaxa) return -1;
  const prcopt *opt = nullptr;
  const sol *s = line_source(c, &opt);
  // Having nothing to write is not an error. The time and status of the line come from the chosen
  // processor, the position from the controller's final solution.
  if (!s || !c->final.solpos) return 0;
  int week = 0;
  const double tow = time2gpst(s->time, &week);
  // Statuses not listed below, such as 6, keep these defaults.
  const char *ins = "INS_SOLUTION_GOOD", *type = "UNKNOWN";
  switch (s->stat) {
    case 0: ins = "UNKNOWN", type = "NONE"; break;
    case 1: type = "INS_RTKFIXED"; break;
    case 2: type = "INS_RTKFLOAT"; break;
    case 4: type = "INS_PSRDIFF"; break;
    case 5: type = "INS_PSRSP"; break;
    default: break;
  }
  const solinfo_pos *p = c->final.solpos;
  FILE *fp = c->opt.fp_inspvaxa;
  const int a = fprintf(fp, "#%s,COM1,0,0,FINESTEERING,%i,%.3f,0,0,0;", "INSPVAXA", week, tow);
  const int b = fprintf(fp,
                        "%s,%s,%.8f,%.8f,%.3f,0,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,"
                        "%.3f,%.3f,0,0*000000\n",
                        ins, type, p->llh[0] * kR2D, p->llh[1] * kR2D, p->llh[2], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                        p->stdxyz[0], p->stdxyz[1], p->stdxyz[2], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  return a < 0 || b < 0 || ferror(fp) ? -1 : 0;
}

int nvxlib_rtktc_adddgnssdata(nvxlib_rtktc *c, const mqcodec_dgnss *corr) {
  if (!c || !corr || corr->nitem <= 0 || !corr->items) return -1;
  // The corrections are taken over before the optional block file is written, and a failure to
  // write that block does not change the result 0.
  nvxlib_convert_dgnsscorrdata(corr, c->dgnss);
  if (has_blockfile(c)) {
    uint8_t *buf = zeroed<uint8_t>(kDgnssBuf);
    if (buf) {
      // The correction block's header carries no epoch (week 0, milliseconds 0): its items
      // hold their own times.
      const int n = Encode_dgnssdata(buf, kDgnssBuf, 0, corr, 0.0);
      if (n > 0) fwrite(buf, 1, static_cast<size_t>(n), c->opt.fp_midinfo);
      release(buf);
    }
  }
  return 0;
}

nvxlib_innerbuff *nvxlib_rtktc_getfastinnerbuff(nvxlib_rtktc *c) {
  return c ? nvxlib_fast_getinnerbuff(c->fastp) : nullptr;
}

nvxlib_rtkmsg *nvxlib_rtktc_getrtkmsg(nvxlib_rtktc *c) { return c ? c->rtkmsg : nullptr; }

// More than a getter: it stores the grade in the fast path's nav_grade, which the next call reads
// as the previous grade. Calling it twice for one epoch can therefore change the result.
int nvxlib_getnavsol(nvxlib_rtktc *c, navsol *out) {
  if (!c || !out) return -1;
  const solinfo &f = c->final;
  if (!blocks_present(f) || f.solstatus->quality == 0) return -1;
  memset(out, 0, sizeof *out);
  const solinfo_status *st = f.solstatus;
  const solinfo_pos *p = f.solpos;
  const solinfo_vel *v = f.solvel;
  out->time = f.soltime->time;
  out->valid = 1;
  out->stat = host_status(st->quality);
  out->ns = st->ns;
  out->prc_flag = static_cast<int32_t>(st->xinfo1);
  out->age = st->age;
  for (int i = 0; i < 3; ++i) {
    out->pos[i] = p->xyz[i];
    out->std_pos[i] = p->stdxyz[i];
    out->vel[i] = v->vxyz[i];
    out->std_vel[i] = v->stdvxyz[i];
  }
  nvxlib_coorframetrans_ecef(0, out->pos, out->pos);
  // One zero component replaces all three: status 4 with 0.02, 0, 0.03 gives 0.05 on each axis.
  if (out->std_pos[0] == 0.0 || out->std_pos[1] == 0.0 || out->std_pos[2] == 0.0)
    for (double &s : out->std_pos) s = default_std(out->stat);
  // The dilution of precision is the epoch's HDOP, as in the GGA sentence.
  double dop[orbilink::soldops::kCount];
  orbilink::soldops::get(&f, dop);
  out->aux = dop[orbilink::soldops::kHdop];
  out->ratio = p->ratio;
  // Copies as many bytes as tail holds, starting at postag, so it depends on the member layout of
  // solinfo_pos from there on.
  memcpy(out->tail, &p->postag, sizeof out->tail);
  RTKFast *fast = nvxlib_fast_getfast(c->fastp);
  if (!fast) return 0;
  FastQuality &q = fast->qual;
  out->pred_cnt = q.pred_cnt;
  out->nonfix_cnt = q.nonfix_cnt;
  out->pred_dist = q.pred_dist;
  out->filter_due = q.filter_due;
  // Without a usable status the grade stays 0 from the memset, and the stored nav_grade is left
  // alone.
  if (out->stat == 0) return 0;
  bool store = true;
  const int grade = out->stat == 2 ? grade_dgps(q.pred_dist, q.pred_cnt, q.dtm_nonfix, q.grade, q.score)
                                   : grade_other(q.pred_dist, q.nonfix_cnt, q.conf_flag, q.nav_grade, &store);
  out->grade = grade;
  if (store) q.nav_grade = static_cast<uint8_t>(grade);
  return 0;
}

int nvxlib_rtktc_getgga(const solinfo *s, char *buf, int len) {
  if (!s || !buf || len <= 0 || !s->solstatus || !s->soltime || !s->solpos) return 0;
  char text[256];
  int n;
  const int q = gga_quality(s->solstatus->quality);
  if (s->solstatus->quality == 0) {
    n = snprintf(text, sizeof text, "$GPGGA,,,,,,,,,,,,,,");
  } else {
    nvxlib_time utc = nvxlib_gpst2utc(&s->soltime->time);
    // The seconds are printed with two decimals, so 59.997 would appear as 60.00. Carrying into
    // the next second before the calendar split also rolls over minutes and hours.
    if (utc.sec >= 0.995) {
      utc.time += 1;
      utc.sec = 0.0;
    }
    double ep[6];
    nvxlib_time2epoch(utc, ep);
    const solinfo_pos *p = s->solpos;
    double dop[orbilink::soldops::kCount];
    orbilink::soldops::get(s, dop);
    double dlat[3], dlon[3];
    const double lat = p->llh[0] * kR2D, lon = p->llh[1] * kR2D;
    // The sign goes into the hemisphere letter. The format wants degrees and decimal minutes, so
    // the seconds are folded back: 31.5125 degrees is 31, 30, 45 and prints as 3130.7500000.
    nvxlib_deg2dms(fabs(lat), dlat, 7);
    nvxlib_deg2dms(fabs(lon), dlon, 7);
    n = snprintf(text, sizeof text,
                 "$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,%.1f,", ep[3],
                 ep[4], ep[5], dlat[0], dlat[1] + dlat[2] / 60.0, lat >= 0 ? "N" : "S", dlon[0],
                 dlon[1] + dlon[2] / 60.0, lon >= 0 ? "E" : "W", q, s->solstatus->ns, dop[orbilink::soldops::kHdop], p->llh[2], 0.0,
                 static_cast<double>(s->solstatus->age));
  }
  // Keeps six bytes free for the star, two checksum digits, CR, LF and the terminator.
  if (n < 0 || n >= static_cast<int>(sizeof text) - 6) return 0;
  unsigned sum = 0;
  // The checksum covers the characters between the dollar sign and the star, so it is formed
  // before the star is appended.
  for (const char *t = text + 1; *t; ++t) sum ^= static_cast<unsigned char>(*t);
  n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "*%02X%c%c", sum & 0xFFu, '\r', '\n');
  // The caller's buffer gets the whole sentence with its terminator or stays untouched; the
  // returned length leaves out the terminator.
  if (n + 1 > len) return 0;
  memcpy(buf, text, static_cast<size_t>(n) + 1);
  return n;
}

int nvxlib_rtktc_getmidinfo(nvxlib_rtktc *c, uint8_t *buf, int len) {
  if (!c || !buf || len <= 0) return 0;
  int total = nvxlib_fast_getmidinfo(c->fastp, buf, len);
  const bool push = orbilink::push_switch(c->opt) != 0;
  // Captures total by reference, so each test sees the bytes written so far. Push mode looks at
  // the filter's own done flag, otherwise one datum flag decides for all.
  auto open = [&](int i) { return total < len && (push ? c->frt->filter_done[i] == 0 : c->frt->datum_ready == 0); };
  if (c->copt.nfilter > 0 && c->filter[0] && open(0))
    total += nvxlib_filter_getmidinfo(c->filter[0], buf + total, len - total);
  for (int i = 0; i < NVX_RTK_MAXFLT; ++i)
    if (c->fix[i] && open(i)) total += nvxlib_fix_getmidinfo(c->fix[i], buf + total, len - total);
  return total;
}

int nvxlib_rtktc_addmidinfo(nvxlib_rtktc *c, const uint8_t *packet) {
  if (!c) return 0;
  // Every configured filter and the fast processor first get a null packet, even when a real one
  // follows; a null packet from the caller ends after this step.
  for (int i = 0; i < c->copt.nfilter; ++i) nvxlib_filter_addmidinfo(c->filter[i], nullptr);
  nvxlib_fast_addmidinfo(c->fastp, nullptr);
  if (!packet) return 0;
  int32_t type;
  // The packet must hold at least 26 bytes, as no length is passed. The type sits at an offset
  // that is not a multiple of four, hence the memcpy; other types than those below are dropped.
  memcpy(&type, packet + 22, sizeof type);
  if (type == 10 || type == 11) nvxlib_fast_addmidinfo(c->fastp, packet);
  if (type == 20 || type == 21)
    for (int i = 0; i < c->copt.nfilter; ++i) nvxlib_filter_addmidinfo(c->filter[i], packet);
  return 0;
}

int nvxlib_rtktc_convert_obs_qzsasgps(nvxlib_gnss_obs *epoch) { return nvxlib_convert_obs_qzsasgps(epoch); }

}  // extern "C"
