/* orbilink_replay_folder: the results folder (results_folder.h) from the bytes a host read from
 * the result pipe and saved to a file (the header line, then kyvo frames).
 *
 *   orbilink_replay_folder RESULT_BYTES DIR [--truth X,Y,Z [--truth-span FROM,TO]]
 *
 * --truth-span: the point holds from FROM to TO seconds after the first record with a time.
 * Prints the summary and the folder's path. Exit 0, 1 with one line naming the file and the
 * reason, 2 for bad arguments. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/replay/results_folder.h"

int main(int argc, char **argv) {
  orbilink_results_truth truth = {0, {0, 0, 0}, NULL, 0, {0, 0}};
  char tail = 0;
  const int point = argc >= 5 && strcmp(argv[3], "--truth") == 0 &&
                    sscanf(argv[4], "%lf,%lf,%lf%c", &truth.xyz[0], &truth.xyz[1], &truth.xyz[2], &tail) == 3;
  const int span = point && argc == 7 && strcmp(argv[5], "--truth-span") == 0 &&
                   sscanf(argv[6], "%lf,%lf%c", &truth.span[0], &truth.span[1], &tail) == 2 &&
                   truth.span[0] >= 0 && truth.span[1] >= truth.span[0];
  if (!(argc == 3 || (argc == 5 && point) || span)) {
    fprintf(stderr, "usage: orbilink_replay_folder RESULT_BYTES DIR [--truth X,Y,Z [--truth-span FROM,TO]]\n");
    return 2;
  }
  truth.have_point = point;
  truth.have_span = span;
  FILE *in = fopen(argv[1], "rb");
  if (in == NULL) {
    fprintf(stderr, "orbilink_replay_folder: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  char error[1024];
  orbilink_results *r = NULL;
  if (orbilink_results_open(argv[2], &r, error, sizeof error) != 0) {
    fprintf(stderr, "orbilink_replay_folder: %s\n", error);
    fclose(in);
    return 1;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) orbilink_results_feed(r, buf, n);
  fclose(in);
  const int rc = orbilink_results_finish(r, &truth, NULL, error, sizeof error);
  printf("%s", orbilink_results_summary(r));
  printf("results in %s\n", argv[2]);
  orbilink_results_free(r);
  if (rc != 0) {
    fprintf(stderr, "orbilink_replay_folder: %s\n", error);
    return 1;
  }
  return 0;
}
