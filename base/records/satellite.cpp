#include "base/records/satellite.h"

#include "codec/common/bits.h"
#include "codec/common/satellite.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kPriSystems = 6;  // GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou
constexpr int kPriFreqs = 7;    // frequency indices 1..7
constexpr int kPriLen = 16;     // at most 15 attribute letters and the terminator

// Code priority table, highest priority first; process-wide, changed by setcodepri.
char g_codepris[kPriSystems][kPriFreqs][kPriLen] = {
    {"CPYWMNSL", "PYWCMNDSLX", "IQX", "", "", "", ""},  // GPS
    {"PC", "PC", "IQX", "", "", "", ""},                // GLONASS
    {"CABXZ", "", "IQX", "ABCXZ", "IQX", "IQX", ""},    // Galileo
    {"CSLXZ", "SLX", "IQX", "SLX", "", "", ""},         // QZSS
    {"C", "", "IQX", "", "", "", ""},                   // SBAS
    {"IQX", "IQX", "IQX", "IQX", "IQX", "", ""},        // BeiDou
};

// Row of the priority table and option pattern of one system bit; -1 for anything else.
int pri_row(int sys, const char **pattern) {
  switch (sys) {
    case NVX_SYS_GPS: *pattern = "-GL%2s"; return 0;
    case NVX_SYS_GLO: *pattern = "-RL%2s"; return 1;
    case NVX_SYS_GAL: *pattern = "-EL%2s"; return 2;
    case NVX_SYS_QZS: *pattern = "-JL%2s"; return 3;
    case NVX_SYS_SBS: *pattern = "-SL%2s"; return 4;
    case NVX_SYS_CMP: *pattern = "-CL%2s"; return 5;
    default: return -1;
  }
}

// Reads an optional sign and decimal digits; true when at least one digit was read. Stops at
// the first other character, like the platform's integer scanning, without its overflow risk.
bool read_int(const char *s, int *value) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  if (*s < '0' || *s > '9') return false;
  long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v < 100000000) v = v * 10 + (*s - '0');
  }
  *value = static_cast<int>(neg ? -v : v);
  return true;
}

// System and PRN of every satellite number (entry 0: no satellite), made at compile time.
struct SatTable {
  uint8_t sys[NVX_MAXSAT + 1];
  uint8_t prn[NVX_MAXSAT + 1];
};
constexpr SatTable make_sat_table() {
  SatTable t{};
  for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
    int s = sat, sys = NVX_SYS_GPS, p = sat;
    if (s > NVX_NSATGPS) {
      s -= NVX_NSATGPS;
      sys = NVX_SYS_GLO;
      p = s;
      if (s > NVX_NSATGLO) {
        s -= NVX_NSATGLO;
        sys = NVX_SYS_GAL;
        p = s;
        if (s > NVX_NSATGAL) {
          s -= NVX_NSATGAL;
          sys = s <= NVX_NSATQZS ? NVX_SYS_QZS : NVX_SYS_CMP;
          p = s <= NVX_NSATQZS ? s + NVX_MINPRNQZS - 1 : s - NVX_NSATQZS;
        }
      }
    }
    t.sys[sat] = static_cast<uint8_t>(sys);
    t.prn[sat] = static_cast<uint8_t>(p);
  }
  return t;
}
constexpr SatTable kSatTable = make_sat_table();
static_assert(NVX_MINPRNQZS + NVX_NSATQZS - 1 <= 255, "PRNs of the table are kept in bytes");

}  // namespace

extern "C" int satno(int sys, int prn) {
  if (prn <= 0) return 0;
  switch (sys) {
    case NVX_SYS_GPS:
      return prn <= NVX_MAXPRNGPS ? prn : 0;
    case NVX_SYS_GLO:
      return prn <= NVX_MAXPRNGLO ? NVX_NSATGPS + prn : 0;
    case NVX_SYS_GAL:
      return prn <= NVX_MAXPRNGAL ? NVX_NSATGPS + NVX_NSATGLO + prn : 0;
    case NVX_SYS_QZS:
      if (prn < NVX_MINPRNQZS || prn > NVX_MAXPRNQZS) return 0;
      return NVX_NSATGPS + NVX_NSATGLO + NVX_NSATGAL + prn - NVX_MINPRNQZS + 1;
    case NVX_SYS_CMP:
      return prn <= NVX_MAXPRNCMP ? NVX_NSATGPS + NVX_NSATGLO + NVX_NSATGAL + NVX_NSATQZS + prn : 0;
    default:
      return 0;
  }
}

extern "C" int satsys(int sat, int *prn) {
  // Looked up: the engine asks for the system of a satellite number very often.
  const bool known = sat >= 1 && sat <= NVX_MAXSAT;
  if (prn) *prn = known ? kSatTable.prn[sat] : 0;
  return known ? kSatTable.sys[sat] : NVX_SYS_NONE;
}

extern "C" int satid2no(const char *id) {
  if (!id) return 0;
  int prn = 0;
  if (read_int(id, &prn)) {
    if (prn >= NVX_MINPRNGPS && prn <= NVX_MAXPRNGPS) return satno(NVX_SYS_GPS, prn);
    if (prn >= NVX_MINPRNQZS && prn <= NVX_MAXPRNQZS) return satno(NVX_SYS_QZS, prn);
    return 0;
  }
  if (id[0] == '\0' || !read_int(id + 1, &prn)) return 0;
  int sys = NVX_SYS_NONE;
  switch (id[0]) {
    case 'G': sys = NVX_SYS_GPS; break;
    case 'R': sys = NVX_SYS_GLO; break;
    case 'E': sys = NVX_SYS_GAL; break;
    case 'J': sys = NVX_SYS_QZS; prn += NVX_MINPRNQZS - 1; break;
    case 'C': sys = NVX_SYS_CMP; break;
    case 'S': sys = NVX_SYS_SBS; prn += 100; break;
    default: return 0;
  }
  return satno(sys, prn);
}

extern "C" void satno2id(int sat, char *id) {
  if (!id) return;
  int prn = 0;
  char letter = 0;
  switch (satsys(sat, &prn)) {
    case NVX_SYS_GPS: letter = 'G'; break;
    case NVX_SYS_GLO: letter = 'R'; break;
    case NVX_SYS_GAL: letter = 'E'; break;
    case NVX_SYS_QZS: letter = 'J'; prn -= NVX_MINPRNQZS - 1; break;
    case NVX_SYS_CMP: letter = 'C'; break;
    default: id[0] = '\0'; return;
  }
  // Every identifier is one letter and two digits.
  id[0] = letter;
  id[1] = static_cast<char>('0' + prn / 10);
  id[2] = static_cast<char>('0' + prn % 10);
  id[3] = '\0';
}

extern "C" int isvalidpseu(double pseudorange) {
  return pseudorange >= 150.0 && pseudorange <= 3.55e8 ? 1 : 0;
}

extern "C" int isvalidphase(double phase) { return fabs(phase) > 1e-12 ? 1 : 0; }

extern "C" int isvaliddoppler(double doppler) { return fabs(doppler) > 1e-12 ? 1 : 0; }

extern "C" int isvalidsnr(int snr) { return snr >= 1 && snr <= 100 ? 1 : 0; }

// The engine's code table is the first 48 codes of the codec's (RINEX 3 codes; the codec
// numbers its further codes behind them).
extern "C" uint8_t obs2code(const char *obs, int *freq) {
  int f = 0;
  const int code = obs ? mqcodec_obs2code(obs, &f) : 0;
  const bool known = code >= 1 && code <= NVX_MAXCODE;
  if (freq) *freq = known ? f : 0;
  return known ? static_cast<uint8_t>(code) : 0;
}

extern "C" const char *code2obs(uint8_t code, int *freq) {
  if (freq) *freq = 0;
  if (code < 1 || code > NVX_MAXCODE) return "";
  return mqcodec_code2obs(code, freq);
}

extern "C" void setcodepri(int sys, int freq, const char *pri) {
  if (freq < 1 || freq > kPriFreqs || !pri) return;
  // Table rows follow GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou.
  constexpr int kRowBits[kPriSystems] = {NVX_SYS_GPS, NVX_SYS_GLO, NVX_SYS_GAL,
                                         NVX_SYS_QZS, NVX_SYS_SBS, NVX_SYS_CMP};
  for (int row = 0; row < kPriSystems; ++row) {
    if (!(sys & kRowBits[row])) continue;
    char *dst = g_codepris[row][freq - 1];
    size_t n = strnlen(pri, kPriLen - 1);
    memcpy(dst, pri, n);
    dst[n] = '\0';
  }
}

extern "C" int getcodepri(int sys, uint8_t code, const char *opt) {
  const char *pattern = nullptr;
  int row = pri_row(sys, &pattern);
  if (row < 0) return 0;
  int freq = 0;
  const char *obs = code2obs(code, &freq);
  if (freq == 0) return 0;
  if (opt) {
    for (const char *p = strchr(opt, '-'); p; p = strchr(p + 1, '-')) {
      char str[8] = "";
      if (sscanf(p, pattern, str) < 1 || strlen(str) != 2 || str[0] != obs[0]) continue;
      return str[1] == obs[1] ? 15 : 0;
    }
  }
  const char *letters = g_codepris[row][freq - 1];
  const char *hit = obs[1] ? strchr(letters, obs[1]) : nullptr;
  return hit ? 14 - static_cast<int>(hit - letters) : 0;
}

// Bit fields, CRCs and word parity are the same logic as the codec's: thin forwards.
extern "C" uint32_t getbitu(const uint8_t *buff, int pos, int len) {
  return buff ? mqcodec_getbitu(buff, pos, len) : 0;
}

extern "C" int32_t getbits(const uint8_t *buff, int pos, int len) {
  return buff ? mqcodec_getbits(buff, pos, len) : 0;
}

extern "C" int32_t getsnbits(const uint8_t *buff, int pos, int len) {
  return buff ? mqcodec_getsnbits(buff, pos, len) : 0;
}

extern "C" void setbitu(uint8_t *buff, int pos, int len, uint32_t data) {
  if (buff) mqcodec_setbitu(buff, pos, len, data);
}

extern "C" void setbits(uint8_t *buff, int pos, int len, int32_t data) {
  if (buff) mqcodec_setbits(buff, pos, len, data);
}

extern "C" uint32_t nvxlib_rtk_crc32(const uint8_t *buff, int len) {
  return buff ? mqcodec_crc32(buff, len) : 0;
}

extern "C" uint32_t nvxlib_rtk_crc24q(const uint8_t *buff, int len) {
  return buff ? mqcodec_crc24q(buff, len) : 0;
}

extern "C" uint16_t nvxlib_rtk_crc16(const uint8_t *buff, int len) {
  return buff ? mqcodec_crc16(buff, len) : 0;
}

extern "C" int decode_word(uint32_t word, uint8_t *data) {
  return data ? mqcodec_decode_word(word, data) : 0;
}
