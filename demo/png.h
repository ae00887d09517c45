// Small pictures for the sample sites, encoded as PNG without compression, so
// no image library is needed and every picture is the same on every run.
#pragma once

#include <cstdint>
#include <string>

namespace qb::demo {

// A width x height RGB picture: a sky, a sun and a row of hills whose colours
// and shapes follow `seed`.
std::string LandscapePng(int width, int height, uint32_t seed);

// An 88 x 31 counter badge showing `hits` as bars of a tally.
std::string CounterPng(unsigned hits);

}  // namespace qb::demo
