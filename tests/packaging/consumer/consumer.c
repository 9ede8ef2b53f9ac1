// Calls a few exported functions of the installed library from C: the version text, the
// allocator table, a CRC and an RTCM 3 decode of the capture named on the command line.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/platform/platform.h"
#include "base/platform/version.h"
#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/common/bits.h"
#include "codec/object/object.h"

static int records;

static void on_record(void *user, int32_t status, int32_t kind, void *record, void *object) {
  (void)user;
  (void)object;
  if (status == 0 && kind > 0 && record != NULL) ++records;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  printf("version %d %s\n", nvxlib_get_version(), nvxlib_get_version_str());

  nvxlib_allocator *table = nvxlib_get_allocator();
  if (table == NULL || table->malloc == NULL || table->free == NULL) return 3;
  void *p = table->malloc(64);
  if (p == NULL) return 3;
  table->free(p);

  const uint8_t check[] = "123456789";
  uint32_t crc = mqcodec_crc24q(check, 9);
  printf("crc24q %06X\n", (unsigned)crc);
  if (crc != 0xCDE703u) return 4;

  FILE *f = fopen(argv[1], "rb");
  if (f == NULL) return 5;
  static uint8_t bytes[1 << 20];
  size_t n = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  const mqcodec_object_param param = {0, -1, 1};  // the family's default format, RTCM 3
  mqcodec_object *obj = mqcodec_rtcm_object_new(&param);
  if (obj == NULL) return 6;
  int32_t rc = mqcodec_rtcm_object_decode(obj, bytes, (int32_t)n, NULL, on_record);
  mqcodec_rtcm_object_free(obj);
  printf("rtcm3 %zu bytes, decode %d, %d records\n", n, (int)rc, records);
  return records > 0 ? 0 : 7;
}
