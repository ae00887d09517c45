/*
 * Runs the program through Run, whose result becomes the exit status.
 */
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) { return qb::cli::Run(argc, argv, std::cout, std::cerr); }
