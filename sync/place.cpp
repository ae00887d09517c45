/*
 * Turns a reading place into JSON and back, decides which of two places lies further on, and
 * derives the file name a book is kept under. ToJson and FromJson are a pair: a field added to
 * only one of them is lost on the round trip. PlaceFileName rests on BookKey and Sha256Hex, so a
 * change in either gives the books new file names and separates them from the files and state
 * entries they have.
 */
#include "sync/place.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qb::sync {

bool BookPlace::SamePlace(const BookPlace& o) const {
  return site == o.site && name == o.name && ComparePlaces(*this, o) == 0;
}

int ComparePlaces(const BookPlace& a, const BookPlace& b) {
  // The offset counts only within one chapter: chapter 4 at 0.0 lies after chapter 3 at 0.9.
  if (a.chapter != b.chapter) return a.chapter < b.chapter ? -1 : 1;
  // Offsets closer than a thousandth of a page are the same place: a page
  // measured again after a font change must not count as a move.
  if (std::fabs(a.offset - b.offset) < 0.001) return 0;
  return a.offset < b.offset ? -1 : 1;
}

std::string BookKey(std::string_view site, std::string_view name) {
  // The line break keeps the parts apart: without it "ab" with "c" and "a" with "bc" would share a
  // key.
  return std::string(site) + "\n" + std::string(name);
}

std::string PlaceFileName(std::string_view site, std::string_view name) {
  // Synchronise picks the book files out of a listing by this prefix and ending, so they change
  // together.
  return "b-" + Sha256Hex(BookKey(site, name)).substr(0, 32) + ".json";
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string ToJson(const BookPlace& p) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["name"] = p.name;
  j["author"] = p.author;
  j["site"] = p.site;
  j["address"] = p.address;
  j["chapter"] = p.chapter;
  j["chapterTitle"] = p.chapterTitle;
  j["offset"] = p.offset;
  j["time"] = p.time;
  j["device"] = p.device;
  // Invalid UTF-8 (a text that came through a broken conversion) is replaced, never thrown on.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<BookPlace> FromJson(std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<BookPlace> {
    if (error) *error = why;
    return std::nullopt;
  };
  // With exceptions off, broken text comes back as a discarded value, which the next line refuses.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
  BookPlace p;
  const auto text_of = [&](const char* key, std::string& dest) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    dest = it->get<std::string>();
    return true;
  };
  if (!text_of("name", p.name) || p.name.empty()) return fail("no book name");
  if (!text_of("site", p.site)) return fail("no site");
  text_of("author", p.author);
  text_of("address", p.address);
  text_of("chapterTitle", p.chapterTitle);
  text_of("time", p.time);
  text_of("device", p.device);
  const auto chapter = j.find("chapter");
  if (chapter == j.end() || !chapter->is_number_integer()) return fail("no chapter index");
  const long long c = chapter->get<long long>();
  // The range is checked before the cast to int, so an oversized index is refused, not narrowed.
  if (c < 0 || c > 10'000'000) return fail("a chapter index out of range");
  p.chapter = static_cast<int>(c);
  if (const auto offset = j.find("offset"); offset != j.end() && offset->is_number()) {
    const double o = offset->get<double>();
    // An absent offset leaves 0, the top of the page; 1.2 becomes 1.0.
    if (std::isfinite(o)) p.offset = std::clamp(o, 0.0, 1.0);
  }
  return p;
}

}  // namespace qb::sync
