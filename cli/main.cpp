#include <malloc.h>
#include <unistd.h>

#include <cstdio>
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
  const int status = qb::cli::Run(argc, argv, std::cout, std::cerr);
  // Every file is written and closed and every thread has ended by now: the
  // output is flushed and the process ends without the libraries' clean-up at
  // exit (TLS and HTTP state freed piece by piece), which the system does at once.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}
