// Placeholder of the RTK server until it lands: the names the JNI layer calls, reporting "no
// server" (RunRTK refused, EndRTK -1, no result decoder). Paths and settings are stored so that
// InitRTK and GetVarRTK behave. Removed when the server is merged.
#include <string.h>

#include <mutex>

#include "server/rtksvr/rtksvr.h"

namespace {
std::mutex g_lock;
GNSSVarSettings g_settings{0.0, 0.0, 0.03f, 0.05f, 0, 0, 0, {}};
char g_paths[4][RTKSVR_PATH_LEN];
int g_rover_format;
}  // namespace

void nvxlib_setfifo(const char *rover, const char *base, const char *imu, const char *result) {
  std::lock_guard<std::mutex> hold(g_lock);
  const char *given[4] = {rover, base, imu, result};
  for (int i = 0; i < 4; ++i) {
    if (given[i] && strlen(given[i]) < RTKSVR_PATH_LEN) strcpy(g_paths[i], given[i]);
  }
}
void nvxlib_setRoverFormat(int value) { g_rover_format = value & 0xFF; }
void nvxlib_SetGNSSVarSettings(const GNSSVarSettings *s) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (s) g_settings = *s;
}
void nvxlib_GetGNSSVarSettings(GNSSVarSettings *s) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (s) *s = g_settings;
}
int nvxlib_GetRTKKernelVersion(void) { return 565; }
const char *nvxlib_GetRTKKernelVersionStr(void) { return "pending_pending"; }
int nvxlib_RunRTKSVR(void) { return RTKSVR_ERR_START; }
int nvxlib_EndRTKSVR(void) { return -1; }
void nvxlib_SendNullSol(void) {}
int nvxlib_decodekyvosol(const uint8_t *, int, ResultRecord *) { return -1; }
ResultRecord glb_quorin_result;
volatile int glb_qourin_writing_sol;
void nvxlib_rtksvr_getcounters(rtksvr_counters *out) {
  if (out) *out = rtksvr_counters{};
}
