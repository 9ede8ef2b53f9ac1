// The once-a-second fix step of one filter view.
#include <math.h>
#include <string.h>

#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_state.hpp"
#include "ambiguity/driver/fix_strategy.hpp"
#include "ambiguity/driver/prediction_screen.hpp"
#include "base/platform/logger.h"
#include "base/records/satinfo.h"
#include "base/time/time.h"
#include "control/final_choice/final_choice.h"
#include "estimation/filter/upkeep.h"
#include "estimation/track/track.h"
#include "rtk/writer/solution_writer.h"

// Runs one step of an attempt: prepares the comparison and prediction data, lets GoToFix search,
// then does the closing work if the attempt ended. The state is copied back to the view, so 2
// resumes on the next call and 3 makes it return 0.
extern "C" int relfix_single(rtk_single_ex *view, ftrprocinfo *info, const nvxlib_ekf_state *ekf) {
  if (!view || (view->fixstate != 1 && view->fixstate != 2)) return 0;
  // Stands in for a missing record, so the steps below can write to info unconditionally.
  ftrprocinfo scratch{};
  if (!info) info = &scratch;
  info->nstep++;
  rtkfilterfix *rtk = view->rtk;
  if (!rtk || !rtk->ftr || !rtk->sol) {
    view->fixstate = 3;
    return 0;
  }
  FtrFixInfo &ftr = *rtk->ftr;
  sol &s = *rtk->sol;
  // Only an epoch with status 2 is tried; otherwise the view is finished and its status returned
  // unchanged.
  if (ftr.opt.nofix || s.stat != 2) {
    view->fixstate = 3;
    return s.stat;
  }
  // A newly handed float epoch starts an attempt; an attempt in progress resumes.
  if (view->fixstate == 1) rtk->fixstate = 1;
  else if (rtk->fixstate != 2) rtk->fixstate = 2;
  s.mrgflag = 0;
  const int posmode = ftr.opt.posmode;
  const double *rb = ftr.dd.rb;
  udlitesol(rb, posmode, &s);
  // The filter's comparison solution, checked against the fast path's summary of the epoch.
  cmpsol fast = rtk->cmprsol;
  // Works on the copy, so the filter's own cmprsol keeps its values.
  if (orbilink::fixstep::fastcmp(rtk->filterid)) robustcmprsolwithfast(s.time, &fast, &s.fastcmp, &ftr.dd, s.baselen);
  GetPredictEnu(s.time, posmode, &ftr.predenu, &s.lite.track, rb, &fast);
  orbilink::fixstep::drop_stale_last_fix(ftr, s);
  if (orbilink::fixstep::predchk(rtk->filterid)) orbilink::fixstep::screen_predictions(ftr);

  GoToFix(rtk, info, ekf);

  const double tt = timediff(view->epochtime, s.time);
  info->tt = tt;
  // Forcing state 3 before the next block lets a timed-out attempt do its closing work in this
  // same call.
  if (rtk->fixstate != 3 && fabs(tt) > view->opt.maxfixdelay) {
    rtk->fixstate = 3;
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO,
                       "INFO[%s] relfix_single,out time,id=%d,set to finish,tt=%f,maxfixdelay=%f\r\n", __func__,
                       rtk->filterid, tt, static_cast<double>(view->opt.maxfixdelay));
  }
  if (rtk->fixstate == 3) {
    if (s.stat == 1) setsolresult_single(&ftr, rtk, posmode, &s, nullptr, rb);
    ftr.opt.ionoopt = ftr.opt.optsave[0];
    ftr.opt.tropopt = ftr.opt.optsave[1];
    augstaticresult(&s, &rtk->statcnt, rtk->statavg, s.stmode == 1);
    // Still unfixed: the covariance is adjusted at most once per ten intervals, so more than 10 s
    // apart at a 1 s interval.
    if (s.stat == 2 && rtk->ambvarfac > 1.0f && timediff(s.time, rtk->inflatetime) > 10.0 * rtk->interval) {
      if (ftr.P) adaptQ(ftr.P, ftr.nx, rtk->ambvarfac);
      rtk->inflatetime = s.time;
    }
    // The attempt's working contents; the attempt state with the fix history and the work
    // blocks sized for the next attempt stay.
    orbilink::fixstep::release_contents(rtk);
  }
  // Hold reset.
  const double since = timediff(s.time, rtk->lastfixtime);
  // With interval 1 and holdfac 5 the datum is cleared 5 s after the last fix. While this branch
  // applies, the 30 s rule below is not consulted.
  if (s.stat != 1 && rtk->holdfac >= 0.001) {
    const double T = rtk->interval;
    if (T > 0.0 && T <= 180.0 && since >= rtk->holdfac * T) ftr.holddatum[0] = ftr.holddatum[1] = 0.0;
  } else if (ftr.fixhistcnt >= 1 && since >= 30.0) {
    ftr.holddatum[0] = ftr.holddatum[1] = 0.0;
    ftr.fixhistval = -1.0;
  }
  view->fixstate = rtk->fixstate;
  return s.stat == 1 ? 1 : 2;
}
