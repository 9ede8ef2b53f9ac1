// Internals shared by the RINEX writers and readers: the system index table, the reader's
// working record inside the RINEX state, and small text helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/common/satellite.h"
#include "codec/object/message_records.h"
#include "codec/rinex/rinex.h"

namespace mqcodec::rinex {

// System index order of the option and header lists: GPS, GLONASS, Galileo, QZSS, BeiDou, SBAS.
constexpr int kSysBits[MQCODEC_RNX_NSYS] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL,
                                            MQCODEC_SYS_QZS, MQCODEC_SYS_CMP, MQCODEC_SYS_SBS};
constexpr char kSysLetters[] = "GREJCS";

// Index of a system bit in the lists above, -1 for none.
inline int sys_index(int sys) {
  for (int i = 0; i < MQCODEC_RNX_NSYS; ++i)
    if (kSysBits[i] == sys) return i;
  return -1;
}

// Compact type table of one system, as the body reader walks it for every satellite.
struct SigTab {
  uint8_t n;
  int8_t slot[MQCODEC_RNX_MAXTYPE];
  uint8_t code[MQCODEC_RNX_MAXTYPE];
  int8_t kind[MQCODEC_RNX_MAXTYPE];
  uint8_t freq[MQCODEC_RNX_MAXTYPE];
  uint8_t pri[MQCODEC_RNX_MAXTYPE];
};

// The one type list of a RINEX 2 file: the types of every system of the mask with types, in
// list order (GPS first), each type once. Returns the count.
int v2_type_list(const mqcodec_rnxopt *opt, char (*types)[4]);

// Reader state kept in the RINEX state's working area between calls.
struct ReaderWork {
  int32_t version;       // x 100
  int32_t sys;           // system bits of the version line, 0 mixed
  int32_t tsys;          // time system code
  int32_t leaps;         // leap seconds of a navigation header
  char type;             // file type character
  char pad[7];
  mqcodec_time last;     // time of the last epoch read
  char obstype[MQCODEC_RNX_NSYS][MQCODEC_RNX_MAXTYPE][4];
  char program[21];      // header texts the header records point to
  char runby[21];
  uint8_t tables_ready;  // the type tables below follow the code lists above
  SigTab tables[5];      // GPS, GLONASS, Galileo, QZSS, BeiDou
};
static_assert(sizeof(ReaderWork) <= sizeof(static_cast<mqcodec_rinexstruct *>(nullptr)->reader_work),
              "RINEX reader work fits the state's working area");

inline ReaderWork &work(mqcodec_rinexstruct *s) {
  return *reinterpret_cast<ReaderWork *>(s->reader_work);
}

// Block layout of the kind-151 record: result head, header, GLONASS frequency table.
struct ObsInfoBlock {
  mqcodec_rnxobsinfo info;
  mqcodec_rnxobsh head;
  uint8_t glofrq[MQCODEC_GLO_SLOTS];
};
constexpr size_t kObsInfoBytes = 6832;  // the store's kind-151 record
static_assert(sizeof(ObsInfoBlock) <= kObsInfoBytes, "observation header result fits its record");
static_assert(sizeof(mqcodec_rnxnavh) <= 616, "navigation header fits its record");

// Largest frame writer position after which a whole header line (80 + CR LF + NUL) fits.
constexpr int kLineRoom = 20397;
constexpr int kNavNumberRoom = 20460;

}  // namespace mqcodec::rinex
