/*
 * Sets up named pipes by path and opens them in a separate step that checks the opened descriptor
 * itself.
 */
#include "server/jni/host_fifo.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbilink::jni {

namespace {

bool private_fifo(const struct stat &st) {
  // Mode 0600 & 077 gives 0 and passes; 0640 leaves 040 and fails.
  return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

int make_private_fifo(const char *path) {
  if (!path || !path[0]) return -1;
  if (mkfifo(path, 0600) == 0) return 0;
  if (errno != EEXIST) return -1;
  struct stat st;
  // lstat does not follow a symbolic link, so even a link to a pipe is refused.
  if (lstat(path, &st) != 0) return -1;
  return private_fifo(st) ? 0 : -1;
}

int open_fifo(const char *path, int flags) {
  if (!path || !path[0]) return -1;
  // With O_NONBLOCK a write-only open fails at once (ENXIO) while no reader exists, giving -1.
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace orbilink::jni
