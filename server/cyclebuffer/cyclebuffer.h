// Lock-free byte ring for one writer thread and one reader thread. One byte always stays free,
// so a ring of `size` bytes holds at most size - 1. A ring is valid while end - start == size;
// every operation on an invalid ring does nothing and returns 0 (-1 where a byte is returned).
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct CycleBuffer {
  uint8_t *start;  // storage of `size` bytes; null once freed
  uint8_t *read;   // next byte to read (moved by the reader only)
  uint8_t *write;  // next byte to write (moved by the writer only)
  uint8_t *end;    // start + size
  int size;
  int users;       // operations inside the ring now; its storage is freed only at 0
} CycleBuffer;

// A new empty ring, or null for a size below 2 or when memory runs out.
ORBILINK_API CycleBuffer *CreateCycleBuffer(int size);
ORBILINK_API void FlushCycleBuffer(CycleBuffer *buffer);
// Frees the storage and the record. The storage goes only once no operation is inside the ring;
// the record itself must no longer be reachable by any writer or reader.
ORBILINK_API void FreeCycleBuffer(CycleBuffer *buffer);
ORBILINK_API int GetCycleBufferLen(CycleBuffer *buffer);
// Next byte 0..255 (advancing), -1 when empty.
ORBILINK_API int GetCycleBufferNextChar(CycleBuffer *buffer);
// Bytes readable without wrapping.
ORBILINK_API int GetCycleBufferBlockMax(CycleBuffer *buffer);
ORBILINK_API int ReadCycleBuffer(CycleBuffer *buffer, uint8_t *destination, int length);
// Byte at read + position (wrapping) without advancing; -1 when empty or position outside
// 0..size-1.
ORBILINK_API int GetCycleBufferCharAt(CycleBuffer *buffer, int position);
// Writes every byte, waiting (short sleeps) while the ring is full; returns the count written.
ORBILINK_API int WriteCycleBuffer(CycleBuffer *buffer, const uint8_t *source, int length);
// Bytes writable without wrapping.
ORBILINK_API int GetCycleBufferRoom(CycleBuffer *buffer);

// Rover and base RTCM 3 rings of the in-process producer (rover format 1); null when not made.
ORBILINK_API CycleBuffer *glb_quorin_cycleBuffer_rove;
ORBILINK_API CycleBuffer *glb_quorin_cycleBuffer_base;

ORBILINK_C_END
