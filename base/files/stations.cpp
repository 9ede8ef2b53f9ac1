// Reference position and BLQ ocean-loading readers.
#include "base/files/stations.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/files/files_common.hpp"
#include "codec/files/files.hpp"

namespace {

constexpr int kBlqRows = 6, kBlqCols = 11;

// First blank-separated word of text into word (size n).
void first_word(const char *text, char *word, size_t n) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t k = 0;
  while (text[k] != '\0' && text[k] != ' ' && text[k] != '\t' && text[k] != '\n' &&
         text[k] != '\r' && k + 1 < n) {
    word[k] = text[k];
    ++k;
  }
  word[k] = '\0';
}

// Six coefficient rows after the station line; false on a short row or the end of the file.
bool read_blq_block(FILE *fp, double *odisp) {
  char line[nvxlib::files::kLineBytes];
  for (int r = 0; r < kBlqRows;) {
    if (fgets(line, sizeof line, fp) == nullptr) return false;
    if (strncmp(line, "$$", 2) == 0) continue;
    double v[kBlqCols];
    if (nvxlib::files::read_numbers(line, v, kBlqCols) < kBlqCols) return false;
    for (int c = 0; c < kBlqCols; ++c) odisp[r + kBlqRows * c] = v[c];
    ++r;
  }
  return true;
}

}  // namespace

void nvxlib_readpos(const char *file, const char *station, double *pos) {
  if (pos == nullptr) return;
  // The codec's reader zeroes the position before it opens the file; keep it on failure.
  const double kept[3] = {pos[0], pos[1], pos[2]};
  if (mqcodec::files::read_station(file, station, pos) < 0) memcpy(pos, kept, sizeof kept);
}

int readblq(const char *file, const char *station, double *odisp) {
  if (file == nullptr || station == nullptr || odisp == nullptr) return 0;
  char want[17];
  first_word(station, want, sizeof want);
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) return 0;
  char line[nvxlib::files::kLineBytes];
  int found = 0;
  while (!found && fgets(line, sizeof line, fp) != nullptr) {
    if (strncmp(line, "$$", 2) == 0 || strlen(line) < 2) continue;
    char name[17];
    first_word(line + 2, name, sizeof name);
    if (strcasecmp(name, want) != 0) continue;
    double block[kBlqRows * kBlqCols];
    if (read_blq_block(fp, block)) {
      memcpy(odisp, block, sizeof block);
      found = 1;
    }
    break;
  }
  fclose(fp);
  return found;
}
