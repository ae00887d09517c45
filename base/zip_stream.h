// A zip archive written front to back as it goes, never held whole: each
// entry's local header and data go to the sink when the entry is added, the
// central directory when the archive is finished. Only that directory (some
// 50 bytes and the name per entry) is kept meanwhile.
//
// An entry added whole is compressed in memory first, so its local header
// carries its checksum and sizes and has no extra field (what a container
// that needs a stored first entry at a fixed place wants). An entry written
// in parts is deflated as its parts come and followed by a data descriptor.
// Names are UTF-8 (the flag says so). More than 65,534 entries get the ZIP64
// end records; an archive that would reach 4 GiB is refused (Add, Write or
// Finish gives false and tooBig() is set), since its offsets no longer fit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class ZipStream final {
 public:
  // Gives false when the bytes could not be written; the archive is then
  // failed, and nothing more goes to the sink.
  using Sink = std::function<bool(std::string_view)>;
  static constexpr uint64_t kLimit = 0xFFFFFFFFu;  // the archive stays below this many bytes

  // `limit` lowers the size refused (for tests of the refusal).
  explicit ZipStream(Sink sink, uint64_t limit = kLimit);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  enum class Method { Stored, Deflated };

  // One whole entry.
  [[nodiscard]] bool Add(std::string_view name, std::string_view bytes, Method method);

  // One deflated entry written in parts: Begin, any number of Write, End.
  [[nodiscard]] bool Begin(std::string_view name);
  [[nodiscard]] bool Write(std::string_view part);
  [[nodiscard]] bool End();

  // The central directory and the end records; nothing may be added after.
  [[nodiscard]] bool Finish();

  bool ok() const { return !failed_; }
  bool tooBig() const { return tooBig_; }
  uint64_t entries() const { return entries_; }

 private:
  struct Deflater;
  bool Emit(std::string_view bytes);
  bool Flush();
  bool Fits(uint64_t more);
  bool Fail();
  bool DeflatePending(bool finish);
  void Record(std::string_view name, uint16_t flags, uint16_t method, uint32_t crc, uint64_t compressed, uint64_t size,
              uint64_t offset);

  Sink sink_;
  uint64_t limit_;
  uint64_t offset_ = 0;  // bytes of the archive so far, buffered ones included
  uint64_t entries_ = 0;
  std::string buffer_;   // bytes not yet handed to the sink
  std::vector<std::string> central_;  // the central directory so far, in parts
  uint64_t centralSize_ = 0;
  std::string packed_;   // one entry's deflated bytes (reused)
  std::unique_ptr<Deflater> deflater_;
  uint16_t time_ = 0, date_ = 0;  // DOS time of every entry: when the archive was started
  // The entry being written in parts.
  bool open_ = false;
  std::string openName_;
  std::string in_;  // its parts not yet deflated
  uint64_t openOffset_ = 0, openSize_ = 0, openCompressed_ = 0;
  uint32_t openCrc_ = 0;
  bool failed_ = false, tooBig_ = false, finished_ = false;
};

// The CRC-32 of zip entries and PNG chunks (zlib's), continued from `crc`.
uint32_t Crc32(std::string_view bytes, uint32_t crc = 0);

}  // namespace qb
