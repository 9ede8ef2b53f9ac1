// Steps of the float-epoch driver that the driver and its tests share: the ionosphere and
// troposphere switches of an epoch, the restart rule, the covariance-scaling factor and the
// full reset of a filter.
#pragma once

#include <stdint.h>

#include "rtk/float/relpos.h"

namespace orbilink::relpos {

// Baseline length (m) above which the ionosphere is estimated, and its hysteresis band.
constexpr double kIonoBaseline = 3000.0;
constexpr double kIonoBand = 1000.0;

// Ionosphere switch of one epoch, only with `ionoopt` 4: may switch estimation off for the
// epoch (ionoopt 1) and moves the hysteresis state of the filter context; `ionodist` becomes
// 3000 m.
void iono_switch(rtkfilterfix &rtk, ftropt &opt, double baseline);

// Troposphere switch: on short baselines with small height differences the zenith delay is
// modelled only.
void trop_switch(ftropt &opt, double baseline, double dh);

// True when the filter restarts: more than NVX_FLOAT_MAXGAP s since the filter state, or an
// outside reset request.
inline bool restarts(double dtlast, uint8_t resetreq) { return dtlast > NVX_FLOAT_MAXGAP || resetreq == 1; }

// Covariance-scaling factor from the time since the filter start (b, s), the time since the
// last scaling (c, s) and the solution's adaptation count.
double adapt_factor(double b, double c, int count);

// Full restart of the filter at epoch t: state, context and solution counters cleared, the
// position ids added again, then the time update of the empty state.
void full_reset(rtkfilterfix &rtk, ddobs &dd, const nvxlib_ekf_state *ins, nvxlib_time t, double baseline,
                double dh);

// Re-opens the filter's ambiguities: each ambiguity state keeps its value and takes the variance
// a new ambiguity of its satellite and slot gets on the filter's datum set, its covariances with
// every other state cleared; the compact solution is dropped (status 0), so the next prior is
// not seeded from the filter's last solution. The filter's other states are kept. Returns the
// number of ambiguity states re-opened.
int reopen_ambiguities(rtkfilterfix &rtk);

// The epoch-differenced continuity check of the epoch's set w against the filter's datum set;
// 1 when it was accepted. The check trusts the datum's position, but the datum set keeps the
// epoch's prior, which for a moving rover is the code solution and may be tens of metres off;
// the change of the lines of sight across the interval times that error stays in every double
// difference (some 3 mm per metre over 20 s), and the check then refuses phases that held lock.
// When that term exceeds half the check's RMS threshold and the filter's own solution at the
// datum's epoch (`prev`, fix or float) lies more than three of its 3-D sigmas from the set's
// position, the check runs with the datum's geometry at that solution, which is put back bit for
// bit afterwards. Across a second or two, or against a float known worse than the offset, the
// datum set is used as it stands.
int tdf_against_datum(const cmpsol &prev, Ssatlist *ssats, int posmode, ddobs *datum, ddobs *w, uint8_t shifted);

}  // namespace orbilink::relpos
