// The native methods of the host class com.velmar.posnav.Quellio: the host's ends of the four
// named pipes. Receiver and IMU bytes go into the input pipes whole (waiting a bounded time while
// a pipe is full), result bytes come back from the result pipe.
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "orbilink_export.h"
#include "server/jni/android_log.hpp"
#include "server/jni/host_fifo.hpp"
#include "server/jni/jni_util.hpp"

// The pipe paths and the host's descriptors, for native consumers in the same process.
ORBILINK_API char roverFifo_glb[256];
ORBILINK_API char baseFifo_glb[256];
ORBILINK_API char imuFifo_glb[256];
ORBILINK_API char resultFifo_glb[256];
ORBILINK_API int fd_roverFifo_glb;
ORBILINK_API int fd_baseFifo_glb;
ORBILINK_API int fd_imuFifo_glb;
ORBILINK_API int fd_resultFifo_glb;

char roverFifo_glb[256];
char baseFifo_glb[256];
char imuFifo_glb[256];
char resultFifo_glb[256];
int fd_roverFifo_glb = -1;
int fd_baseFifo_glb = -1;
int fd_imuFifo_glb = -1;
int fd_resultFifo_glb = -1;

namespace orbilink::jni {
namespace {

constexpr char kTag[] = "log_JNI";
constexpr char kConstantClass[] = "com/velmar/posnav/GNSSConstantSettings";
constexpr size_t kPathMax = 256;      // paths of 256 characters or more are refused
constexpr int kFullWaitMs = 1000;     // longest wait for room in a full input pipe
constexpr int kReadMax = 4096;        // bytes per ReadResult
constexpr jint kInitTooLongOrFailed = 1;

#define JNI_LOG(...) log_print(kLogInfo, kTag, __VA_ARGS__)

// One pipe of the host: its name in the log, its path and descriptor globals.
struct Pipe {
  const char *name;     // "roverFIFO", ...
  const char *fd_name;  // "fd_roverFifo_glb", ...
  const char *kind;     // "rover", ... for the write error text
  char *path;
  int *fd;
  std::mutex lock;      // WriteData of one pipe, and a reopen, one at a time
};

Pipe g_rover{"roverFIFO", "fd_roverFifo_glb", "rover", roverFifo_glb, &fd_roverFifo_glb, {}};
Pipe g_base{"baseFIFO", "fd_baseFifo_glb", "base", baseFifo_glb, &fd_baseFifo_glb, {}};
Pipe g_imu{"imuFIFO", "fd_imuFifo_glb", "imu", imuFifo_glb, &fd_imuFifo_glb, {}};
Pipe g_result{"resultFIFO", "fd_resultFifo_glb", "result", resultFifo_glb, &fd_resultFifo_glb, {}};

// Stores a new descriptor, closing the one it replaces.
void replace_fd(Pipe &p, int fd) {
  if (*p.fd >= 0 && *p.fd != fd) close(*p.fd);
  *p.fd = fd;
}

// Opens the stored path of the pipe into its descriptor and logs the outcome; false on failure.
bool open_pipe(Pipe &p, int flags) {
  std::lock_guard<std::mutex> hold(p.lock);
  int fd = open_fifo(p.path, flags);
  replace_fd(p, fd);
  if (fd < 0) {
    JNI_LOG("fd=%d,can't open fifo_%s=%s", fd, p.name, p.path);
    return false;
  }
  JNI_LOG("Success open fifo_%s=%s,%s=%d", p.name, p.path, p.fd_name, fd);
  return true;
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes all n bytes, waiting at most kFullWaitMs in total while the pipe is full. The count
// written; a negative errno when nothing could be written.
ssize_t write_all(int fd, const uint8_t *bytes, size_t n) {
  size_t done = 0;
  int64_t deadline = now_ms() + kFullWaitMs;
  while (done < n) {
    ssize_t w = write(fd, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return done ? static_cast<ssize_t>(done) : -errno;
    int64_t left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  return done ? static_cast<ssize_t>(done) : -EAGAIN;
}

// Writes to one input pipe; after a failed write the path is opened again for writing (the
// failed bytes are not written again).
jint write_pipe(Pipe &p, const uint8_t *bytes, size_t n) {
  std::lock_guard<std::mutex> hold(p.lock);
  ssize_t stat = *p.fd >= 0 ? write_all(*p.fd, bytes, n) : -EBADF;
  if (stat < 0) {
    JNI_LOG("Quellio WriteData Error:fail to write %s data,stat=%d,%s=%d,wlen=%d", p.kind, static_cast<int>(stat),
            p.fd_name, *p.fd, static_cast<int>(n));
    if (stat != -EAGAIN) {
      replace_fd(p, open_fifo(p.path, O_WRONLY));
      JNI_LOG("Quellio WriteData Error:fail to write %s data,stat=%d,%s=%d,wlen=%d", p.kind,
              static_cast<int>(stat), p.fd_name, *p.fd, static_cast<int>(n));
    }
  }
  return static_cast<jint>(stat);
}

}  // namespace
}  // namespace orbilink::jni

using namespace orbilink::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Quellio_InitQuellio(JNIEnv *env, jobject, jobject constant) {
  if (!constant) {
    JNI_LOG("InitQuellio error:null settings");
    return kInitTooLongOrFailed;
  }
  jclass cls = env->FindClass(kConstantClass);
  if (!cls || raised(env)) return kInitTooLongOrFailed;
  Utf rover, base, result, imu;
  struct Want {
    Utf *text;
    const char *name;
    int progress[3];
  } const want[] = {{&rover, "roverFIFO", {3, 2, 4}},
                    {&base, "baseFIFO", {5, 6, 7}},
                    {&result, "resultFIFO", {8, 9, 10}},
                    {&imu, "imuFIFO", {11, 12, 13}}};
  for (const Want &w : want) {
    jfieldID id = field(env, cls, w.name, "Ljava/lang/String;");
    if (!id) return kInitTooLongOrFailed;
    JNI_LOG("%d", w.progress[0]);
    if (!w.text->read(env, constant, id)) return kInitTooLongOrFailed;
    JNI_LOG("%d", w.progress[1]);
    JNI_LOG("%d", w.progress[2]);
  }
  env->DeleteLocalRef(cls);
  JNI_LOG("roverFIFO:%s,baseFIFO:%s,imuFIFO:%s,resultFIFO:%s", rover.c_str(), base.c_str(), imu.c_str(),
          result.c_str());

  jint stat = 0;
  struct Given {
    Pipe *pipe;
    const Utf *text;
  } const given[] = {{&g_rover, &rover}, {&g_base, &base}, {&g_imu, &imu}, {&g_result, &result}};
  bool stored[4];
  for (size_t i = 0; i < 4; ++i) {
    Pipe &p = *given[i].pipe;
    const char *path = given[i].text->c_str();
    size_t n = strlen(path);
    stored[i] = n < kPathMax;
    if (!stored[i]) {
      // Never opened either: the pipe would be one the globals do not name.
      JNI_LOG("%s is too long:%s,n=%d", p.name, path, static_cast<int>(n));
      stat = kInitTooLongOrFailed;
      continue;
    }
    std::lock_guard<std::mutex> hold(p.lock);
    memcpy(p.path, path, n + 1);
  }
  // The input pipes are held read-write: the host's end exists before the server opens its own,
  // so neither the open nor the first writes fail and no byte is lost.
  for (size_t i = 0; i < 4; ++i) {
    if (stored[i] && !open_pipe(*given[i].pipe, O_RDWR)) stat = kInitTooLongOrFailed;
  }
  return stat;
}

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Quellio_WriteData(JNIEnv *env, jobject, jbyteArray data, jint len,
                                                                jint type) {
  jint jlen = data ? env->GetArrayLength(data) : 0;
  if (len < 1 || jlen < 1) {
    JNI_LOG("Quellio WriteData Error:jlen=%d,len=%d", jlen, len);
    return 0;
  }
  jint wlen = len;
  if (jlen < len) {
    JNI_LOG("Quellio WriteData Error:jlen=%d<len=%d", jlen, len);
    wlen = jlen;
  }
  Pipe *p = type == 0 ? &g_rover : type == 1 ? &g_base : type == 2 ? &g_imu : nullptr;
  jint stat = 0;
  if (p) {
    jbyte *bytes = env->GetByteArrayElements(data, nullptr);
    if (!bytes || raised(env)) return -ENOMEM;
    stat = write_pipe(*p, reinterpret_cast<const uint8_t *>(bytes), static_cast<size_t>(wlen));
    env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  }
  JNI_LOG("Quellio write data, type=%d, wlen=%d, stat=%d", type, wlen, stat);
  return stat;
}

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Quellio_ReadResult(JNIEnv *env, jobject, jbyteArray out) {
  jint cap = out ? env->GetArrayLength(out) : 0;
  if (cap > kReadMax) cap = kReadMax;
  if (cap < 1) return 0;
  uint8_t buf[kReadMax] = {};
  ssize_t n;
  {
    std::lock_guard<std::mutex> hold(g_result.lock);
    n = fd_resultFifo_glb >= 0 ? read(fd_resultFifo_glb, buf, static_cast<size_t>(cap)) : -1;
  }
  if (n > 0) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte *>(buf));
    if (raised(env)) return -1;
  }
  return static_cast<jint>(n);
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Quellio_EndQuellio(JNIEnv *, jobject) {}

}  // extern "C"
