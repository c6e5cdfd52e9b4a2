/* CHECKS.H - the tally the check and demonstration programs keep: check()
   counts a result and names what failed, summary() prints
   "Name: N passed, M failed" and answers M, the program's exit value. */
#ifndef CHECKS_H
#define CHECKS_H
#include <stdio.h>

int passed, failed;

void check(int ok, char *what) {
  if (ok)
    passed++;
  else {
    failed++;
    printf("FAIL: %s\n", what);
  }
}

int summary(char *name) {
  printf("%s: %d passed, %d failed\n", name, passed, failed);
  return failed;
}
#endif
