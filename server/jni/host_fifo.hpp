// The host's named pipes: made private to the user, and an existing path taken only when it is
// such a pipe, so no other user can read the receiver data or feed the engine.
#pragma once

namespace orbilink::jni {

// Creates a FIFO with mode 0600 at path, or accepts an existing FIFO owned by this user without
// group or other access. 0 on success, -1 otherwise (anything else at the path stays unchanged).
int make_private_fifo(const char *path);

// Opens path (flags of open(2), O_NONBLOCK added) and keeps the descriptor only when it is a
// FIFO; -1 otherwise.
int open_fifo(const char *path, int flags);

}  // namespace orbilink::jni
