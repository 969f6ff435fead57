/* The smallest honest C program that prints one line: the baseline for
   what Quorvel's usage path costs to start, print and exit. */
#include <stdio.h>

int main(void) {
  if (fputs("Usage:  Quorvel <number-of-iterations>\n", stdout) == EOF)
    return 1;
  return fflush(stdout) == 0 ? 0 : 1;
}
