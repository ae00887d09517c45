/*
 * Builds headers, deflated data and directory rows as byte strings and passes them through one
 * small buffer to the sink. Whole and partwise entries share one path: Fits checks the limit, Emit
 * moves offset_ and buffers the bytes, and Record adds the directory row once the data is out.
 * Finish emits those rows and the end records. The deflate stream and packed_ are shared between
 * entries, so entries cannot overlap: while one is open, Add, Begin and Finish fail. A failure
 * sticks, because the public steps test failed_ first.
 */
#include "base/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace qb {
namespace {

constexpr size_t kBuffer = 64 << 10;  // bytes gathered before the sink is called
constexpr int kLevel = 1;             // the fastest deflate: chapter texts shrink almost as well
constexpr uint16_t kUtf8Name = 0x0800;
constexpr uint16_t kDescriptor = 0x0008;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint32_t kRegularFile = 0100644u << 16;  // external attributes: a plain file, rw-r--r--
constexpr uint64_t kNo32 = 0xFFFFFFFFu;

// The low byte goes first whatever the machine's own byte order, as zip fields need: 0x0800 goes
// out as 00 08.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// crc32_z takes a full-width length, so one call does for a long view. Passing the last result
// back in continues it, which is how Write sums an entry part by part; 0 starts a new sum.
uint32_t Crc(uint32_t crc, std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

}  // namespace

// One raw deflate stream, reset for every entry.
struct ZipStream::Deflater {
  // The zeroed allocator fields make zlib use its own memory functions; they must be set before
  // deflateInit2.
  z_stream z{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  bool Reset() {
    if (ready) return deflateReset(&z) == Z_OK;
    // The negative window size asks for raw deflate without zlib's own header and trailer, the
    // form a zip entry holds. When this fails, ready stays false and the destructor leaves the
    // stream alone.
    ready = deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready;
  }
};

ZipStream::ZipStream(Sink sink, uint64_t limit)
    : sink_(std::move(sink)), limit_(limit), deflater_(std::make_unique<Deflater>()) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  if (year >= 1980) {
    // Seconds are kept in steps of two to fit 5 bits: 13:05:30 gives 13 << 11 | 5 << 5 | 15 =
    // 26799.
    time_ = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date_ = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  } else {
    date_ = (1 << 5) | 1;  // 1980-01-01
  }
}

ZipStream::~ZipStream() = default;

bool ZipStream::Fail() {
  failed_ = true;
  return false;
}

bool ZipStream::Fits(uint64_t more) {
  // The sum is made in 64 bits, so it cannot wrap near 4 GiB. With a limit of 100 and an offset of
  // 90, 10 more bytes fit and 11 do not.
  if (offset_ + more <= limit_) return true;
  tooBig_ = true;
  return Fail();
}

bool ZipStream::Flush() {
  if (buffer_.empty()) return true;
  if (!sink_(buffer_)) return Fail();
  buffer_.clear();
  return true;
}

bool ZipStream::Emit(std::string_view bytes) {
  offset_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBuffer) {
    buffer_.append(bytes);
    return true;
  }
  // The waiting bytes must leave first to keep the archive in order. With 60 KiB waiting, a 10 KiB
  // piece sends the 60 and then waits itself; a piece of 64 KiB or more goes straight to the sink.
  if (!Flush()) return false;
  if (bytes.size() < kBuffer) {
    buffer_.append(bytes);
    return true;
  }
  return sink_(bytes) || Fail();
}

void ZipStream::Record(std::string_view name, uint16_t flags, uint16_t method, uint32_t crc, uint64_t compressed,
                       uint64_t size, uint64_t offset) {
  // Every number fits its 32 bits: the archive stays below 4 GiB.
  std::string record;
  Put32(record, 0x02014b50);
  Put16(record, kMadeByUnix | 20);
  Put16(record, method == kStored ? 10 : 20);
  Put16(record, flags);
  Put16(record, method);
  Put16(record, time_);
  Put16(record, date_);
  Put32(record, crc);
  Put32(record, static_cast<uint32_t>(compressed));
  Put32(record, static_cast<uint32_t>(size));
  Put16(record, static_cast<uint16_t>(name.size()));
  Put16(record, 0);  // extra field
  Put16(record, 0);  // comment
  Put16(record, 0);  // disk
  Put16(record, 0);  // internal attributes
  Put32(record, kRegularFile);
  Put32(record, static_cast<uint32_t>(offset));
  record += name;
  // Kept in parts of a fixed size: a growing directory is never copied.
  if (central_.empty() || central_.back().size() + record.size() > central_.back().capacity()) {
    // A row has 46 fixed bytes plus the name, so the longest name gives 46 + 65535 = 65581, more
    // than kBuffer; the larger of the two is reserved so that even this row fits.
    central_.emplace_back().reserve(std::max(kBuffer, record.size()));
  }
  central_.back() += record;
  centralSize_ += record.size();
  ++entries_;
}

bool ZipStream::Add(std::string_view name, std::string_view bytes, Method method) {
  if (failed_ || finished_ || open_ || name.size() > 0xFFFF) return Fail();
  if (bytes.size() >= kNo32) {
    tooBig_ = true;
    return Fail();
  }
  const uint32_t crc = Crc(0, bytes);
  std::string_view data = bytes;
  if (method == Method::Deflated) {
    z_stream& z = deflater_->z;
    if (!deflater_->Reset()) return Fail();
    // deflateBound gives room for the whole result in one call, so a status other than
    // Z_STREAM_END below is a failure and not a request for more space. It depends on the stream's
    // settings, hence Reset first.
    packed_.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(packed_.data());
    z.avail_out = static_cast<uInt>(packed_.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return Fail();
    packed_.resize(packed_.size() - z.avail_out);
    data = packed_;
  }
  const uint16_t code = method == Method::Stored ? kStored : kDeflated;
  // The local header has 30 fixed bytes: an 8-byte name and 100 bytes of data need 138. The check
  // covers header and data together, so a refused entry leaves no header behind.
  if (!Fits(30 + name.size() + data.size())) return false;
  const uint64_t at = offset_;
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, code == kStored ? 10 : 20);
  Put16(header, kUtf8Name);
  Put16(header, code);
  Put16(header, time_);
  Put16(header, date_);
  Put32(header, crc);
  Put32(header, static_cast<uint32_t>(data.size()));
  Put32(header, static_cast<uint32_t>(bytes.size()));
  Put16(header, static_cast<uint16_t>(name.size()));
  Put16(header, 0);  // no extra field
  header += name;
  if (!Emit(header) || !Emit(data)) return false;
  Record(name, kUtf8Name, code, crc, data.size(), bytes.size(), at);
  return true;
}

bool ZipStream::Begin(std::string_view name) {
  if (failed_ || finished_ || open_ || name.size() > 0xFFFF) return Fail();
  if (!deflater_->Reset() || !Fits(30 + name.size())) return Fail();
  // Taken before Emit moves offset_, since the directory row must point at the start of the local
  // header.
  openOffset_ = offset_;
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, 20);
  Put16(header, kUtf8Name | kDescriptor);
  Put16(header, kDeflated);
  Put16(header, time_);
  Put16(header, date_);
  Put32(header, 0);  // checksum and sizes follow the data
  Put32(header, 0);
  Put32(header, 0);
  Put16(header, static_cast<uint16_t>(name.size()));
  Put16(header, 0);
  header += name;
  if (!Emit(header)) return false;
  open_ = true;
  openName_ = std::string(name);
  openCrc_ = 0;
  openSize_ = openCompressed_ = 0;
  in_.clear();
  return true;
}

bool ZipStream::DeflatePending(bool finish) {
  z_stream& z = deflater_->z;
  z.next_in = reinterpret_cast<Bytef*>(in_.data());
  z.avail_in = static_cast<uInt>(in_.size());
  packed_.resize(kBuffer);
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(packed_.data());
    z.avail_out = static_cast<uInt>(packed_.size());
    const int status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is let through: it comes when the last round filled packed_ exactly and nothing
    // is left to do. That round makes 0 bytes and leaves room, so the loop ends.
    if (status == Z_STREAM_ERROR) return Fail();
    const size_t made = packed_.size() - z.avail_out;
    openCompressed_ += made;
    if (!Fits(made) || !Emit(std::string_view(packed_.data(), made))) return false;
    if (finish ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  in_.clear();
  return true;
}

bool ZipStream::Write(std::string_view part) {
  if (failed_ || !open_) return Fail();
  openCrc_ = Crc(openCrc_, part);
  openSize_ += part.size();
  if (openSize_ >= kNo32) {
    tooBig_ = true;
    return Fail();
  }
  // Small parts gather until 64 KiB are waiting, which saves a deflate call for each; End takes
  // whatever is left.
  in_.append(part);
  return in_.size() < kBuffer || DeflatePending(false);
}

bool ZipStream::End() {
  if (failed_ || !open_) return Fail();
  // Runs even with nothing waiting, because Z_FINISH must still write the end of the deflate
  // stream.
  if (!DeflatePending(true)) return false;
  open_ = false;
  std::string descriptor;
  Put32(descriptor, 0x08074b50);
  Put32(descriptor, openCrc_);
  Put32(descriptor, static_cast<uint32_t>(openCompressed_));
  Put32(descriptor, static_cast<uint32_t>(openSize_));
  if (!Fits(descriptor.size()) || !Emit(descriptor)) return false;
  Record(openName_, kUtf8Name | kDescriptor, kDeflated, openCrc_, openCompressed_, openSize_, openOffset_);
  return true;
}

bool ZipStream::Finish() {
  if (failed_ || finished_ || open_) return Fail();
  const bool zip64 = entries_ >= 0xFFFF;  // the count no longer fits the end record's 16 bits
  const uint64_t directoryAt = offset_, directorySize = centralSize_;
  // Checks the whole tail before its first byte goes out: the directory, 22 bytes of end record
  // and, with ZIP64, 56 for its record and 20 for the locator.
  if (!Fits(directorySize + (zip64 ? 56 + 20 : 0) + 22)) return false;
  for (const std::string& part : central_)
    if (!Emit(part)) return false;
  std::vector<std::string>().swap(central_);
  std::string end;
  if (zip64) {
    const uint64_t recordAt = offset_;
    Put32(end, 0x06064b50);
    // The 56-byte record less its 4-byte signature and this 8-byte field.
    Put64(end, 44);  // the size of the rest of this record
    Put16(end, kMadeByUnix | 45);
    Put16(end, 45);
    Put32(end, 0);  // this disk
    Put32(end, 0);  // the directory's disk
    Put64(end, entries_);
    Put64(end, entries_);
    Put64(end, directorySize);
    Put64(end, directoryAt);
    Put32(end, 0x07064b50);  // the locator of that record
    Put32(end, 0);
    Put64(end, recordAt);
    Put32(end, 1);  // disks
  }
  // 0xFFFF sends a reader to the ZIP64 record for the true count; size and offset still fit their
  // 32 bits.
  const auto count = static_cast<uint16_t>(zip64 ? 0xFFFF : entries_);
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count);
  Put16(end, count);
  Put32(end, static_cast<uint32_t>(directorySize));
  Put32(end, static_cast<uint32_t>(directoryAt));
  Put16(end, 0);  // comment
  // The end records are short and would otherwise stay in the buffer.
  if (!Emit(end) || !Flush()) return false;
  finished_ = true;
  return true;
}

uint32_t Crc32(std::string_view bytes, uint32_t crc) {
  // zlib takes lengths as uInt: feed a long view in pieces.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
    bytes.remove_prefix(n);
  }
  return crc;
}

}  // namespace qb
