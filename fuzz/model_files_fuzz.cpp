// Model and navigation file readers: arbitrary bytes as an ANTEX file, an NGS antenna file,
// an IGS ERP file, a BLQ file, a reference-position file and a navigation file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/files/antenna.h"
#include "base/files/erp.h"
#include "base/files/navfile.h"
#include "base/files/stations.h"
#include "base/platform/platform.h"

namespace {

// One file per name, rewritten for every input.
bool put(const char *path, const uint8_t *data, size_t size) {
  FILE *fp = fopen(path, "wb");
  if (fp == nullptr) return false;
  const bool ok = fwrite(data, 1, size, fp) == size;
  return fclose(fp) == 0 && ok;
}

char atx[64], ngs[64];

void remove_files() {
  remove(atx);
  remove(ngs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (atx[0] == '\0') {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(atx, sizeof atx, "%s/orbilink_fuzz_%d.atx", dir, static_cast<int>(getpid()));
    snprintf(ngs, sizeof ngs, "%s/orbilink_fuzz_%d.ant", dir, static_cast<int>(getpid()));
    atexit(remove_files);
  }
  if (!put(atx, data, size) || !put(ngs, data, size)) return 0;

  pcvset set{};
  readpcv(atx, &set);
  readpcv(ngs, &set);
  if (set.n > 0) {
    (void)searchpcv(set.pcv[0].sat, set.pcv[0].type, nvxlib_time{}, &set);
    (void)searchpcv(0, "AOAD/M_T NONE", nvxlib_time{}, &set);
  }
  nvxlib_free_pcvset(&set);

  erp e{};
  readerp(ngs, &e);
  double v[4];
  geterp(&e, nvxlib_time{946728013, 0.0}, v);
  nvxlib_free_erp(&e);

  double odisp[66], pos[3] = {0, 0, 0};
  readblq(ngs, "ONSA", odisp);
  nvxlib_readpos(ngs, "SYDN", pos);

  navt nav;
  memset(&nav, 0, sizeof nav);
  nav.eph = static_cast<eph *>(nvxlib_get_allocator()->calloc(8, sizeof(eph)));
  nav.nmax = nav.eph != nullptr ? 8 : 0;
  readnav(ngs, &nav);
  uniqnav(&nav);
  freenav(&nav, 0xff);
  return 0;
}
