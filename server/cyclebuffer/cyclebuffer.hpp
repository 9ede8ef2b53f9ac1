// The server's own rings: records that live as long as the process, so that a producer still
// holding a ring pointer after a stop finds an invalid ring instead of freed memory.
#pragma once

#include "server/cyclebuffer/cyclebuffer.h"

namespace orbilink::server {

// Gives the record fresh storage of `size` bytes (empty ring); false when memory runs out.
bool cyclebuffer_open(CycleBuffer *b, int size);
// Makes the ring invalid, waits until no operation is inside it, then frees the storage. The
// record stays usable: every operation on it returns 0 (-1 where a byte is returned).
void cyclebuffer_close(CycleBuffer *b);

}  // namespace orbilink::server
