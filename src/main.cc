/*
 * Runs RunQuorvel on the standard streams and exits with its status.
 */
#include <cstdio>

#include "driver.h"

int main(int argc, char* argv[]) {
  return RunQuorvel(argc, argv, stdout, stderr);
}
