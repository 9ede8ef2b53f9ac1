// Placeholder entry points of the receiver modules that are not built in yet:
// decoders answer "no decoder for the format", writers write nothing. Each module removes its
// own placeholders from this file when it defines them.
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

// Receiver readers.
