// What the benchmarks that compare ours with a reference share: the median
// of a round's figures, and one paired round run in turn.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace qb::bench {

// The middle figure (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One paired round of ours and the reference: which goes first alternates
// with the round, so a machine that speeds up or slows down moves both alike.
template <class Ours, class Reference>
std::pair<double, double> InTurn(int& round, const Ours& ours, const Reference& reference) {
  double a = 0, b = 0;
  if (round++ % 2 == 0) {
    a = ours();
    b = reference();
  } else {
    b = reference();
    a = ours();
  }
  return {a, b};
}

}  // namespace qb::bench
