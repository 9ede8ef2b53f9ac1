// The library's one export macro. Everything else is hidden: only names marked
// ORBILINK_API (functions and globals with C linkage) leave libOrbilink.so.
#pragma once

#define ORBILINK_VISIBLE __attribute__((visibility("default")))

#ifdef __cplusplus
#define ORBILINK_API extern "C" ORBILINK_VISIBLE
#define ORBILINK_C_BEGIN extern "C" {
#define ORBILINK_C_END }
#else
#define ORBILINK_API extern ORBILINK_VISIBLE
#define ORBILINK_C_BEGIN
#define ORBILINK_C_END
#endif
