// A chapter list held compactly: every title and address of a book in one
// buffer, with a table of where each ends. A contents page of 20,000
// chapters is then two allocations instead of 40,000, and is made, moved and
// freed at the cost of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"

namespace qb {

class ChapterList final {
 public:
  size_t size() const { return ends_.size() / 2; }
  bool empty() const { return ends_.empty(); }
  std::string_view title(size_t i) const { return Field(2 * i); }
  std::string_view address(size_t i) const { return Field(2 * i + 1); }

  void Reserve(size_t entries, size_t bytes) {
    ends_.reserve(2 * entries);
    text_.reserve(bytes);
  }
  void Append(std::string_view title, std::string_view address) {
    text_ += title;
    EndField();
    text_ += address;
    EndField();
  }
  // Building in place: bytes are added to text() and each field is closed by
  // EndField, the title first and then the address.
  std::string& text() { return text_; }
  // The bytes of all titles and addresses.
  size_t bytes() const { return text_.size(); }
  // Where the field being built starts in text().
  size_t fieldStart() const { return ends_.empty() ? 0 : ends_.back(); }
  void EndField() { ends_.push_back(static_cast<uint32_t>(text_.size())); }
  // Closes a field that ends before the end of text() (the next one is being built behind it).
  void EndFieldAt(uint32_t end) { ends_.push_back(end); }
  // Keeps the first n entries.
  void Truncate(size_t n);
  void AppendList(const ChapterList& other);

  ListPair ToListPair() const;
  static ChapterList FromListPair(const ListPair& pair);

  friend bool operator==(const ChapterList&, const ChapterList&) = default;

 private:
  std::string_view Field(size_t k) const {
    const uint32_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(begin, ends_[k] - begin);
  }
  std::string text_;
  std::vector<uint32_t> ends_;  // per entry: the end of its title, then of its address
};

}  // namespace qb
