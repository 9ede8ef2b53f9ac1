// External decompression tools, run without a shell.
#include "base/files/uncompress.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPathBytes = 1024;
constexpr int kMaxArgs = 64;
constexpr const char *kSystemDirs[] = {"/usr/bin", "/bin", "/usr/local/bin", "/system/bin"};
// Tools see a fixed environment: variables such as TAR_OPTIONS or GZIP of the caller cannot
// change what they do.
char kEnvPath[] = "PATH=/usr/bin:/bin";
char kEnvLocale[] = "LC_ALL=C";
char *const kToolEnv[] = {kEnvPath, kEnvLocale, nullptr};

char g_tool_dir[kPathBytes] = "";

// Full path of a tool (a name without '/'), or false when no listed directory holds it.
bool find_tool(const char *name, char *path) {
  if (strchr(name, '/') != nullptr) {
    snprintf(path, kPathBytes, "%s", name);
    return access(path, X_OK) == 0;
  }
  if (g_tool_dir[0] != '\0' && snprintf(path, kPathBytes, "%s/%s", g_tool_dir, name) < kPathBytes &&
      access(path, X_OK) == 0)
    return true;
  for (const char *dir : kSystemDirs) {
    if (snprintf(path, kPathBytes, "%s/%s", dir, name) < kPathBytes && access(path, X_OK) == 0)
      return true;
  }
  return false;
}

// Where a tool's standard input and output go.
struct Redirect {
  const char *in = nullptr;   // file opened for reading, or null to inherit
  const char *out = nullptr;  // file created (truncated), or null
  int out_fd = -1;            // descriptor for standard output (a pipe end), or -1
};

// Starts argv[0] (looked up by find_tool); the child's pid, or -1.
pid_t start_tool(char *const argv[], const Redirect &r) {
  char path[kPathBytes];
  if (!find_tool(argv[0], path)) return -1;
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  bool ok = true;
  if (r.in != nullptr) ok = ok && posix_spawn_file_actions_addopen(&fa, 0, r.in, O_RDONLY, 0) == 0;
  if (r.out != nullptr)
    ok = ok && posix_spawn_file_actions_addopen(&fa, 1, r.out, O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0;
  if (r.out_fd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&fa, r.out_fd, 1) == 0;
  pid_t pid = -1;
  if (ok && posix_spawn(&pid, path, &fa, nullptr, argv, kToolEnv) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return ok ? pid : -1;
}

// Exit status of a started tool; -1 when it did not exit normally.
int wait_tool(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_tool(char *const argv[], const Redirect &r) { return wait_tool(start_tool(argv, r)); }

// A member name that would land outside the extraction directory.
bool unsafe_member(const char *name) {
  if (name[0] == '/') return true;
  for (const char *p = name; (p = strstr(p, "..")) != nullptr; p += 2) {
    const bool starts = p == name || p[-1] == '/';
    const bool ends = p[2] == '\0' || p[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// Lists the archive's members; true when the listing succeeded and every member is safe.
bool archive_is_safe(const char *tarfile) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  char tool[] = "tar", opt[] = "-tf";
  char *argv[] = {tool, opt, const_cast<char *>(tarfile), nullptr};
  Redirect r;
  r.out_fd = fds[1];
  const pid_t pid = start_tool(argv, r);
  close(fds[1]);
  FILE *fp = fdopen(fds[0], "r");
  if (fp == nullptr) {
    close(fds[0]);
    wait_tool(pid);
    return false;
  }
  bool safe = true;
  char line[kPathBytes * 4];
  while (fgets(line, sizeof line, fp) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (unsafe_member(line)) safe = false;
  }
  fclose(fp);
  return wait_tool(pid) == 0 && safe;
}

// Extracts into the fresh directory dir (created here, mode 0700).
bool extract_tar(const char *tarfile, const char *dir) {
  if (!archive_is_safe(tarfile)) return false;
  if (mkdir(dir, 0700) != 0) return false;
  char tool[] = "tar", opt_x[] = "-xf", opt_c[] = "-C", opt_owner[] = "--no-same-owner";
  char *argv[] = {tool, opt_owner, opt_x, const_cast<char *>(tarfile), opt_c, const_cast<char *>(dir), nullptr};
  return run_tool(argv, Redirect{}) == 0;
}

bool gunzip(const char *in, const char *out) {
  char tool[] = "gzip", opt[] = "-d", opt_c[] = "-c", opt_f[] = "-f";
  char *argv[] = {tool, opt, opt_c, opt_f, const_cast<char *>(in), nullptr};
  Redirect r;
  r.out = out;
  return run_tool(argv, r) == 0;
}

bool crx2rnx(const char *in, const char *out) {
  char tool[] = "crx2rnx";
  char *argv[] = {tool, nullptr};
  Redirect r;
  r.in = in;
  r.out = out;
  return run_tool(argv, r) == 0;
}

bool compressed_ext(const char *ext) {
  constexpr const char *kExts[] = {".z", ".Z", ".gz", ".GZ", ".zip", ".ZIP"};
  for (const char *e : kExts)
    if (strcmp(ext, e) == 0) return true;
  return false;
}

// The name without its extension (from the last '.').
void strip_ext(const char *name, char *out) {
  snprintf(out, kPathBytes, "%s", name);
  char *dot = strrchr(out, '.');
  if (dot != nullptr) *dot = '\0';
}

}  // namespace

int uncompress(const char *file, char *outfile) {
  if (file == nullptr || outfile == nullptr) return -1;
  if (strlen(file) >= static_cast<size_t>(kPathBytes)) return -1;
  const char *ext = strrchr(file, '.');
  if (ext == nullptr) return 0;

  char current[kPathBytes], out[kPathBytes];
  snprintf(current, sizeof current, "%s", file);
  bool decompressed = false;  // current names an intermediate file
  if (compressed_ext(ext)) {
    strip_ext(file, out);
    if (!gunzip(file, out)) {
      remove(out);
      return -1;
    }
    snprintf(current, sizeof current, "%s", out);
    decompressed = true;
  }
  auto drop_intermediate = [&] {
    if (decompressed) remove(current);
  };
  ext = strrchr(current, '.');
  if (ext != nullptr && strcmp(ext, ".tar") == 0) {
    strip_ext(current, out);
    const bool ok = extract_tar(current, out);
    drop_intermediate();
    if (!ok) return -1;
    snprintf(outfile, kPathBytes, "%s", out);
    return 1;
  }
  if (ext != nullptr && strlen(ext) >= 4 && (ext[3] == 'd' || ext[3] == 'D')) {
    snprintf(out, sizeof out, "%s", current);
    out[ext - current + 3] = ext[3] == 'd' ? 'o' : 'O';
    const bool ok = crx2rnx(current, out);
    if (!ok) remove(out);
    drop_intermediate();
    if (!ok) return -1;
    snprintf(outfile, kPathBytes, "%s", out);
    return 1;
  }
  if (!decompressed) return 0;
  snprintf(outfile, kPathBytes, "%s", current);
  return 1;
}

int execcmd(const char *cmd) {
  if (cmd == nullptr) return -1;
  char buf[kPathBytes * 4];
  if (snprintf(buf, sizeof buf, "%s", cmd) >= static_cast<int>(sizeof buf)) return -1;
  char *argv[kMaxArgs + 1];
  int argc = 0;
  for (char *save = nullptr, *w = strtok_r(buf, " \t", &save); w != nullptr && argc < kMaxArgs;
       w = strtok_r(nullptr, " \t", &save))
    argv[argc++] = w;
  if (argc == 0) return -1;
  argv[argc] = nullptr;
  return run_tool(argv, Redirect{});
}

int nvxlib_set_tool_dir(const char *dir) {
  if (dir == nullptr) dir = "";
  if (strlen(dir) >= sizeof g_tool_dir) return -1;
  snprintf(g_tool_dir, sizeof g_tool_dir, "%s", dir);
  return 0;
}

int showmsg(const char *, ...) { return 0; }
void settspan(nvxlib_time, nvxlib_time) {}
void settime(nvxlib_time) {}
int input_lexr(void *, uint8_t) { return 0; }
int input_lexrf(void *, FILE *) { return 0; }
int gen_lexr(const char *, uint8_t *) { return 0; }
