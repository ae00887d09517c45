/*
 * Shortens, joins and converts compact chapter lists, keeping the table of ends in step with the
 * buffer.
 */
#include "harvest/chapter_list.h"

#include <algorithm>

namespace qb {

// The ends go first, since fieldStart() then gives the last kept address's end, where the text is
// cut.
void ChapterList::Truncate(size_t n) {
  if (n >= size()) return;
  ends_.resize(2 * n);
  text_.resize(fieldStart());
}

// The shift is taken before the text grows: behind 10 bytes, an end of 4 becomes 14.
void ChapterList::AppendList(const ChapterList& other) {
  const auto shift = static_cast<uint32_t>(text_.size());
  text_ += other.text_;
  ends_.reserve(ends_.size() + other.ends_.size());
  for (const uint32_t end : other.ends_) ends_.push_back(end + shift);
}

ListPair ChapterList::ToListPair() const {
  ListPair pair;
  pair.names.reserve(size());
  pair.addresses.reserve(size());
  for (size_t i = 0; i < size(); ++i) {
    pair.names.emplace_back(title(i));
    pair.addresses.emplace_back(address(i));
  }
  return pair;
}

// Names or addresses beyond the shorter column are dropped.
ChapterList ChapterList::FromListPair(const ListPair& pair) {
  ChapterList list;
  const size_t n = std::min(pair.names.size(), pair.addresses.size());
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += pair.names[i].size() + pair.addresses[i].size();
  list.Reserve(n, bytes);
  for (size_t i = 0; i < n; ++i) list.Append(pair.names[i], pair.addresses[i]);
  return list;
}

}  // namespace qb
