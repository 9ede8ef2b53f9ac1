// Generic extended Kalman filter whose states are named by logical ids and are added and removed
// while the filter runs. Only the present states are stored, packed in increasing order of id
// (the position of a present id is the number of present ids below it); `ind` maps an id to its
// position (-1 when absent) and `indb` a position back to its id. Every operation takes logical
// ids, never positions. All memory comes from the INS allocator table; messages go to logger
// channel 0.
//
// Matrices are column-major: P(i, j) at i + j nx, H(row, pos) at row + pos nz, R(i, j) at
// i + j nz, F(i, j) at i + j nF.
//
// Results: 0 for success, -1 for a refused call (logged where stated), -2 for an absent id.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Capacity of the process-noise list.
#define INS_EKF_MAXNQ 64
// Length of the update tag, terminating zero included.
#define INS_EKF_TAG_SIZE 8

typedef struct ins_ekf {
  double *x;      // maxnx state values, the first nx in use
  double *P;      // maxnx x maxnx, used as nx x nx; exactly symmetric
  double *F;      // nF x nF transition block over the ids below nFind; absent until needed
  int32_t nQ;     // process-noise entries in use
  int32_t maxnQ;  // INS_EKF_MAXNQ
  int16_t *Qind;  // flat index pos(a) + pos(b) nx of each process-noise entry
  double *Qval;   // value of each entry
  double chi;     // threshold of the chi-square callback
  double *R;      // maxnz x maxnz, used as nz x nz
  double *H;      // maxnz x maxnx, used as nz x nx
  double *z;      // maxnz measurement (after an update: innovation) values
  int16_t *ind;   // maxind: position of each id, -1 when absent
  int16_t *indb;  // maxnx: id of the state at each position
  uint8_t *fb_scale;  // maxind: feedback scale of each id in whole percent
  int32_t nx;
  int32_t nz;
  int32_t nF;     // present states with id below nFind (dimension of F)
  int32_t maxind;
  int32_t nFind;  // id bound of the transition block
  int32_t maxnx;
  int32_t maxnz;
  char z_tag[INS_EKF_TAG_SIZE];  // tag of the current update, used in warnings
  // Work areas of the updates, owned by the record.
  double *HPHt;   // maxnz x maxnz
  double *S;      // maxnz x maxnz, innovation covariance
  double *PHt;    // maxnx x maxnz
  double *K;      // maxnx x maxnz, gain
  double *HP;     // maxnz x maxnx
  double *FP;     // nF x nF
  double *Pcol;   // nF x maxnx, the saved first nF columns of P
  int32_t nF_room;  // block size that F, FP and Pcol were made for
  // Work of the inversion of S and of x := F x, so that a time update and the common
  // measurement update take no memory per call.
  int32_t *inv_index;  // maxnz
  double *inv_lu;      // maxnz x maxnz
  double *inv_scale;   // maxnz
  double *Swork;       // maxnz x maxnz, the chi-square test's copy of S
  double *xwork;       // maxnx
} ins_ekf;

// ---- life cycle ----------------------------------------------------------------------------

// Allocates and fills a record (ids 0 .. maxind - 1, at most maxnx states and maxnz
// measurements, both at most 32767); null (logged) when the record itself cannot be had. A
// record whose arrays could not all be allocated is still returned; the operations that need a
// missing array then refuse with -1.
ORBILINK_API ins_ekf *ins_ekf_create(int32_t maxind, int32_t maxnx, int32_t maxnz);
// Fills an empty record; a failed array is logged and left absent. 0, or -1 for a null record or
// a capacity outside 0 .. 32767.
ORBILINK_API int ins_ekf_malloc(ins_ekf *ekf, int32_t maxind, int32_t maxnx, int32_t maxnz);
// Frees every array and zeroes the counts; the record can be filled again by ins_ekf_malloc.
ORBILINK_API void ins_ekf_free(ins_ekf *ekf);
// ins_ekf_free and then the record itself; nothing for null. Returns 0.
ORBILINK_API int ins_ekf_release(ins_ekf *ekf);

// ---- states --------------------------------------------------------------------------------

// Adds the state id with value and variance and zero correlations at the position that keeps the
// ids in order; a present id is re-initialised in place. -1 (logged) for an id outside the range
// or a full filter.
ORBILINK_API int ins_ekf_addx(ins_ekf *ekf, int id, double value, double variance);
// Re-initialises a present state as ins_ekf_addx; -2 when absent.
ORBILINK_API int ins_ekf_setxP(ins_ekf *ekf, int id, double value, double variance);
// Adds the listed ids with value 0 and variance 0 in one re-layout. The list is filtered in place
// (ids outside the range, present or repeated are removed, order kept); returns the number added,
// or -1 (logged, nothing added) when they do not fit.
ORBILINK_API int ins_ekf_addnx(ins_ekf *ekf, int32_t *ids, int n);
// Removes one state; -2 when absent.
ORBILINK_API int ins_ekf_delx(ins_ekf *ekf, int id);
// Removes the listed ids in one re-layout; the list is filtered in place (absent, out-of-range
// and repeated ids removed); returns the number removed.
ORBILINK_API int ins_ekf_delnx(ins_ekf *ekf, int32_t *ids, int n);
// Declares the present states: ids[j] at position j. x and P are the caller's to fill. -1
// (logged, nothing changed) for a null list with n != 0, n outside 0 .. maxnx, or an id out of
// range or repeated. A null list with n = 0 empties the filter.
ORBILINK_API int ins_ekf_setnx(ins_ekf *ekf, const int32_t *ids, int n);
// Rebuilds ind from indb, and indb from ind. Return 0.
ORBILINK_API int ins_ekf_update_ind(ins_ekf *ekf);
ORBILINK_API int ins_ekf_update_indb(ins_ekf *ekf);
// Replaces x, P (nx x nx) and the id map (maxind entries, which becomes the record's id range).
// -1 (logged, nothing changed) when maxind or nx exceed the record's capacities or the map does
// not give each of the positions 0 .. nx - 1 to exactly one id.
ORBILINK_API int ins_ekf_importxP(ins_ekf *ekf, const double *x, const double *P, int32_t nx, const int16_t *ind,
                                  int32_t maxind);
// Copies x, P, the id map, nx and maxind into the outputs that are not null. Returns 0.
ORBILINK_API int ins_ekf_exportxP(const ins_ekf *ekf, double *x, double *P, int32_t *nx, int16_t *ind,
                                  int32_t *maxind);

// ---- element accessors ---------------------------------------------------------------------

// Value of a present id; -1 when absent.
ORBILINK_API int ins_ekf_setx(ins_ekf *ekf, int id, double value);
ORBILINK_API int ins_ekf_getx(const ins_ekf *ekf, int id, double *value);
// One covariance element P(pos(a), pos(b)); -1 when either id is absent.
ORBILINK_API int ins_ekf_setP(ins_ekf *ekf, int a, int b, double value);
ORBILINK_API int ins_ekf_getP(const ins_ekf *ekf, int a, int b, double *value);
ORBILINK_API int ins_ekf_setP_zero(ins_ekf *ekf);
// R(i, j) of the current update; -2 (logged) outside 0 .. nz - 1.
ORBILINK_API int ins_ekf_setR(ins_ekf *ekf, int i, int j, double value);
ORBILINK_API int ins_ekf_getR(const ins_ekf *ekf, int i, int j, double *value);
ORBILINK_API int ins_ekf_setR_zero(ins_ekf *ekf);
// H(row, pos(id)); -2 for an absent id, -2 (logged) for a row outside 0 .. nz - 1.
ORBILINK_API int ins_ekf_setH(ins_ekf *ekf, int row, int id, double value);
ORBILINK_API int ins_ekf_getH(const ins_ekf *ekf, int row, int id, double *value);
ORBILINK_API int ins_ekf_setH_zero(ins_ekf *ekf);
// z[row]; -2 (logged) outside 0 .. maxnz - 1.
ORBILINK_API int ins_ekf_setz(ins_ekf *ekf, int row, double value);
ORBILINK_API int ins_ekf_getz(const ins_ekf *ekf, int row, double *value);
// The chi-square threshold; the record holds one, selected by index 0 (-1, logged, otherwise).
ORBILINK_API int ins_ekf_setchi(ins_ekf *ekf, int index, double value);
// Tag of the current update (at most 7 characters; null empties it); -1 (logged, tag kept) for
// a longer text.
ORBILINK_API int ins_ekf_setz_tag(ins_ekf *ekf, const char *tag);
// Feedback scale in 0 .. 1 of one id or of the ids first .. last; stored in whole percent,
// truncated. -1 (logged) for an id or a scale out of range.
ORBILINK_API int ins_ekf_setfb_scale(ins_ekf *ekf, int id, double scale);
ORBILINK_API int ins_ekf_setfb_scale_range(ins_ekf *ekf, int first, int last, double scale);
ORBILINK_API int ins_ekf_getfb_scale(const ins_ekf *ekf, int id, double *scale);
ORBILINK_API int ins_ekf_getnx(const ins_ekf *ekf);
// Measurement count of the next update; -1 (logged) outside 0 .. maxnz.
ORBILINK_API int ins_ekf_setnz(ins_ekf *ekf, int n);
ORBILINK_API int ins_ekf_getnz(const ins_ekf *ekf);

ORBILINK_C_END
