/*
 * Holds tables that describe the fields of nvxcfg, gnsscfg and inscfg: name, element type, offset,
 * element count, help text and, for inscfg, two sets of values. The macros derive name, offset and
 * count from the field itself at compile time. Three accessors hand out the tables as sections,
 * find_key() looks up a name within one section, and put_values() writes a set of values through
 * an entry into a record passed as an untyped pointer. That record must be of the struct the entry
 * was made for. The tables are constants, so nothing has to be set up before use.
 */
#include "ins/config/keys.hpp"

#include <string.h>

#include "ins/config/ini_parser.hpp"

namespace orbilink::cfgkeys {
namespace {

// Element count of a field from its size in bytes, used by both key macros. Three doubles are 24
// bytes and give 3 as f64; a single int32_t gives 1. The type is written by hand in the tables and
// is not compared with the field: listing those doubles as f32 would give 6 and make put_values()
// write floats over them.
constexpr int elements(Type t, size_t bytes) {
  // No default case, so a compiler can warn when a new Type is left out. A new Type also needs its
  // case in put_values().
  switch (t) {
    case Type::i32: return static_cast<int>(bytes / sizeof(int32_t));
    case Type::i16: return static_cast<int>(bytes / sizeof(int16_t));
    case Type::f64: return static_cast<int>(bytes / sizeof(double));
    case Type::f32: return static_cast<int>(bytes / sizeof(float));
    // For text the count is the field's capacity in bytes, not the length of the string in it.
    case Type::text: return static_cast<int>(bytes);
  }
  return 0;
}

// The key is the field's own name, so the two can never differ.
#define ORBILINK_KEY(rec, field, type, help) \
  Key { #field, Type::type, offsetof(rec, field), elements(Type::type, sizeof(rec::field)), help, {}, {} }
// As ORBILINK_KEY, with inscfg fixed as the record and two value sets added, preset first and host
// second. Position alone tells them apart, so swapped arguments would still compile; carrier, for
// example, has 0 as its preset and 1 for the host. The # operator turns the field name into the
// key text, so renaming a field of inscfg renames its key, and find_key() no longer finds the old
// name. A field that does not exist stops the build at offsetof.
#define ORBILINK_INS_KEY(field, type, help, preset, host)                                               \
  Key {                                                                                                 \
    #field, Type::type, offsetof(inscfg, field), elements(Type::type, sizeof(inscfg::field)), help, preset, \
        host                                                                                            \
  }

// Entries for fields of nvxcfg, with offsets counted from the start of that struct. Both value
// sets are left as {} here. The bracket at the head of a help text names the unit or kind of the
// value: start_time is a pair, the week and then the seconds, and by its help text a week of 0
// means no limit.
constexpr Key kGeneralKeys[] = {
    ORBILINK_KEY(nvxcfg, gimode, i32, "[enum] gnss/ins couple mode(0:loosely,1:tightly,2:ins-align-tighly,3:ins,4:gnss)"),
    ORBILINK_KEY(nvxcfg, measmode, i32, ""),
    ORBILINK_KEY(nvxcfg, diffmode, i32, ""),
    ORBILINK_KEY(nvxcfg, combmode, i32, ""),
    ORBILINK_KEY(nvxcfg, file_input_obs_rover, text, "[string] gnss rover obs file name"),
    ORBILINK_KEY(nvxcfg, file_input_obs_base, text, "[string] gnss base obs file name"),
    ORBILINK_KEY(nvxcfg, file_input_nav1, text, "[string] gnss nav file name"),
    ORBILINK_KEY(nvxcfg, file_input_nav2, text, "[string] gnss nav file name"),
    ORBILINK_KEY(nvxcfg, file_input_nav3, text, "[string] gnss nav file name"),
    ORBILINK_KEY(nvxcfg, file_input_nav4, text, "[string] gnss nav file name"),
    ORBILINK_KEY(nvxcfg, file_input_ins, text, "[string] ins file name"),
    ORBILINK_KEY(nvxcfg, file_input_pos, text, "[string] pos file name"),
    ORBILINK_KEY(nvxcfg, file_input_type, i32, "[enum] rover file type(0:RINEX,10:Vorpak RAW)"),
    // Input format 4 is the "$GTIMU" text sentence of the IMU stream.
    ORBILINK_KEY(nvxcfg, decode_ins_type, i32, "[enum] decode ins type(0:Tessik,1:UAV,2:SPAN_CPT,3:SPAN_PP7,4:GTIMU"),
    ORBILINK_KEY(nvxcfg, decode_pos_type, i32, "[enum] decode pos type(0:not use, 1:gga, 2:plot-xyz, 3:plot-blh)"),
    ORBILINK_KEY(nvxcfg, selfoutput, i32, "[enum] 1:make dir named by time, 0:use the output path user defined"),
    ORBILINK_KEY(nvxcfg, start_time, f64, "[week,s] start time to process(gps week and second), week=0:no limit"),
    ORBILINK_KEY(nvxcfg, end_time, f64, "[week,s] end time to process(gps week and second), week=0:no limit"),
    ORBILINK_KEY(nvxcfg, dir_output, text, "[string] output result directory"),
    ORBILINK_KEY(nvxcfg, integrity_monitor, i32, "[bool] conduct integrity monitor or not(0: close, 1: use)"),
    ORBILINK_KEY(nvxcfg, use_odo, i32, "[bool] use odometer or not(0: not use,1:use)"),
};

// Entries for fields of gnsscfg, again without value sets. The fields listed as i16 are written
// two bytes at a time, so widening one in the struct means changing its type here too. The psig_
// entries are sums of signal bits, as their help texts list: for GPS, 3 is L1 (1) plus L2 (2).
constexpr Key kGnssKeys[] = {
    ORBILINK_KEY(gnsscfg, gmode, i32, "[enum] gnss position mode(0:SPP,1:RTD,2:RTK,3:PPP)"),
    ORBILINK_KEY(gnsscfg, posor, i32, "[bool] gnss orientation mode(0: position, 1: orentation)"),
    ORBILINK_KEY(gnsscfg, eps, f64, "[s] INS/GNSS time difference threshold"),
    ORBILINK_KEY(gnsscfg, zupt_th, f64, "[m/s] GNSS Zero Velocity detect threshold"),
    ORBILINK_KEY(gnsscfg, zupt_win, f64, "[s] GNSS Zero Velocity detect window"),
    ORBILINK_KEY(gnsscfg, sys, i32, "[int] gnss system choose"),
    ORBILINK_KEY(gnsscfg, interval, f64, "[s] gnss sample interval"),
    ORBILINK_KEY(gnsscfg, pstd, f64, "[m] gnss position std"),
    ORBILINK_KEY(gnsscfg, pstdv, f64, "[m/s] gnss velocity std"),
    ORBILINK_KEY(gnsscfg, pstdobs, f64, "carrier std[cycle], persudo-range std[m],dot carrier std[cycle/s], dot persudo-range std[m/s]"),
    ORBILINK_KEY(gnsscfg, pposref, f64, "[m] base ecef coordinate"),
    ORBILINK_KEY(gnsscfg, gnss_freq, i32, "[Hz] gnss observation frequency"),
    ORBILINK_KEY(gnsscfg, file_output, text, "[string] gnss output file name"),
    ORBILINK_KEY(gnsscfg, file_navsol, text, "[string] gnss output navsol file name"),
    ORBILINK_KEY(gnsscfg, file_novatel, text, "[string] gnss output novatel file name"),
    ORBILINK_KEY(gnsscfg, file_rtklog, text, "[string] gnss output rtk log file name"),
    ORBILINK_KEY(gnsscfg, pnfrq_sys, i32, "[int] true frequency number of each system"),
    ORBILINK_KEY(gnsscfg, psig_gps, i32, "[int] signal type used in GPS. L1=1,L2=2,L5=4. e.g. 3=L1+L2"),
    ORBILINK_KEY(gnsscfg, psig_bds, i32, "[int] signal type used in BDS. B1I=1,B2I=2,B3I=4,B1C=8,B2a=16,B2ab=32,B2b=64. e.g. 7=B1I+B2I+B3I"),
    ORBILINK_KEY(gnsscfg, psig_glo, i32, "[int] signal type used in GLO. G1=1,G2=2,G3=4. e.g. 3=G1+G2"),
    ORBILINK_KEY(gnsscfg, psig_gal, i32, "[int] signal type used in GAL. E1=1,E5b=2,E5a=4,E5ab=8,E6=16. e.g. 5=E1+E5a"),
    ORBILINK_KEY(gnsscfg, nofixamb, i32, "[int] rtk ambiguity fix state:0:fixed,1:float"),
    ORBILINK_KEY(gnsscfg, posmode, i32, "[int] 0:spp,1:rtd,2:rtk"),
    ORBILINK_KEY(gnsscfg, maxtdiff, f64, "[double] max diff age [s]"),
    ORBILINK_KEY(gnsscfg, elmin, f64, "[double] min elevation [deg]"),
    ORBILINK_KEY(gnsscfg, nspp, i16, "[int] number of spp obj. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, nrtd, i16, "[int] number of rtd obj. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, ntdf, i16, "[int] number of tdf obj. max is NVXLIB_MAX_FILTER"),
    ORBILINK_KEY(gnsscfg, nfilter, i16, "[int] number of filter obj. max is NVXLIB_MAX_FILTER"),
    ORBILINK_KEY(gnsscfg, nfast, i16, "[int] number of fast obj. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, nobsgen, i16, "[int] number of obsgen obj. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, nsys, i16, "[int] number of system to use"),
    ORBILINK_KEY(gnsscfg, nfreq, i16, "[int] number of freqency to use"),
    ORBILINK_KEY(gnsscfg, nfaster, i16, "[int] number of faster obj. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, isfixmalloc, i16, "[int] if fix processor created by malloc its own rtkfilterfix. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, fixseparate, i16, "[int] if fix processor separate from filter. 0:not, 1:yes"),
    ORBILINK_KEY(gnsscfg, nsppsol, i16, "[int] if save spp sol. only 0 or 1"),
    ORBILINK_KEY(gnsscfg, nrtdsol, i16, "[int] if save rtd sol. only 0 or 1"),
};

// Preset default, then the host server's value, as listed beside each key.
constexpr Key kInsKeys[] = {
    ORBILINK_INS_KEY(cfg_type, i32, "[enum] configure type(0:inner,1:user-NED,2:user-ENU)", vals(1), vals(1)),
    ORBILINK_INS_KEY(ins_mode, i32, "[enum] ins mode(0:NAV,1:CALIB,2:NAVLC,3:STATICCALIB)", vals(0), vals(0)),
    ORBILINK_INS_KEY(calib_mode, i32, "[enum] dynamic calib mode(0:strict, 1:simple)", vals(0), vals(0)),
    ORBILINK_INS_KEY(carrier, i32, "[enum] carrier type(0:NONE,1:vehicle,2:ship,3:uav)", vals(0), vals(1)),
    ORBILINK_INS_KEY(b_2ant_available, i32, "[bool] if gnss dual-antenna yaw available(0:no,1:yes)", vals(0), vals(0)),
    ORBILINK_INS_KEY(navsol_gnss_freq, i32, "[Hz] gnss nav solution frequency", vals(0), vals(5)),
    ORBILINK_INS_KEY(imu_freq, i32, "[Hz] imu output frequency", vals(0), vals(100)),
    ORBILINK_INS_KEY(dir_output, text, "[string] temp data output directory", vals(), vals()),
    ORBILINK_INS_KEY(log_level, i32, "[enum] log level{stdout, file}(-1:OFF,1:FATAL,2:ERROR,3:WARN,4:INFO,5:DEBUG,6:TRACE)", vals(0, 0), vals(0, 0)),
    ORBILINK_INS_KEY(est_lever_imu2gnss, i32, "[bool] if estimate lever of imu to gnss(0:no,1:yes)", vals(0, 0, 0), vals(1, 1, 1)),
    ORBILINK_INS_KEY(est_lever_imu2car, i32, "[bool] if estimate lever of imu to carrier(0:no,1:yes)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(est_install_imu2car, i32, "[bool] if estimate install angle imu to carrier(0:no,1:yes)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(est_install_gnss2car, i32, "[bool] if estimate install angle gnss to carrier(0:no,1:yes)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(est_gyo_bias, i32, "[bool] if estimate gyro's bias(0:no,1:yes)", vals(1, 1, 1), vals(1, 1, 1)),
    ORBILINK_INS_KEY(est_acc_bias, i32, "[bool] if estimate accelerometer's bias(0:no,1:yes)", vals(1, 1, 1), vals(1, 1, 1)),
    ORBILINK_INS_KEY(est_gyo_sf, i32, "[bool] if estimate gyro's scale factor(0:no,1:yes)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(est_acc_sf, i32, "[bool] if estimate accelerometer's scale factor(0:no,1:yes)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(method_nhc, i32, "[bool] if using vehicle motion constranit(0:no,1:yes)", vals(0), vals(0)),
    ORBILINK_INS_KEY(method_nhc_std, f32, "[m/s] standard derivation of nhc", vals(0.1, 0.1), vals(0.3, 0.3)),
    ORBILINK_INS_KEY(method_nhc_freq, i32, "[Hz] frequency of nhc", vals(10), vals(10)),
    ORBILINK_INS_KEY(method_nhc_sage, i32, "[bool] if using sage-husa self-adaptive filter for nhc", vals(0), vals(0)),
    ORBILINK_INS_KEY(method_nhc_sage_len, i32, "[int] lenth of method sage-husa nhc", vals(10), vals(30)),
    ORBILINK_INS_KEY(method_nhc_sage_minstd, f32, "[m/s] min std of method sage-husa nhc", vals(0.15, 0.15), vals(0.03, 0.05)),
    ORBILINK_INS_KEY(method_nhc_sage_maxstd, f32, "[m/s] max std of method sage-husa nhc", vals(1, 1), vals(0, 0)),
    ORBILINK_INS_KEY(method_nhc_sage_limitstd, f32, "[m/s] reject std of method sage-husa nhc", vals(10, 10), vals(1, 1)),
    ORBILINK_INS_KEY(method_zau, i32, "[bool] if using zero angular update", vals(0), vals(1)),
    ORBILINK_INS_KEY(method_zau_std, f32, "[deg] standard derivation of ZAU", vals(0.1), vals(2)),
    ORBILINK_INS_KEY(method_zau_freq, i32, "[Hz] frequency of ZAU", vals(10), vals(10)),
    ORBILINK_INS_KEY(method_zaru, i32, "[boo] if using zaro angular rate update", vals(0), vals(0)),
    ORBILINK_INS_KEY(method_zaru_freq, i32, "[Hz] frequency of ZARU", vals(5), vals(10)),
    ORBILINK_INS_KEY(method_zaru_std, f32, "[deg/s] standard deviation of ZARU under b-frame", vals(0.1, 0.1, 0.1), vals(1, 1, 0.3)),
    ORBILINK_INS_KEY(method_zvu, i32, "[bool] if using zero velocity update", vals(0), vals(1)),
    ORBILINK_INS_KEY(method_zvu_freq, i32, "[Hz] frequency of ZVU", vals(10), vals(10)),
    ORBILINK_INS_KEY(method_zvu_std, f32, "[Hz] standard deriveation of ZVU", vals(0.1), vals(0.01)),
    ORBILINK_INS_KEY(method_fbt, i32, "[bool] if using delay feedback correct", vals(1), vals(1)),
    ORBILINK_INS_KEY(method_align_2ant, i32, "[bool] if using GNSS dual-ant yaw to align", vals(1), vals(0)),
    ORBILINK_INS_KEY(method_align_velyaw, i32, "[bool] if using GNSS velocity yaw to align", vals(1), vals(0)),
    ORBILINK_INS_KEY(method_align_memory, i32, "[bool] if using position memory mode to align", vals(0), vals(0)),
    ORBILINK_INS_KEY(method_align_velyaw_min, f32, "[m/s] minimum velocity to get yaw", vals(3), vals(0.5)),
    ORBILINK_INS_KEY(method_align_velaid, i32, "[bool] if using velocity aid method to align", vals(0), vals(1)),
    ORBILINK_INS_KEY(method_align_magyaw, i32, "[bool] if using mag to align", vals(0), vals(0)),
    ORBILINK_INS_KEY(lever_imu2gnss, f64, "[m] lever arm from imu to gnss(v-frame)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(lever_imu2gnss_std, f32, "[m] STD of lever_imu2gnss", vals(0, 0, 0), vals(0.02, 0.02, 0.02)),
    ORBILINK_INS_KEY(lever_imu2car, f64, "[m] lever arm from car to gnss(v-frame)", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(lever_imu2car_std, f32, "[m] STD of lever_imu2car", vals(0, 0, 0), vals(0.02, 0.02, 0.02)),
    ORBILINK_INS_KEY(lever_gnss2car, f64, "[m] ", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(lever_gnss2car_std, f32, "[m] ", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(install_imu2car, f64, "[deg] install error angle from imu to car", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(install_imu2car_std, f32, "[deg] STD of install_imu2car", vals(0, 0, 0), vals(0.2, 0.5, 0.5)),
    ORBILINK_INS_KEY(install_gnss2car, f64, "[deg] install error angle from gnss to car", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(install_gnss2car_std, f32, "[deg] STD of install_gnss2car", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(install_imu, f64, "[deg] install angle of from imu to input", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(install_imu_std, f32, "[deg] std of install_imu", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(imu_name, text, "[string] imu name", vals(), vals()),
    ORBILINK_INS_KEY(acc_shift, i32, "[int] accelerometer's axis shift coeffiecent(1,2,3,-1,-2,-3)", vals(1, 2, 3), vals(-1, 2, -3)),
    ORBILINK_INS_KEY(gyo_shift, i32, "[int] gyro's axis shift coefficient(1,2,3,-1,-2,-3)", vals(1, 2, 3), vals(-1, 2, -3)),
    ORBILINK_INS_KEY(gyo_bias, f32, "[deg/s] gyro's output bias", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(acc_bias, f32, "[mg] accelerometer's output bias", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(gyo_bias_std, f32, "[deg/s] gyro's output bias std", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(acc_bias_std, f32, "[mg] accelerometer's output bias std", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(gyo_repeat, f32, "[deg/s] gyro's output bias repeatbility", vals(0.5, 0.5, 0.5), vals(0.05, 0.05, 0.05)),
    ORBILINK_INS_KEY(acc_repeat, f32, "[mg] accelerometer's output bias repeatbility", vals(5, 5, 5), vals(5, 5, 5)),
    ORBILINK_INS_KEY(gyo_stability, f32, "[deg/h] gyro's output bias stability", vals(1, 1, 1), vals(3.5, 3.5, 3.5)),
    ORBILINK_INS_KEY(acc_stability, f32, "[ug] accelerometer's stability", vals(10, 10, 10), vals(100, 100, 100)),
    ORBILINK_INS_KEY(gyo_cortime, f32, "[s] gyro's output bias correlate time", vals(100, 100, 100), vals(100, 100, 100)),
    ORBILINK_INS_KEY(acc_cortime, f32, "[s] accelerometer output bias correlate time", vals(100, 100, 100), vals(100, 100, 100)),
    ORBILINK_INS_KEY(prw, f32, "[m/sqrt(s)] position random walk", vals(0, 0, 0), vals(0.01, 0.01, 0.01)),
    ORBILINK_INS_KEY(gyo_arw, f32, "[deg/sqrt(h)] gyro's angular random walk", vals(3, 3, 3), vals(1.5, 1.5, 1.5)),
    ORBILINK_INS_KEY(acc_vrw, f32, "[ug/sqrt(Hz)] accelerometer's velocity random walk", vals(3000, 3000, 3000), vals(200, 200, 200)),
    ORBILINK_INS_KEY(gyo_sf, f32, "[%] gyro output scale factor error", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(gyo_sf_std, f32, "[%] STD of gyo_sf", vals(0.1, 0.1, 0.1), vals(0.1, 0.1, 0.1)),
    ORBILINK_INS_KEY(acc_sf, f32, "[%] accelerometer output scale factor error", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(acc_sf_std, f32, "[%] STD of acc_sf", vals(0.5, 0.5, 0.5), vals(0.3, 0.3, 0.3)),
    ORBILINK_INS_KEY(gyo_gbias, f32, "[]", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(gyo_orthogonal, f32, "[]", vals(0, 0, 0), vals(0, 0, 0)),
    ORBILINK_INS_KEY(acc_orthogonal, f32, "[]", vals(0, 0, 0, 0, 0, 0), vals(0, 0, 0, 0, 0, 0)),
    ORBILINK_INS_KEY(est_odo_sf, i32, "[bool] if estimate odometer's scale factor(0:no, 1:yes)", vals(0), vals(0)),
    ORBILINK_INS_KEY(odo_std, f32, "[m/s/s] STD of odo output", vals(0.3, 0, 0, 0), vals(0, 0, 0, 0)),
    ORBILINK_INS_KEY(odo_sf, f32, "[%] odometer's output scale factor error", vals(0, 0, 0, 0), vals(0, 0, 0, 0)),
    ORBILINK_INS_KEY(odo_sf_std, f32, "[%] STD of odo_sf", vals(1000, 0, 0, 0), vals(0, 0, 0, 0)),
};

#undef ORBILINK_KEY
#undef ORBILINK_INS_KEY

// The counts, 139 entries in all, make an entry dropped or added by accident stop the build.
// Change a number together with its table. The order and contents of the entries are not checked
// here.
static_assert(std::size(kGeneralKeys) == 21 && std::size(kGnssKeys) == 38 && std::size(kInsKeys) == 80);

// The ini loader stores names lower-cased, so section and key names have to be lower-case here to
// match. A dictionary holds a field as section:key, such as nvxlib:gimode.
constexpr Section kGeneral = {"nvxlib", kGeneralKeys};
constexpr Section kGnss = {"nvxlib_gnss", kGnssKeys};
// Both value sets of this table give cfg_type 1, which its help text lists as user-NED. The
// numbers are in the units of the help brackets, such as deg/h for gyo_stability, and put_values()
// stores them unconverted.
constexpr Section kIns = {"nvxlib_ins", kInsKeys};

}  // namespace

// The tables and sections are private to this source, so other code reaches them through these
// three functions. The references are to constants that last for the whole run, so they may be
// kept and read from several threads.
const Section &general_section() { return kGeneral; }
const Section &gnss_section() { return kGnss; }
const Section &ins_section() { return kIns; }

// Entry called name in section s, or null. The comparison is exact and takes the bare field name:
// imu_freq is found in ins_section(), nvxlib_ins:imu_freq is not. The choice of section matters,
// because dir_output is in both the general and the INS table and belongs to a different struct in
// each. name must not be null, since strcmp reads it.
const Key *find_key(const Section &s, const char *name) {
  // The first match in table order wins. Taking k by reference keeps the result pointing into the
  // table; the address of a copy would be invalid after the return.
  for (const Key &k : s.keys)
    if (strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

// Writes the numbers of v into the field that k describes, from its first element on. record is
// the start of the struct that k's offset was taken from; being untyped, it cannot be checked
// here. For acc_shift the host set -1, 2, -3 becomes three int32_t in a row. Neither units nor
// permitted ranges are looked at.
void put_values(void *record, const Key &k, const Values &v) {
  void *f = field_of(record, k);
  // The smaller count wins. Extra values are dropped, so the next field is not touched: 5 values
  // for a field of 3 write 3. With too few, the remaining elements keep what they held: 1 value
  // for a field of 4 changes the first alone. A zero has to be listed to be written, as in odo_std
  // with 0.3, 0, 0, 0.
  const int n = v.n < k.count ? v.n : k.count;
  for (int i = 0; i < n; ++i) {
    switch (k.type) {
      case Type::i32: static_cast<int32_t *>(f)[i] = ini::to_i32(v.v[i]); break;
      // Does not clamp at 16 bits but keeps the low half: 32768 would be stored as -32768.
      case Type::i16: static_cast<int16_t *>(f)[i] = ini::to_i16(v.v[i]); break;
      case Type::f64: static_cast<double *>(f)[i] = v.v[i]; break;
      case Type::f32: static_cast<float *>(f)[i] = static_cast<float>(v.v[i]); break;
      // Text is not given as numbers, so the field keeps its bytes. dir_output and imu_name have
      // vals() for both sets in kInsKeys.
      case Type::text: break;
    }
  }
}

}  // namespace orbilink::cfgkeys
