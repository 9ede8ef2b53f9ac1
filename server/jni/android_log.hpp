// The host log of the JNI layer. On the device these lines go to the platform's log; here they
// go to standard error as "<priority letter>/<tag>: <text>", one line per call, written whole.
#pragma once

namespace orbilink::jni {

enum LogPriority { kLogInfo = 4 };

// Formats one line (printf rules) under the tag at the priority; never fails the caller.
void log_print(int priority, const char *tag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace orbilink::jni
