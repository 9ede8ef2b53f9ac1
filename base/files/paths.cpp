// Path utilities. Keyword replacement is the codec's (one implementation for both libraries);
// the engine adds wild-card expansion and single keyword replacement.
#include "base/files/paths.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "codec/files/files.h"

namespace {

// Expands '*' patterns against a single directory and fills keywords into path templates. Template
// replacement and directory creation pass to the codec, with times converted to its own type here,
// while expansion and single keyword replacement are done locally on fixed buffers of
// NVXLIB_MAXPATH bytes.
mqcodec_time to_codec(nvxlib_time t) { return mqcodec_time{t.time, t.sec}; }

// Lower-cased "^text$" into out (NVXLIB_MAXPATH bytes).
void anchored_lower(const char *text, char *out) {
  snprintf(out, NVXLIB_MAXPATH, "^%s$", text);
  for (char *p = out; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

// True when the pieces of the pattern between '*' occur in name in order (both anchored).
bool matches(const char *name, const char *pattern) {
  // The added ^ and $ let a plain substring search anchor both ends: "br*.nav" becomes the pieces
  // "^br" and ".nav$". Lower-casing both copies makes the match ignore case.
  char n[NVXLIB_MAXPATH], p[NVXLIB_MAXPATH];
  anchored_lower(name, n);
  anchored_lower(pattern, p);
  const char *at = n;
  for (char *piece = p; piece != nullptr;) {
    char *star = strchr(piece, '*');
    if (star != nullptr) *star = '\0';
    if (*piece != '\0') {
      const char *hit = strstr(at, piece);
      if (hit == nullptr) return false;
      // Continuing after the hit keeps pieces from sharing characters, so "ab*ba" does not match
      // "aba".
      at = hit + strlen(piece);
    }
    piece = star != nullptr ? star + 1 : nullptr;
  }
  return true;
}

int compare_paths(const void *a, const void *b) {
  // qsort passes pointers to the array's elements, which are themselves char pointers, hence the
  // extra dereference.
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

int nvxlib_expath(const char *path, char *paths[], int nmax) {
  if (path == nullptr || paths == nullptr || nmax <= 0) return 0;
  char dir[NVXLIB_MAXPATH] = "";
  const char *sep = strrchr(path, '/');
  if (sep == nullptr) sep = strrchr(path, '\\');
  const char *pattern = path;
  if (sep != nullptr) {
    // The length includes the separator, so directory and name join directly: "data/x*.nav" splits
    // into "data/" and "x*.nav".
    const size_t len = static_cast<size_t>(sep - path) + 1;
    if (len >= sizeof dir) return 0;
    memcpy(dir, path, len);
    dir[len] = '\0';
    pattern = sep + 1;
  }
  DIR *d = opendir(dir[0] != '\0' ? dir : ".");
  if (d == nullptr) return 0;
  int n = 0;
  // The limit applies before sorting, so with more than nmax matches the directory's own order
  // decides which are kept.
  for (const dirent *e = readdir(d); e != nullptr && n < nmax; e = readdir(d)) {
    if (e->d_name[0] == '.' || !matches(e->d_name, pattern) || paths[n] == nullptr) continue;
    // A joined path that does not fit is skipped, and its buffer is reused for the next match.
    if (snprintf(paths[n], NVXLIB_MAXPATH, "%s%s", dir, e->d_name) >= NVXLIB_MAXPATH) continue;
    ++n;
  }
  closedir(d);
  // Sorting swaps the caller's pointers, not the text, so paths[0] may afterwards point to a
  // different buffer than before.
  qsort(paths, static_cast<size_t>(n), sizeof paths[0], compare_paths);
  return n;
}

int nvxlib_createdir(const char *path) {
  if (path == nullptr || strchr(path, '/') == nullptr) return 0;
  return createdir(path);
}

int nvxlib_reppath(const char *path, char *rpath, nvxlib_time time, const char *rov,
                   const char *base) {
  return reppath(path, rpath, to_codec(time), rov, base);
}

int nvxlib_reppaths(const char *path, char *rpaths[], int nmax, nvxlib_time ts, nvxlib_time te,
                    const char *rov, const char *base) {
  return reppaths(path, rpaths, nmax, to_codec(ts), to_codec(te), rov, base);
}

int reppath_keyword(char *text, const char *keyword, const char *replacement) {
  if (text == nullptr || keyword == nullptr || replacement == nullptr || text[0] == '\0' ||
      keyword[0] == '\0')
    return 0;
  // The result is built apart because text is still being scanned as the source.
  char out[NVXLIB_MAXPATH];
  size_t n = 0;
  const size_t klen = strlen(keyword);
  int any = 0;
  // Pieces between occurrences, each followed by the replacement, cut at the buffer's end.
  auto put = [&](const char *s, size_t len) {
    // One byte stays reserved for the terminator; once the buffer is full, room is 0 and later
    // pieces add nothing.
    const size_t room = sizeof out - 1 - n;
    const size_t k = len < room ? len : room;
    memcpy(out + n, s, k);
    n += k;
  };
  const char *p = text;
  for (const char *hit = strstr(p, keyword); hit != nullptr; hit = strstr(p, keyword)) {
    put(p, static_cast<size_t>(hit - p));
    put(replacement, strlen(replacement));
    // The scan resumes in the source after the keyword, so a replacement containing the keyword is
    // not expanded again and the loop ends.
    p = hit + klen;
    any = 1;
  }
  if (!any) return 0;
  put(p, strlen(p));
  out[n] = '\0';
  memcpy(text, out, n + 1);
  return 1;
}
