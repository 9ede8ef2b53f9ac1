// Preset defaults and the nine presets for particular IMUs and carriers. The defaults stand
// beside the keys (keys.cpp); each preset row below changes one field for the presets that name
// a value in it.
#include <string.h>


#include "ins/config/inscfg.h"
#include "ins/config/keys.hpp"
#include "ins/config/presets.hpp"

namespace {

using orbilink::cfgkeys::Values;
using orbilink::cfgkeys::vals;

// An empty Values (n == 0) is not the same as vals(0), which has n == 1 and writes a zero. In the
// method_align_2ant row, presets 4 to 9 force the switch to 0, while presets 1 to 3 leave whatever
// the default gave.
constexpr Values keep = {};

// A field and its value in presets 1 to 9 (keep: the default stays).
struct PresetRow {
  // Must match a name in the INS key table exactly, since the row is tied to its field only by
  // this lookup.
  const char *key;
  // Indexed by preset number minus one. A value may give fewer numbers than the field has
  // elements; the remaining elements then hold their defaults.
  Values preset[9];
};

// Values given in single precision but stored in f64 fields.
constexpr double f(float v) { return static_cast<double>(v); }

// No key occurs twice, so the order of rows does not affect the result. Values are in the units
// and axes of the record before nvxlib_inscfg_convert. The f() wrapper matters in f64 fields:
// f(0.4f) stores about 0.400000006, where a plain 0.4 would store the nearest double. The
// gyo_shift and acc_shift rows carry identical maps; in preset 3, (2, 1, -3) takes output axis 1
// from input 2, axis 2 from input 1 and axis 3 from input 3 with its sign reversed. Preset 1
// changes nothing but carrier.
constexpr PresetRow kPresets[] = {
    {"cfg_type", {keep, keep, keep, keep, keep, keep, keep, vals(2), vals(2)}},
    {"carrier", {vals(1), vals(1), vals(4), vals(1), vals(1), vals(1), vals(4), vals(1), vals(1)}},
    {"b_2ant_available", {keep, keep, vals(1), keep, keep, keep, keep, keep, keep}},
    {"navsol_gnss_freq", {keep, keep, keep, keep, keep, keep, keep, vals(1), vals(5)}},
    {"imu_freq", {keep, keep, vals(100), keep, keep, keep, keep, vals(50), vals(100)}},
    {"est_lever_imu2gnss", {keep, keep, keep, vals(1, 1, 1), vals(1, 1, 1), vals(1, 1, 1), keep, vals(1, 1, 1), vals(1, 1, 1)}},
    {"est_lever_imu2car", {keep, keep, keep, keep, keep, keep, keep, keep, vals(1, 1, 1)}},
    {"est_install_imu2car", {keep, vals(1, 1, 1), keep, vals(1, 1, 1), vals(1, 1, 1), vals(1, 1, 1), keep, vals(1, 1, 1), vals(0, 1, 1)}},
    {"est_gyo_sf", {keep, keep, keep, keep, keep, keep, keep, keep, vals(0, 0, 1)}},
    {"est_odo_sf", {keep, keep, keep, keep, keep, keep, keep, keep, vals(1)}},
    {"method_nhc", {keep, vals(1), keep, keep, vals(1), vals(1), keep, vals(1), vals(1)}},
    {"method_nhc_std", {keep, keep, keep, keep, vals(0.1, 0.3), vals(0.1, 0.2), keep, keep, vals(0.1, 0.2)}},
    {"method_nhc_freq", {keep, keep, keep, keep, keep, keep, keep, vals(20), keep}},
    {"method_nhc_sage", {keep, vals(1), keep, keep, keep, vals(1), keep, vals(1), vals(1)}},
    {"method_nhc_sage_minstd", {keep, vals(0.01, 0.01), keep, keep, keep, keep, keep, keep, vals(0.1, 0.1)}},
    {"method_nhc_sage_maxstd", {keep, vals(0.3, 0.3), keep, keep, keep, keep, keep, keep, vals(0.5, 0.5)}},
    {"method_nhc_sage_limitstd", {keep, vals(0.5, 0.5), keep, keep, keep, keep, keep, keep, vals(3, 3)}},
    {"method_zau", {keep, keep, vals(1), keep, keep, keep, keep, keep, keep}},
    {"method_zau_std", {keep, keep, vals(2), keep, keep, keep, keep, keep, keep}},
    {"method_zau_freq", {keep, keep, vals(5), keep, keep, keep, keep, keep, keep}},
    {"method_zaru", {keep, vals(1), keep, keep, keep, keep, keep, vals(1), vals(1)}},
    {"method_zvu", {keep, vals(1), vals(1), keep, keep, keep, keep, vals(1), vals(1)}},
    {"method_zvu_std", {keep, vals(0.05), vals(0.05), keep, keep, keep, keep, vals(0.05), vals(0.05)}},
    {"method_align_2ant", {keep, keep, keep, vals(0), vals(0), vals(0), vals(0), vals(0), vals(0)}},
    {"method_align_velyaw", {keep, keep, vals(0), keep, keep, keep, keep, keep, keep}},
    {"lever_imu2gnss",
     {keep, vals(f(0.4f), f(-0.1f), f(-1.07f)), vals(-0.2366, 0.1741, -0.1855), vals(0.3, -0.03, -1.05),
      vals(0.34, 0.37, -1.07), vals(0.7, -0.8, -1.07), vals(0.04, -0.08, -0.12), keep, keep}},
    {"lever_imu2gnss_std",
     {keep, keep, vals(0.005, 0.005, 0.005), vals(0.05, 0.05, 0.01), vals(0.05, 0.05, 0.01), vals(0.05, 0.05, 0.01),
      keep, vals(0.2, 0.2, 0.2), vals(1, 1, 1)}},
    {"lever_imu2car", {keep, vals(f(0.28f), -0.25, f(0.2f)), keep, keep, keep, vals(0.28, 0, 0.2), keep, keep, keep}},
    {"lever_gnss2car_std", {keep, keep, keep, keep, keep, keep, keep, keep, vals(1, 1, 1)}},
    {"install_imu2car_std",
     {keep, vals(0.01, 0.5, 0.5), keep, vals(0.2, 0.5, 0.5), vals(0.2, 0.5, 0.5), vals(0.2, 0.5, 0.5), keep,
      vals(0.2, 0.5, 0.5), vals(1, 1, 1)}},
    {"install_gnss2car", {keep, keep, vals(0, 0, -90), keep, keep, keep, keep, keep, keep}},
    {"install_gnss2car_std", {keep, keep, vals(0.5, 0.5, 0.5), keep, keep, keep, keep, keep, keep}},
    {"gyo_shift", {keep, keep, vals(2, 1, -3), keep, keep, vals(1, -2, -3), keep, keep, vals(1, -2, 3)}},
    {"acc_shift", {keep, keep, vals(2, 1, -3), keep, keep, vals(1, -2, -3), keep, keep, vals(1, -2, 3)}},
    {"gyo_repeat",
     {keep, keep, vals(0.05, 0.05, 0.05), keep, vals(1.0 / 600, 1.0 / 600, 1.0 / 600), keep,
      vals(1.0 / 360, 1.0 / 360, 1.0 / 360), keep, keep}},
    {"acc_repeat", {keep, vals(1, 1, 1), keep, vals(1, 1, 1), keep, vals(2, 2, 2), vals(2, 2, 2), vals(1, 1, 1), keep}},
    {"gyo_stability",
     {keep, vals(5, 5, 5), vals(2.5, 2.5, 2.5), vals(3.5, 3.5, 3.5), vals(0.8, 0.8, 0.8), vals(1.25, 1.25, 1.25),
      vals(0.35, 0.35, 0.35), vals(5, 5, 5), vals(5, 5, 5)}},
    {"acc_stability",
     {keep, vals(4.32, 4.32, 4.32), vals(3.6, 3.6, 3.6), vals(100, 100, 100), vals(50, 50, 50), vals(20, 20, 20),
      vals(50, 50, 50), vals(200, 200, 200), vals(5, 5, 5)}},
    {"gyo_cortime",
     {keep, vals(200, 200, 200), keep, vals(200, 200, 200), vals(200, 200, 200), vals(200, 200, 200),
      vals(200, 200, 200), vals(200, 200, 200), vals(200, 200, 200)}},
    {"acc_cortime",
     {keep, vals(200, 200, 200), keep, vals(200, 200, 200), vals(200, 200, 200), vals(200, 200, 200),
      vals(200, 200, 200), vals(200, 200, 200), vals(200, 200, 200)}},
    {"prw", {keep, keep, keep, keep, keep, keep, keep, vals(0.0001, 0.0001, 0.0001), vals(0.01, 0.01, 0.001)}},
    {"gyo_arw",
     {keep, vals(0.12, 0.12, 0.12), keep, vals(0.1, 0.1, 0.1), vals(0.134, 0.134, 0.134), vals(0.15, 0.15, 0.15),
      vals(0.05, 0.05, 0.05), vals(1.2, 1.2, 1.2), vals(0.15, 0.15, 0.15)}},
    {"acc_vrw",
     {keep, vals(26, 26, 26), keep, vals(84.97635, 84.97635, 84.97635), vals(180, 180, 180),
      vals(9.517351, 9.517351, 9.517351), vals(67.98108, 67.98108, 67.98108), vals(86, 86, 86),
      vals(500, 500, 4000)}},
    {"gyo_sf_std", {keep, keep, vals(1, 1, 1), keep, keep, keep, keep, keep, vals(0.1, 0.1, 0.05)}},
    {"acc_sf_std", {keep, keep, vals(1, 1, 1), keep, keep, keep, keep, keep, keep}},
};

// IMU names of presets 1 to 9 (null: empty).
constexpr const char *kPresetImuName[9] = {nullptr, "adis16405", "uav_Fenwa", nullptr, nullptr,
                                           nullptr, nullptr,     nullptr,     "Kelvor_SCHA634"};

void set_name(inscfg *cfg, const char *name) {
  // At most 63 bytes are copied, and strncpy fills the rest with zeros, so nothing of an earlier
  // name stays behind. A name of 63 bytes or more gets no terminator from strncpy within that
  // range, hence the explicit one below.
  strncpy(cfg->imu_name, name, sizeof cfg->imu_name - 1);
  cfg->imu_name[sizeof cfg->imu_name - 1] = '\0';
}

// Fills the record from the given column of the key table.
void fill_from_keys(inscfg *cfg, Values orbilink::cfgkeys::Key::*column) {
  // Clearing comes first because put_values touches only the leading elements a key gives.
  // Elements past those, keys with an empty column, and fields that have no key at all, such as
  // method_align_velyaw2, get their zero from here.
  memset(cfg, 0, sizeof *cfg);
  // The pointer to member selects Key::preset or Key::host, so both complete records come from one
  // loop and a new key needs only its table entry.
  for (const auto &k : orbilink::cfgkeys::ins_section().keys) orbilink::cfgkeys::put_values(cfg, k, k.*column);
}

// acc_aux (ug) and ang_aux (deg) have no keys, so the table walk cannot fill them, and neither the
// parse nor the dumps carry them. Whoever fills a record has to set them apart from the keys,
// after fill_from_keys, whose memset would erase them.
void set_aux(inscfg *cfg, float acc, float ang) {
  for (int i = 0; i < 3; ++i) {
    cfg->acc_aux[i] = acc;
    cfg->ang_aux[i] = ang;
  }
}

}  // namespace

namespace orbilink::cfgpresets {

// Builds a different baseline from nvxlib_inscfg_set_defaults: the host column instead of the
// preset column, and zero for the two triples without keys. The previous content of the record is
// lost.
void host_server_inscfg(inscfg *cfg) {
  if (cfg == nullptr) return;
  fill_from_keys(cfg, &orbilink::cfgkeys::Key::host);
  set_aux(cfg, 0.0f, 0.0f);
}

}  // namespace orbilink::cfgpresets

extern "C" {

// Overwrites the whole record, so it belongs before any parse or manual change that should last.
void nvxlib_inscfg_set_defaults(inscfg *cfg) {
  if (cfg == nullptr) return;
  fill_from_keys(cfg, &orbilink::cfgkeys::Key::preset);
  // 3000 ug is 3 mg, about 0.03 m/s2; the angle figure is 0.1 deg. Every preset keeps both,
  // because no preset row can name these fields.
  set_aux(cfg, 3000.0f, 0.1f);
}

// Works in layers: the defaults first, then the one column of kPresets that belongs to the type,
// then the IMU name. For type 2, method_nhc_sage_maxstd ends as 0.3, 0.3 from its row, while
// imu_freq, marked keep in that column, retains the default.
void nvxlib_inscfg_set_type(inscfg *cfg, int32_t type) {
  if (cfg == nullptr) return;
  nvxlib_inscfg_set_defaults(cfg);
  // A type outside 1 to 9 is not an error: the caller gets the plain defaults. The test also
  // guards the type - 1 index into both preset tables.
  if (type < 1 || type > 9) return;
  for (const PresetRow &row : kPresets) {
    // The key entry supplies the offset and type, so one row format serves integer, float and
    // double fields. A row whose name is not found is passed over without a report, so renaming a
    // key means renaming its row too.
    const orbilink::cfgkeys::Key *k = orbilink::cfgkeys::find_key(orbilink::cfgkeys::ins_section(), row.key);
    if (k != nullptr) orbilink::cfgkeys::put_values(cfg, *k, row.preset[type - 1]);
  }
  // Only presets 2, 3 and 9 have a name; for the others imu_name stays as the defaults left it.
  if (kPresetImuName[type - 1] != nullptr) set_name(cfg, kPresetImuName[type - 1]);
}

}  // extern "C"
