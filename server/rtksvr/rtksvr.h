// The RTK server: joins the host's four named pipes (rover, base and IMU in, results out), the
// codec objects and the engine (orbit processor, RTK controller, INS processor). RunRTK builds it
// and blocks on the caller's thread while four workers (IMU, GNSS, timer, orbit) run; EndRTK
// stops and releases it. There is one server per process. Results leave as kyvo message-3042
// frames of a ResultRecord.
#pragma once

#include <stdint.h>

#include "codec/binary/result_record.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// The host's variable settings (native form of the host class; roverFormat is kept apart).
typedef struct GNSSVarSettings {
  double ElevationMask;  // degrees; used only when > 0
  double SampleGap;      // result thinning interval, s; 0 = every epoch
  float HorizontalSTD;   // m; used only when > 0 and <= 0.15
  float VerticalSTD;     // m; used only when > 0 and <= 0.3
  uint8_t FixAccMode;    // used only when 0 or 1
  uint8_t BroadFlag;     // passed on as it is
  uint8_t gtiFlag;       // used only when 0 or 1
  uint8_t pad_[5];
} GNSSVarSettings;

// Server results (negative: refused before any thread started). A pipe that cannot be opened,
// or is refused (not a FIFO of this user closed to group and others, or a symbolic link), gives
// the code InitRTK gives when it cannot make that pipe, with a log line naming it.
enum {
  RTKSVR_ERR_PATH = -1,         // a pipe path is empty
  RTKSVR_ERR_MEMORY = -1,       // the server or an engine object could not be allocated
  RTKSVR_ERR_RUNNING = -3,      // a server already exists
  RTKSVR_ERR_ROVER_PIPE = -4,   // the rover pipe cannot be opened or is refused
  RTKSVR_ERR_BASE_PIPE = -5,    // the base pipe
  RTKSVR_ERR_RESULT_PIPE = -6,  // the result pipe
  RTKSVR_ERR_IMU_PIPE = -7,     // the IMU pipe
  RTKSVR_ERR_START = -8,        // an input buffer or worker thread could not be made
};

enum { RTKSVR_PATH_LEN = 4096 };

// Stores each non-null path (at most 4095 characters). A longer one is refused: it is logged and
// the stored path is emptied, so that RunRTK then fails with RTKSVR_ERR_PATH.
ORBILINK_API void nvxlib_setfifo(const char *rover, const char *base, const char *imu,
                                 const char *result);
// Stores the low byte: 1 = rover RTCM 3 from the in-process rings, else kyvo from the rover pipe.
ORBILINK_API void nvxlib_setRoverFormat(int value);
// Copies the seven settings in (as one unit, under a lock); a null argument does nothing.
ORBILINK_API void nvxlib_SetGNSSVarSettings(const GNSSVarSettings *settings);
ORBILINK_API void nvxlib_GetGNSSVarSettings(GNSSVarSettings *settings);
ORBILINK_API int nvxlib_GetRTKKernelVersion(void);
// The two source revisions joined by an underscore: 15 characters and a NUL, in a static buffer.
ORBILINK_API const char *nvxlib_GetRTKKernelVersionStr(void);

// Builds and runs the server; blocks until a worker stops or EndRTK clears the run flags.
// 0 once the server has run and stopped; -1 for an empty pipe path or a failed allocation,
// RTKSVR_ERR_RUNNING while another server exists, RTKSVR_ERR_*_PIPE when a pipe cannot be
// opened or is refused, RTKSVR_ERR_START when a buffer or worker could not be made. After a
// negative result nothing stays allocated and EndRTK returns -1.
ORBILINK_API int nvxlib_RunRTKSVR(void);
// Stops the workers, waits until RunRTK has left, then releases everything; 0, or -1 when no
// server exists.
ORBILINK_API int nvxlib_EndRTKSVR(void);
// Sends an all-zero record (status 0) on the result stream when a server runs.
ORBILINK_API void nvxlib_SendNullSol(void);
// Decodes result frames (a frame split between calls is completed) into `out` (room for five
// records); the count copied 0..5, or -1 when no server exists.
ORBILINK_API int nvxlib_decodekyvosol(const uint8_t *bytes, int length, ResultRecord *out);

// Last record sent while the rover format is 1, for an in-process consumer; the flag is 1 while
// the record is being copied and 0 otherwise.
ORBILINK_API ResultRecord glb_quorin_result;
ORBILINK_API volatile int glb_qourin_writing_sol;

// Counters of the running (or last) server, for hosts and tests.
#define RTKSVR_DD_BINS 25
typedef struct rtksvr_counters {
  int64_t epochs;         // rover epochs processed (after the 5 Hz thinning)
  int64_t dropped;        // rover epochs dropped by the thinning
  int64_t frames_sent;    // result frames written whole
  int64_t frames_lost;    // result frames that did not fit into the result pipe
  int64_t imu_lines;      // "$GTIMU" lines handed to the INS line decoder
  int64_t filter_runs;    // timer-thread filter passes
  int64_t fits;           // orbit-thread fits
  int64_t epoch_cpu_ns;   // GNSS-thread CPU time of the processed rover epochs, total and
  int64_t epoch_cpu_max;  //   largest (ns)
  int64_t filter_cpu_ns;  // timer-thread CPU time of the filter passes, total and largest (ns)
  int64_t filter_cpu_max;
  int32_t states_max[3];  // most states held by float filter 0, float filter 1 and the TDF
                          //   filter after a rover epoch or a filter pass
  int32_t states_cap[3];  // their capacities (state slots) at that time
  int32_t tdf_states_refused;  // states the TDF filter could not add at its capacity
  // Float filter 0's epochs by the satellites of each system in their double-difference set:
  // dd_sats[g][n] counts the epochs with n satellites of group g (GPS, BeiDou, GLONASS,
  // Galileo; the last bin holds RTKSVR_DD_BINS - 1 or more).
  int32_t dd_sats[4][RTKSVR_DD_BINS];
} rtksvr_counters;
ORBILINK_API void nvxlib_rtksvr_getcounters(rtksvr_counters *out);

ORBILINK_C_END
