/* orbilink_replay_faults: writes a replay schedule with faults injected (faults.h).
 *
 *   orbilink_replay_faults <in schedule> <out schedule> [--seed n] <fault> [<fault> ...]
 *
 * e.g. "drop,base,100,160" (a base outage of 60 data seconds from 100 s after the start) or
 * "flip,rover,100,160,1e-4". Prints what was done; exit 0, 1 when the schedule cannot be read or
 * written, 2 for bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/replay/faults.h"

enum { MAX_FAULTS = 16 };

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: orbilink_replay_faults <in> <out> [--seed n] <kind,pipe,from,to[,value]> ...\n");
    return 2;
  }
  orbilink_fault faults[MAX_FAULTS];
  int n = 0;
  uint64_t seed = 1;
  for (int a = 3; a < argc; ++a) {
    if (strcmp(argv[a], "--seed") == 0 && a + 1 < argc) {
      seed = strtoull(argv[++a], NULL, 10);
      continue;
    }
    if (n == MAX_FAULTS || orbilink_fault_parse(argv[a], &faults[n]) != 0) {
      fprintf(stderr, "orbilink_replay_faults: bad fault %s\n", argv[a]);
      return 2;
    }
    ++n;
  }
  if (n == 0) {
    fprintf(stderr, "orbilink_replay_faults: no fault given\n");
    return 2;
  }
  orbilink_fault_counts c;
  const int rc = orbilink_fault_apply(argv[1], argv[2], faults, n, seed, &c);
  if (rc != 0) {
    fprintf(stderr, "orbilink_replay_faults: schedule error %d\n", rc);
    return 1;
  }
  printf("faults: records %llu in, %llu out; %llu inside the windows; bytes %llu added, %llu removed; %llu bits flipped\n",
         (unsigned long long)c.records_in, (unsigned long long)c.records_out, (unsigned long long)c.hit,
         (unsigned long long)c.bytes_added, (unsigned long long)c.bytes_removed, (unsigned long long)c.bits_flipped);
  return 0;
}
