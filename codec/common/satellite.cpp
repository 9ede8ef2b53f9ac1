// Codec satellite numbering, observation codes and code priorities.
#include "codec/common/satellite.h"

#include <cstdio>
#include <cstring>

// Code numbers 1..60 with their frequency index (band digit 1 -> 1, 2 -> 2, 3 and 5 -> 3,
// 6 -> 4, 7 -> 5, 8 -> 6); the codec's fixed numbering of the RINEX 3 observation codes.
const mqcodec_obscode mqcodec_obscode_table[MQCODEC_MAXCODE + 1] = {
    {"", 0},
    {"1C", 1}, {"1P", 1}, {"1W", 1}, {"1Y", 1}, {"1M", 1}, {"1N", 1}, {"1S", 1}, {"1L", 1}, {"1E", 1},
    {"1A", 1}, {"1B", 1}, {"1X", 1}, {"1Z", 1}, {"2C", 2}, {"2D", 2}, {"2S", 2}, {"2L", 2}, {"2X", 2},
    {"2P", 2}, {"2W", 2}, {"2Y", 2}, {"2M", 2}, {"2N", 2}, {"5I", 3}, {"5Q", 3}, {"5X", 3}, {"7I", 5},
    {"7Q", 5}, {"7X", 5}, {"6A", 4}, {"6B", 4}, {"6C", 4}, {"6X", 4}, {"6Z", 4}, {"6S", 4}, {"6L", 4},
    {"8L", 6}, {"8Q", 6}, {"8X", 6}, {"2I", 2}, {"2Q", 2}, {"6I", 4}, {"6Q", 4}, {"3I", 3}, {"3Q", 3},
    {"3X", 3}, {"1I", 1}, {"1Q", 1}, {"5D", 3}, {"5P", 3}, {"5Z", 3}, {"6E", 4}, {"7D", 5}, {"7P", 5},
    {"7Z", 5}, {"1D", 1}, {"8D", 6}, {"8P", 6}, {"6D", 4}, {"6P", 4},
};

// Attribute letters by system row and frequency column, earlier letters preferred.
const char *const mqcodec_codepri_table[6][6] = {
    {"PCYWMNSLX", "PYWCMNDSLX", "IQX", "", "", ""},         // GPS
    {"PC", "PC", "IQX", "ABX", "ABX", ""},                  // GLONASS
    {"CABXZ", "IQX", "IQX", "IQX", "ABCXZ", ""},            // Galileo
    {"CSLXZB", "SLX", "IQXDPZ", "SLXEZ", "", ""},           // QZSS
    {"C", "", "IQX", "", "", ""},                           // SBAS
    {"IQX", "IQXDPZ", "IQXADPZ", "DPXASLZ", "DPX", "DPX"},  // BeiDou
};

namespace {

// One system's block of satellite numbers.
struct SatRange {
  int sys;       // system code
  int prn_min;   // first PRN accepted
  int prn_max;   // last PRN accepted
  int sat_min;   // satellite number of prn_min
};

// The blocks follow each other without gap or overlap, so a satellite number belongs to one row.
// mqcodec_satno and mqcodec_satsys both read this table, which keeps them inverse to each other.
// Widening a PRN range means moving sat_min of the later rows too.
constexpr SatRange kRanges[] = {
    {MQCODEC_SYS_GPS, 1, 32, 1},     {MQCODEC_SYS_GLO, 1, 28, 33},   {MQCODEC_SYS_GAL, 1, 36, 61},
    {MQCODEC_SYS_QZS, 193, 199, 97}, {MQCODEC_SYS_CMP, 1, 64, 104},  {MQCODEC_SYS_SBS, 120, 138, 168},
};

// Code-priority row of a system and the option pattern that names its codes.
struct PriRow {
  int sys;
  int row;
  // Scanned against option text: the literal prefix, then at most two characters, so the receiving
  // buffer needs three bytes.
  const char *pattern;
};

constexpr PriRow kPriRows[] = {
    {MQCODEC_SYS_GPS, 0, "-GL%2s"}, {MQCODEC_SYS_GLO, 1, "-RL%2s"}, {MQCODEC_SYS_GAL, 2, "-EL%2s"},
    {MQCODEC_SYS_QZS, 3, "-JL%2s"}, {MQCODEC_SYS_SBS, 4, "-SL%2s"}, {MQCODEC_SYS_CMP, 5, "-CL%2s"},
};

// Column (1..6) of frequency index 1..6: Galileo E1, -, E5a, E6, E5b, E5a+b and BeiDou
// B1C, B1I, B2a, B3, B2b, B2a+b are ordered as the columns of the priority table.
constexpr int kGalColumn[7] = {0, 1, 2, 2, 5, 3, 4};
constexpr int kBdsColumn[7] = {0, 4, 1, 5, 3, 2, 6};
constexpr int kBdsColumnRnx302[7] = {0, 1, 2, 3, 3, 2, 6};

const PriRow *pri_row(int sys) {
  for (const auto &r : kPriRows)
    if (r.sys == sys) return &r;
  return nullptr;
}

// Shared steps of the two priority functions; column_of maps a frequency index to a column.
template <typename ColumnOf>
int code_priority(int sys, int code, const char *opt, ColumnOf column_of) {
  const PriRow *row = pri_row(sys);
  // The range check comes before mqcodec_code2obs because that function masks to 8 bits and would
  // read 257 as code 1. It also guarantees that obs holds two characters below.
  if (row == nullptr || code < 1 || code > MQCODEC_MAXCODE) return 0;
  int freq = 0;
  const char *obs = mqcodec_code2obs(code, &freq);
  const int col = column_of(freq);
  if (col < 1 || col > 6) return 0;
  if (opt != nullptr) {
    // Tries each dash in the option text, so entries for several systems and bands may share one
    // string.
    for (const char *p = std::strchr(opt, '-'); p != nullptr; p = std::strchr(p + 1, '-')) {
      char str[3] = {};
      if (std::sscanf(p, row->pattern, str) < 1 || str[0] != obs[0]) continue;
      // The first entry for this system and band decides, and the table is not consulted. With
      // "-GL1P", GPS 1P gets 15 and 1C gets 0, while 2W does not match the band digit and falls
      // through to the table.
      return str[1] == obs[1] ? 15 : 0;
    }
  }
  const char *cell = mqcodec_codepri_table[row->row][col - 1];
  const char *hit = std::strchr(cell, obs[1]);
  // The position in the cell sets the rank. In the GPS cell "PCYWMNSLX", P gets 14, C gets 13 and
  // X gets 6. A letter not listed gets 0, and 15 stays reserved for option entries.
  return hit != nullptr ? 14 - static_cast<int>(hit - cell) : 0;
}

// Columns count from 1 so that 0 can mean no column, which code_priority turns into priority 0.
// Systems other than Galileo and BeiDou use the frequency index itself.
int default_column(int sys, int freq) {
  if (freq < 1 || freq > 6) return 0;
  if (sys == MQCODEC_SYS_GAL) return kGalColumn[freq];
  if (sys == MQCODEC_SYS_CMP) return kBdsColumn[freq];
  return freq;
}

}  // namespace

ORBILINK_API int mqcodec_satno(int sys, int prn) {
  if (prn <= 0) return 0;
  // The first row of the system settles the result, so a PRN outside it gives 0. QZSS 193 gives
  // 193 - 193 + 97 = 97.
  for (const auto &r : kRanges)
    if (r.sys == sys) return prn >= r.prn_min && prn <= r.prn_max ? prn - r.prn_min + r.sat_min : 0;
  return 0;
}

ORBILINK_API int mqcodec_satsys(int sat, int *prn) {
  for (const auto &r : kRanges) {
    if (sat >= r.sat_min && sat <= r.sat_min + (r.prn_max - r.prn_min)) {
      if (prn) *prn = sat - r.sat_min + r.prn_min;
      return r.sys;
    }
  }
  if (prn) *prn = 0;
  return MQCODEC_SYS_NONE;
}

ORBILINK_API int mqcodec_sysid(int sys) {
  switch (sys) {
    case MQCODEC_SYS_GPS: return MQCODEC_SYSID_GPS;
    case MQCODEC_SYS_SBS: return MQCODEC_SYSID_SBS;
    case MQCODEC_SYS_GLO: return MQCODEC_SYSID_GLO;
    case MQCODEC_SYS_GAL: return MQCODEC_SYSID_GAL;
    case MQCODEC_SYS_QZS: return MQCODEC_SYSID_QZS;
    case MQCODEC_SYS_CMP: return MQCODEC_SYSID_CMP;
    default: return 0;
  }
}

ORBILINK_API int mqcodec_satid2prn(const char *id) {
  int prn = 0;
  // The empty text is rejected first, since id + 1 would otherwise point past the terminator. The
  // first character is skipped unread and no offset is added, so "J01" gives 1 here, not 193.
  if (id == nullptr || id[0] == '\0' || std::sscanf(id + 1, "%d", &prn) < 1) return 0;
  return prn;
}

ORBILINK_API int mqcodec_satid2no(const char *id) {
  if (id == nullptr) return 0;
  int prn = 0;
  // A plain number is tried first. The three accepted PRN ranges do not overlap, so the number
  // alone tells the system; GLONASS, Galileo and BeiDou need the letter form.
  if (std::sscanf(id, "%d", &prn) == 1) {
    if (prn >= 1 && prn <= 32) return mqcodec_satno(MQCODEC_SYS_GPS, prn);
    if (prn >= 120 && prn <= 138) return mqcodec_satno(MQCODEC_SYS_SBS, prn);
    if (prn >= 193 && prn <= 199) return mqcodec_satno(MQCODEC_SYS_QZS, prn);
    return 0;
  }
  char code = 0;
  if (std::sscanf(id, "%c%d", &code, &prn) < 2) return 0;
  int sys = MQCODEC_SYS_NONE;
  switch (code) {
    case 'G': sys = MQCODEC_SYS_GPS; break;
    case 'R': sys = MQCODEC_SYS_GLO; break;
    case 'E': sys = MQCODEC_SYS_GAL; break;
    case 'C': sys = MQCODEC_SYS_CMP; break;
    // QZSS ids count from 1 while the satellite table uses PRNs from 193: "J01" becomes 193, then
    // satellite 97. SBAS ids likewise gain 100, so "S20" becomes 120, then satellite 168.
    case 'J': sys = MQCODEC_SYS_QZS; prn += 192; break;
    case 'S': sys = MQCODEC_SYS_SBS; prn += 100; break;
    default: return 0;
  }
  // mqcodec_satno checks the range, so an id such as "E40" ends as 0.
  return mqcodec_satno(sys, prn);
}

ORBILINK_API int mqcodec_obs2code(const char *obs, int *freq) {
  if (freq) *freq = 0;
  if (obs == nullptr) return 0;
  // Starts at 1 so that an empty text does not match the empty entry 0.
  for (int i = 1; i <= MQCODEC_MAXCODE; ++i) {
    if (std::strcmp(mqcodec_obscode_table[i].text, obs) != 0) continue;
    if (freq) *freq = mqcodec_obscode_table[i].freq;
    return i;
  }
  return 0;
}

ORBILINK_API const char *mqcodec_code2obs(int code, int *freq) {
  code &= 0xFF;
  if (code < 1 || code > MQCODEC_MAXCODE) code = 0;
  if (freq) *freq = mqcodec_obscode_table[code].freq;
  // The text belongs to the constant table, so it stays valid and must not be freed.
  return mqcodec_obscode_table[code].text;
}

ORBILINK_API int mqcodec_getcodepri(int sys, int code, const char *opt) {
  return code_priority(sys, code, opt, [sys](int freq) { return default_column(sys, freq); });
}

ORBILINK_API int mqcodec_getcodepri_rnx(int ver, int sys, int code, const char *opt) {
  return code_priority(sys, code, opt, [ver, sys](int freq) {
    // This table has entries only for 0..6, so the index is checked here, as default_column does
    // for its own tables.
    if (sys == MQCODEC_SYS_CMP && ver <= 302) return freq >= 1 && freq <= 6 ? kBdsColumnRnx302[freq] : 0;
    return default_column(sys, freq);
  });
}

ORBILINK_API unsigned mqcodec_ceilby8(unsigned n) { return (n + 7u) / 8u * 8u; }

ORBILINK_API int mqcodec_get_oem_type(int subtype) {
  // Sub-type characters of the receiver formats and their codec format ids.
  struct Entry { int first, last, format; };
  // Both ends of a range are included, so 'F' to 'O' all give format 6. Format 0 is a real result
  // (for '^'), which is why an unknown character gives -1.
  static constexpr Entry kTypes[] = {
      {0, 0, 19},     {1, 1, 25},     {'3', '9', 2},  {':', ':', 38}, {'<', '<', 20}, {'F', 'O', 6},
      {'U', 'U', 1},  {'V', 'V', 26}, {'W', 'W', 27}, {'X', 'X', 21}, {'Y', 'Y', 28}, {'[', '[', 29},
      {'\\', '\\', 30}, {']', ']', 4}, {'^', '^', 0},  {'_', '_', 23}, {'`', '`', 22}, {'a', 'a', 31},
      {'b', 'b', 24}, {'e', 'e', 32}, {'f', 'f', 33}, {'i', 'i', 34}, {'j', 'j', 37},
  };
  for (const auto &e : kTypes)
    if (subtype >= e.first && subtype <= e.last) return e.format;
  return -1;
}

namespace mqcodec {

int sys_from_index(int index) {
  // Placed by system index, not by bit value: index 3 is GLONASS, whose code is 4. The order must
  // match mqcodec_sysid.
  static constexpr int kSys[7] = {0, MQCODEC_SYS_GPS, MQCODEC_SYS_SBS, MQCODEC_SYS_GLO,
                                  MQCODEC_SYS_GAL, MQCODEC_SYS_QZS, MQCODEC_SYS_CMP};
  return index >= 1 && index <= 6 ? kSys[index] : 0;
}

}  // namespace mqcodec
