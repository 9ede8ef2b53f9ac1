// The INS engine's record files: six text files in a directory named by the local start time
// under the configured output directory, and the routing of log channel 0 to the platform's
// send-by-port hook and to ins_log.nvxlog. The file handles are process-wide; every writer does
// nothing and returns -1 while its file is closed, so a processor without a directory records
// nothing. The stamp directory is made with mode 0700 and the files with 0600; an existing
// directory of the same stamp is never reused (a numbered one is made beside it).
#pragma once

#include <stdint.h>

#include "ins/config/nvxcfg.h"
#include "ins/kinestate/kinestate.h"
#include "ins/mech/insecef.h"
#include "ins/records/ins_records.h"
#include "ins/records/inssol.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct inskf;

// Opens log channel 0 onto the record writers and, with a directory, the six files; the two
// ints are ignored. Returns 0.
ORBILINK_API int nvxlib_ins_record_open(const char *dir, int unused1, int unused2);
ORBILINK_API int nvxlib_ins_record_close(void);
// The stamp directory of the open files ("" while closed).
ORBILINK_API const char *nvxlib_ins_record_dir(void);
// Channel 0's standard-output writer: a line of at most 1024 characters goes to the send-by-port
// hook on port 3, a longer one is replaced by a fixed error text sent on port 2.
ORBILINK_API void nvxlib_ins_record_cb(const char *text);

ORBILINK_API int nvxlib_ins_record_imud(const ins_imud *imu);
ORBILINK_API int nvxlib_ins_record_odod(const ins_odod *odo);
ORBILINK_API int nvxlib_ins_record_navsol(const navsol *sol);
ORBILINK_API int nvxlib_ins_record_gpsplot(const navsol *sol, const navsol *sol2, const inscfg *cfg);
ORBILINK_API int nvxlib_ins_record_insecef(const insecef *mech, const ins_kinestate *ks);
ORBILINK_API int nvxlib_ins_record_insplot(const struct inskf *kf, int postype, int ins_stat);
ORBILINK_API int nvxlib_ins_record_inscfg(const inscfg *cfg);
ORBILINK_API int nvxlib_ins_record_inssol(const inssol *sol);
ORBILINK_API int nvxlib_ins_record_integsol(const void *unused);
ORBILINK_API int nvxlib_ins_record_inskf(const void *unused);
ORBILINK_API int nvxlib_ins_record_v3(const void *unused);
ORBILINK_API int nvxlib_ins_record_insplotlc(const void *unused);
ORBILINK_API int nvxlib_ins_record_fastprc_insplot(const void *unused);

// The text of an INS status and of a GNSS position type in the INSPVAXA line.
ORBILINK_API const char *nvxlib_ins_stat_text(int ins_stat);
ORBILINK_API const char *nvxlib_ins_postype_text(int postype);

ORBILINK_C_END
