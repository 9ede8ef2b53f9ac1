// File device: write-only data files with optional time-tag files, path options "::T" (time
// tags), "::+offset", "::xspeed" and "::S=swap hours".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/common/time.h"
#include "server/stream/devices.hpp"

namespace orbilink::stream_dev {

namespace {

constexpr mode_t kDirMode = 0700;  // owner only
constexpr int kTagHeader = 64;
constexpr int kTagRecord = 12;  // tick offset and data file position of one write
constexpr const char *kTagText = "TIMETAG ZEMBRA %s";
constexpr const char *kTagVersion = "2.0";
constexpr int64_t kLatestTagTime = int64_t{1} << 40;  // latest open time a tag file may hold (s)

void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Splits the path into the file name and its options.
void parse_options(const char *path, FileDevice *f) {
  snprintf(f->path, sizeof(f->path), "%s", path);
  char *p = strstr(f->path, "::");
  if (p) *p = '\0';
  for (const char *o = strstr(path, "::"); o; o = strstr(o + 2, "::")) {
    const char *v = o + 2;
    if (*v == 'T') f->timetag = 1;
    else if (*v == '+') sscanf(v + 1, "%lf", &f->start);
    else if (*v == 'x') sscanf(v + 1, "%lf", &f->speed);
    else if (v[0] == 'S' && v[1] == '=') sscanf(v + 2, "%lf", &f->swapintv);
  }
  if (f->start <= 0.0) f->start = 0.0;
  if (f->swapintv <= 0.0) f->swapintv = 0.0;
}

// Creates the last directory level of the path (its parent must exist).
void create_dir(const char *path) {
  char dir[STR_PATH_LEN];
  snprintf(dir, sizeof(dir), "%s", path);
  char *slash = strrchr(dir, '/');
  if (!slash || slash == dir) return;
  *slash = '\0';
  mkdir(dir, kDirMode);
}

nvxlib_time gps_now() {
  const nvxlib_time utc = strtimeget();
  const mqcodec_time g = mqcodec_utc2gpst(strtime2mqcodectime(utc), 0);
  return strmqcodectime2time(g);
}

// Reads (reading) or writes (writing) the tag header and the open time.
bool tag_header(FileDevice *f) {
  uint8_t header[kTagHeader] = {0};
  if (f->mode & STR_MODE_R) {
    nvxlib_time t0{0, 0.0};
    if (fread(header, kTagHeader, 1, f->fp_tag) == 1 && fread(&t0, sizeof(t0), 1, f->fp_tag) == 1) {
      // An open time that is no time (a fraction outside [0, 1), seconds before 1970 or past
      // year 36812) refuses the tag file rather than throwing the clock anywhere.
      if (!(t0.sec >= 0.0 && t0.sec < 1.0) || t0.time < 0 || t0.time > kLatestTagTime) return false;
      f->tick = get_u32(header + 60);
    } else {
      f->tick = 0;
      t0 = nvxlib_time{0, 0.0};  // a short read may have filled part of it
    }
    // strtimeget continues from the file's start time.
    const nvxlib_time now = strtimeget();
    add_time_offset(static_cast<double>(t0.time - now.time) + (t0.sec - now.sec));
    return true;
  }
  snprintf(reinterpret_cast<char *>(header), 60, kTagText, kTagVersion);
  put_u32(header + 60, f->tick);
  return fwrite(header, kTagHeader, 1, f->fp_tag) == 1 && fwrite(&f->time, sizeof(f->time), 1, f->fp_tag) == 1;
}

// Opens for reading, or creates and truncates for writing without following a symbolic link
// in the last component: a link planted at the path must not get its target truncated.
FILE *open_file(const char *path, bool reading) {
  if (reading) return fopen(path, "rb");
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "wb");
  if (!fp) close(fd);
  return fp;
}

// True when the path is a regular file laid out as this device writes tag files: the header
// text, the open time and whole write records.
bool is_own_tag_file(const char *path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  char head[kTagHeader];
  char want[kTagHeader] = {0};
  snprintf(want, 60, kTagText, kTagVersion);
  const size_t text = strlen(want);
  const bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   st.st_size >= kTagHeader + static_cast<off_t>(sizeof(nvxlib_time)) &&
                   (st.st_size - kTagHeader - static_cast<off_t>(sizeof(nvxlib_time))) % kTagRecord == 0 &&
                   read(fd, head, sizeof(head)) == static_cast<ssize_t>(sizeof(head)) &&
                   memcmp(head, want, text + 1) == 0;
  close(fd);
  return own;
}

bool open_files(FileDevice *f, char *msg) {
  const bool reading = (f->mode & STR_MODE_R) != 0;
  if (f->path[0] == '\0') {
    f->fp = reading ? stdin : stdout;
    return true;
  }
  if (!reading) create_dir(f->path);
  snprintf(f->openpath, sizeof(f->openpath), "%s", f->path);
  f->fp = open_file(f->path, reading);
  if (!f->fp) {
    set_msg(msg, "file open error: %s", f->path);
    return false;
  }
  char tagpath[STR_PATH_LEN + 8];
  snprintf(tagpath, sizeof(tagpath), "%s.tag", f->path);
  if (f->timetag) {
    f->fp_tag = open_file(tagpath, reading);
    if (!f->fp_tag || !tag_header(f)) {
      set_msg(msg, "tag open error: %s", f->path);
      if (f->fp_tag) fclose(f->fp_tag);
      f->fp_tag = nullptr;
      fclose(f->fp);
      f->fp = nullptr;
      return false;
    }
  } else if (!reading && is_own_tag_file(tagpath)) {
    // Only a stale tag file of this data file goes; a file of that name that is no tag file
    // (or a link) is someone else's.
    unlink(tagpath);
  }
  return true;
}

}  // namespace

FileDevice *file_open(const char *path, int mode, char *msg) {
  if (!(mode & STR_MODE_RW)) return nullptr;
  auto *f = static_cast<FileDevice *>(alloc_zeroed(sizeof(FileDevice)));
  if (!f) return nullptr;
  f->mode = mode;
  f->speed = 1.0;
  parse_options(path ? path : "", f);
  f->time = gps_now();
  f->tick = strtickget();
  pthread_mutex_init(&f->lock, nullptr);
  if (!open_files(f, msg)) {
    pthread_mutex_destroy(&f->lock);
    release(f);
    return nullptr;
  }
  return f;
}

int file_write(FileDevice *f, const uint8_t *buff, int n, char *) {
  if (!f->fp || !(f->mode & STR_MODE_W)) return 0;
  pthread_mutex_lock(&f->lock);
  const size_t written = fwrite(buff, 1, static_cast<size_t>(n), f->fp);
  const int64_t position = ftell(f->fp);
  fflush(f->fp);
  f->wtime = strtimeget();
  if (f->fp_tag) {
    uint8_t rec[kTagRecord];
    put_u32(rec, strtickget() - f->tick);
    for (int i = 0; i < 8; ++i) rec[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(position) >> (8 * i));
    fwrite(rec, sizeof(rec), 1, f->fp_tag);
    fflush(f->fp_tag);
  }
  pthread_mutex_unlock(&f->lock);
  return static_cast<int>(written);
}

void file_close(FileDevice *f) {
  if (!f) return;
  FILE *files[] = {f->fp, f->fp_tag, f->fp_tmp, f->fp_tag_tmp};
  for (FILE *fp : files)
    if (fp && fp != stdin && fp != stdout) fclose(fp);
  pthread_mutex_destroy(&f->lock);
  release(f);
}

}  // namespace orbilink::stream_dev
