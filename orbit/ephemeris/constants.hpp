// Constants of the broadcast orbit models (C++ only).
#pragma once

#include "base/records/satellite.h"

namespace orbilink::orbit {

// Gravitational constant and Earth rotation rate of each system's interface document
// (IS-GPS-200 table 20-IV, Galileo OS SIS ICD 5.1.1, BeiDou ICD B1I 5.2.4, GLONASS ICD 3.1.3).
struct EarthModel {
  double mu;     // m^3/s^2
  double omega;  // rad/s
};
constexpr EarthModel kGpsEarth{3.986005e14, 7.2921151467e-5};
constexpr EarthModel kGalEarth{3.986004418e14, 7.2921151467e-5};
constexpr EarthModel kBdsEarth{3.986004418e14, 7.292115e-5};
constexpr EarthModel kGloEarth{3.9860044e14, 7.292115e-5};

constexpr EarthModel earth_model(int sys) {
  switch (sys) {
    case NVX_SYS_GAL: return kGalEarth;
    case NVX_SYS_CMP: return kBdsEarth;
    case NVX_SYS_GLO: return kGloEarth;
    default: return kGpsEarth;
  }
}

// 2/c^2 (s^2/m^2) of the relativistic clock term, IS-GPS-200 20.3.3.3.3.1 (c = 299792458 m/s).
constexpr double kRelFactor = 2.225300112107237e-17;
constexpr double kClight = 299792458.0;
constexpr double kInvClight = 3.3356409519815204e-9;  // 1/c, s/m

// GLONASS force model (ICD A.3.1.2): 1.5 J2 mu ae^2 with J2 1.0826257e-3, ae 6378136 m; the
// rotation rate squared and twice the rate.
constexpr double kGloJ2Term = 2.633267117769225e25;
constexpr double kGloOmega2 = 5.3174941173225e-9;
constexpr double kGloTwoOmega = 1.458423e-4;

// BeiDou GEO frame tilt of -5 degrees (BeiDou ICD 5.2.4.12).
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.0871557427476582;

// URA index 0..14 to metres, IS-GPS-200 20.3.3.3.1.3.
constexpr double kUraTable[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                  96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

constexpr double ura_variance(int index) {
  const double m = (index >= 0 && index <= 14) ? kUraTable[index] : 6144.0;
  return m * m;
}

// Kepler iteration: tolerance and step limit.
constexpr double kKeplerTol = 1e-14;
constexpr int kKeplerIter = 11;

constexpr double kRad2Deg = 57.29577951308232;

// BeiDou GEO satellites by PRN.
constexpr bool bds_geo(int prn) { return prn <= 5 || prn >= 59; }

// Systems positioned and fitted by the Kepler model. QZSS under its own numbers is not one of
// them: it is positioned once its ephemerides and observations are renumbered as GPS.
constexpr bool kepler_system(int sys) { return sys == NVX_SYS_GPS || sys == NVX_SYS_GAL || sys == NVX_SYS_CMP; }

// Systems whose broadcast clock comes from a Kepler ephemeris: those above and QZSS.
constexpr bool kepler_clock_system(int sys) { return kepler_system(sys) || sys == NVX_SYS_QZS; }

// Eccentric anomaly from the mean anomaly; E = M when |M| is negligible.
double eccentric_anomaly(double M, double ecc);
// The same with sin E and cos E (the values sin and cos give for the E returned).
double eccentric_anomaly(double M, double ecc, double *sinE, double *cosE);

// Kepler orbit in the plane and the node; shared by the ephemeris, the fitting and the almanac.
struct KeplerTerms {
  double u, r, i;  // argument of latitude, radius, inclination
};

// ECEF position from in-plane x, y, inclination i and node Omega; BeiDou GEO rotation when
// geo is set (tk, omega_e needed then).
void orbit_to_ecef(double x, double y, double i, double Omega, bool geo, double omega_e, double tk,
                   double *rs);

}  // namespace orbilink::orbit
