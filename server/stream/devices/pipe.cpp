// Named-pipe devices: a non-blocking reader and a writer that creates its pipe (owner only). An
// existing path is used only when it is a FIFO of this process's user that no group member or
// other user may open, reached without following a symbolic link: a regular file is never read
// as data or overwritten, and no other local process can inject input or read results. A pipe
// that cannot be opened or is refused makes no device (the stream's open fails, with the reason
// in its status text).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform/logger.h"
#include "server/stream/devices.hpp"

namespace orbilink::stream_dev {

namespace {

constexpr mode_t kPipeMode = 0600;  // owner only: no other local process may inject or read data

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void report_open(int fd, const char *path) {
  char line[STR_PATH_LEN + 64];
  if (fd >= 0)
    snprintf(line, sizeof(line), "Pipe success!  %d %s\r\n", fd, path);
  else
    snprintf(line, sizeof(line), "Pipe fail! %s\r\n", path);
  // Through the spare channel, as the per-epoch status line: on standard output by default,
  // silenced by a host with nvxlib_log_set_level.
  nvxlib_log_printf(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_INFO, "%s", line);
}

// Keeps the descriptor only when it names a FIFO of this user closed to group and others
// (checked on the open descriptor, so the path cannot be swapped between check and use); the
// reason of a refusal goes into msg.
int keep_private_fifo(int fd, const char *path, char *msg) {
  if (fd < 0) return fd;
  struct stat st;
  const char *why = nullptr;
  if (fstat(fd, &st) != 0) why = "cannot be examined";
  else if (!S_ISFIFO(st.st_mode)) why = "is not a FIFO";
  else if (st.st_uid != geteuid()) why = "belongs to another user";
  else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) why = "is open to group or others";
  if (why == nullptr) return fd;
  set_msg(msg, "pipe refused: %s %s", path, why);
  close(fd);
  return -1;
}

}  // namespace

PipeDevice *pipe_open(const char *path, int writing, char *msg) {
  if (path == nullptr) path = "";
  // A longer path would be cut and name another file: refused.
  if (path[0] == '\0' || strlen(path) >= sizeof(PipeDevice::path)) {
    set_msg(msg, "pipe path empty or longer than %d characters", static_cast<int>(sizeof(PipeDevice::path)) - 1);
    report_open(-1, path);
    return nullptr;
  }
  auto *p = static_cast<PipeDevice *>(alloc_zeroed(sizeof(PipeDevice)));
  if (!p) return nullptr;
  snprintf(p->path, sizeof(p->path), "%s", path);
  if (writing) {
    struct stat st;
    if (lstat(p->path, &st) != 0 && errno == ENOENT) mkfifo(p->path, kPipeMode);
  }
  // O_NOFOLLOW: a symbolic link at the path is refused (ELOOP), not followed.
  const int flags = (writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  const int fd = open(p->path, flags);
  if (fd < 0) set_msg(msg, "pipe open error (%d): %s", errno, p->path);
  p->fd = keep_private_fifo(fd, p->path, msg);
  report_open(p->fd, p->path);
  if (p->fd < 0) {
    release(p);
    return nullptr;
  }
  return p;
}

int pipe_read(PipeDevice *p, uint8_t *buff, int n) {
  if (p->fd < 0 || !readable_now(p->fd)) return 0;
  const ssize_t r = read(p->fd, buff, static_cast<size_t>(n));
  return r > 0 ? static_cast<int>(r) : 0;
}

int pipe_write(PipeDevice *p, const uint8_t *buff, int n) {
  if (p->fd < 0) return 0;
  const ssize_t w = write(p->fd, buff, static_cast<size_t>(n));
  return w > 0 ? static_cast<int>(w) : 0;
}

void pipe_close(PipeDevice *p) {
  if (!p) return;
  if (p->fd >= 0) close(p->fd);
  release(p);
}

}  // namespace orbilink::stream_dev
