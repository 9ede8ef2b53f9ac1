// Named-pipe devices: a non-blocking reader and a writer that creates its pipe (owner only). An
// existing path is used only when it is a FIFO that no group member or other user may open: a
// regular file is never read as data or overwritten, and no other local process can inject
// input or read results.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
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

void report_open(const PipeDevice *p) {
  char line[kPathPart + 64];
  if (p->fd >= 0)
    snprintf(line, sizeof(line), "Pipe success!  %d %s\r\n", p->fd, p->path);
  else
    snprintf(line, sizeof(line), "Pipe fail! %s\r\n", p->path);
  nvxlib_log_print_stdout(line);
}

// Keeps the descriptor only when it names a FIFO closed to group and others (checked on the
// open descriptor, so the path cannot be swapped between check and use).
int keep_private_fifo(int fd) {
  if (fd < 0) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PipeDevice *pipe_open(const char *path, int writing) {
  auto *p = static_cast<PipeDevice *>(alloc_zeroed(sizeof(PipeDevice)));
  if (!p) return nullptr;
  snprintf(p->path, sizeof(p->path), "%s", path ? path : "");
  if (writing) {
    struct stat st;
    if (stat(p->path, &st) != 0) mkfifo(p->path, kPipeMode);
    p->fd = keep_private_fifo(open(p->path, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  } else {
    p->fd = keep_private_fifo(open(p->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  }
  report_open(p);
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
