// NMEA 0183 RMC, GGA, GSA and GSV sentences of a solution.
#include <math.h>

#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/records/satellite.h"
#include "base/records/solution_status.hpp"
#include "base/text/nmea_out.hpp"
#include "base/text/solution_out.h"
#include "base/time/time.h"

namespace orbilink::text {
namespace {

// Formats a solution as NMEA sentences. Each put_ function notes the writer's length, writes the
// sentence body and hands that start to checksum; status 0 gives a sentence with empty fields
// instead. RMC and GGA draw on the solution's time, position and velocity, while GSA and GSV walk
// the system table and skip systems for which select_sats finds nothing. The extern "C" functions
// wrap these around the caller's buffer. The last course is a file-level variable shared by all
// callers, so an RMC sentence can depend on the ones written before it.
constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr double kKnots = 1.943844494119952;  // knots per m/s (3600 / 1852)
constexpr int kMaxSysSats = 12;                // satellites per system in GSA and GSV

// Last course over ground (degrees), repeated while the speed stays below 1 m/s.
double g_last_course = 0.0;

// UTC calendar fields of a solution time, rounded to 0.01 s so that the seconds never print
// as 60.00.
void utc_epoch(nvxlib_time t, double *ep) {
  nvxlib_time u = gpst2utc(t);
  // A sec of 0.996 gives cs = 100, so timeadd adds a full second and the carry reaches minutes,
  // hours and date.
  const double cs = floor(u.sec * 100.0 + 0.5);
  u.sec = 0.0;
  u = timeadd(u, cs * 0.01);
  time2epoch(u, ep);
}

// Whole degrees and minutes (7 decimals) of |deg|, the minutes kept below 60 after rounding.
void degrees_minutes(double deg, double *d, double *m) {
  double dms[3];
  // The sign is dropped here; latlon_of conveys it through the hemisphere letter.
  deg2dms(fabs(deg), dms);
  *d = dms[0];
  *m = floor((dms[1] + dms[2] / 60.0) * 1e7 + 0.5) / 1e7;
  // 59.99999998 minutes round to 60.0000000, which becomes 0 minutes of the next degree.
  if (*m >= 60.0) {
    *m -= 60.0;
    *d += 1.0;
  }
}

struct LatLon {
  double latd, latm, lond, lonm;
  const char *ns, *ew;
};

// Takes latitude and longitude in radians; exactly zero counts as N and E.
LatLon latlon_of(const double *pos) {
  LatLon l;
  degrees_minutes(pos[0] * kR2D, &l.latd, &l.latm);
  degrees_minutes(pos[1] * kR2D, &l.lond, &l.lonm);
  l.ns = pos[0] >= 0.0 ? "N" : "S";
  l.ew = pos[1] >= 0.0 ? "E" : "W";
  return l;
}

// One system's satellites of the GSA and GSV sentences.
struct SysSats {
  int n = 0;
  int num[kMaxSysSats];      // PRN, or GLONASS slot + 64
  double azel[2 * kMaxSysSats];
  int snr[kMaxSysSats];      // 0.25 dB-Hz
};

// Scans by satellite number, so the result is in that order and satellites after the twelfth
// accepted one are left out. A null list gives an empty set, not an error.
SysSats select_sats(const Ssatlist *list, int sys) {
  SysSats out;
  if (!list || !list->ssat) return out;
  for (int sat = 1; sat <= NVX_MAXSAT && out.n < kMaxSysSats; ++sat) {
    int prn = 0;
    if (satsys(sat, &prn) != sys) continue;
    // satidx leads from satellite number to an index in ssat; a value outside 0 to n - 1 means the
    // satellite has no entry.
    const int idx = list->satidx[sat - 1];
    if (idx < 0 || idx >= list->n) continue;
    const ssat &e = list->ssat[idx];
    if (e.satuse == 0 || e.el <= 0.0) continue;  // any use in the solution is reported
    // GLONASS slot 5 is reported as 69, which keeps it apart from GPS numbers.
    out.num[out.n] = sys == NVX_SYS_GLO ? prn + 64 : prn;
    // Azimuth then elevation, in radians, is the pair layout that dops reads.
    out.azel[2 * out.n] = e.az;
    out.azel[2 * out.n + 1] = e.el;
    out.snr[out.n] = e.snr[0];
    out.n++;
  }
  return out;
}

// gsa_id and gsv_signal are written as the last field before the checksum of GSA and GSV
// respectively. The order of the table is the order of the sentences.
struct NmeaSys {
  int sys;
  const char *gsa, *gsv;
  int gsa_id, gsv_signal;
};
constexpr NmeaSys kNmeaSystems[] = {
    {NVX_SYS_GPS, "$GPGSA", "$GPGSV", 1, 1},
    {NVX_SYS_GLO, "$GLGSA", "$GLGSV", 2, 1},
    {NVX_SYS_GAL, "$GAGSA", "$GAGSV", 3, 7},
};

}  // namespace

int gga_quality(int stat) { return solstat::gga_text_quality(stat); }

void put_rmc(TextWriter &w, const sol &s) {
  const int start = w.length();
  if (s.stat == 0) {
    w.put("$GPRMC,,,,,,,,,,,,");
    w.checksum(start);
    return;
  }
  double ep[6], pos[3], enu[3];
  utc_epoch(s.time, ep);
  ecef2pos(s.posvel, pos);
  ecef2enu(pos, s.posvel + 3, enu);
  const double speed = sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
  if (speed >= 1.0) {
    // East comes first in atan2, so the angle runs clockwise from north; due west gives -90, which
    // wraps to 270.
    double dir = atan2(enu[0], enu[1]) * kR2D;
    if (dir < 0.0) dir += 360.0;
    g_last_course = dir;
  }
  const LatLon l = latlon_of(pos);
  const char *mode = s.stat == 1 || s.stat == 2 || s.stat == 4 ? "D" : "A";
  // Minutes are zero-padded to two whole digits, so 5.5 prints as 05.5000000 and stays separable
  // from the degrees written directly before it. Day precedes month, and 2025 prints as 25.
  w.put("$GPRMC,%02.0f%02.0f%05.2f,A,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%4.2f,%4.2f,%02.0f%02.0f%02d,%.1f,%s,%s",
        ep[3], ep[4], ep[5], l.latd, l.latm, l.ns, l.lond, l.lonm, l.ew, speed * kKnots, g_last_course, ep[2],
        ep[1], static_cast<int>(ep[0]) % 100, 0.0, "E", mode);
  w.checksum(start);
}

void put_gga(TextWriter &w, const sol &s) {
  const int start = w.length();
  if (s.stat == 0) {
    w.put("$GPGGA,,,,,,,,,,,,,,");
    w.checksum(start);
    return;
  }
  double ep[6], pos[3];
  utc_epoch(s.time, ep);
  ecef2pos(s.posvel, pos);
  // h is the geoid height: an ellipsoidal height of 50 m with h = 20 m prints as 30 m above the
  // geoid followed by 20 m.
  const double h = geoidh(pos);
  const LatLon l = latlon_of(pos);
  w.put("$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,%.1f,", ep[3],
        ep[4], ep[5], l.latd, l.latm, l.ns, l.lond, l.lonm, l.ew, gga_quality(s.stat), s.ns, 1.0, pos[2] - h, h,
        static_cast<double>(s.age));
  w.checksum(start);
}

void put_gsa(TextWriter &w, const sol &s, const Ssatlist *list) {
  if (s.stat == 0) {
    const int start = w.length();
    w.put("$GPGSA,A,1,,,,,,,,,,,,,,,");
    w.checksum(start);
    return;
  }
  for (const NmeaSys &ns : kNmeaSystems) {
    const SysSats sats = select_sats(list, ns.sys);
    if (sats.n == 0) continue;
    double dop[5];
    // Computed from this system's satellites alone, so the figures differ between the sentences of
    // one epoch.
    dops(sats.n, sats.azel, 0.0, dop);
    const int start = w.length();
    w.put("%s,A,%d", ns.gsa, 3);
    // Writes 12 fields whatever the count, since the DOP values after them are found by position.
    for (int i = 0; i < kMaxSysSats; ++i) {
      if (i < sats.n) w.put(",%02d", sats.num[i]);
      else w.put(",");
    }
    w.put(",%3.1f,%3.1f,%3.1f,%d", dop[1], dop[2], dop[3], ns.gsa_id);
    w.checksum(start);
  }
}

void put_gsv(TextWriter &w, const sol &s, const Ssatlist *list) {
  if (s.stat == 0) {
    const int start = w.length();
    w.put("$GPGSV,1,1,0,,,,,,,,,,,,,,,,");
    w.checksum(start);
    return;
  }
  for (const NmeaSys &ns : kNmeaSystems) {
    const SysSats sats = select_sats(list, ns.sys);
    if (sats.n == 0) continue;
    // Four satellites fit in a sentence: 4 give one sentence, 5 give two and 12 give three.
    const int m = (sats.n - 1) / 4 + 1;
    for (int i = 0; i < m; ++i) {
      const int start = w.length();
      w.put("%s,%d,%d,%02d", ns.gsv, m, i + 1, sats.n);
      for (int j = 4 * i; j < 4 * i + 4; ++j) {
        // Pads the last sentence to four satellite blocks, so the signal field keeps its place.
        if (j >= sats.n) {
          w.put(",,,,");
          continue;
        }
        double az = sats.azel[2 * j] * kR2D;
        if (az < 0.0) az += 360.0;
        w.put(",%02d,%02.0f,%03.0f,%02.0f", sats.num[j], sats.azel[2 * j + 1] * kR2D, az, sats.snr[j] * 0.25);
      }
      w.put(",%d", ns.gsv_signal);
      w.checksum(start);
    }
  }
}

}  // namespace orbilink::text

using orbilink::text::TextWriter;

extern "C" {

int outnmea_rmc(char *buff, int size, const sol *s) {
  if (!buff || !s) return -1;
  TextWriter w(buff, size);
  orbilink::text::put_rmc(w, *s);
  return w.result();
}

int outnmea_gga(char *buff, int size, const sol *s) {
  if (!buff || !s) return -1;
  TextWriter w(buff, size);
  orbilink::text::put_gga(w, *s);
  return w.result();
}

// A null list is accepted: with a non-zero status no satellites are found and no sentence is
// written.
int outnmea_gsa(char *buff, int size, const sol *s, const Ssatlist *list) {
  if (!buff || !s) return -1;
  TextWriter w(buff, size);
  orbilink::text::put_gsa(w, *s, list);
  return w.result();
}

int outnmea_gsv(char *buff, int size, const sol *s, const Ssatlist *list) {
  if (!buff || !s) return -1;
  TextWriter w(buff, size);
  orbilink::text::put_gsv(w, *s, list);
  return w.result();
}

}  // extern "C"
