#include <malloc.h>

#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // A command runs once and ends. Pages of a megabyte come and go by the
  // dozen (a list's pages, their cuts, a block's files): they are taken from
  // and given back to the heap, which keeps what is freed for the next one,
  // rather than mapped for each and unmapped again, every new page of memory
  // a fault.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return qb::cli::Run(argc, argv, std::cout, std::cerr);
}
