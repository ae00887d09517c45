// The streaming zip writer, read back with libzip (its consistency check on):
// whole and parted entries of every size class, the stored first entry at its
// fixed place without an extra field, the ZIP64 end records past 65,534
// entries, the refusal of an archive that would pass its limit, and a sink
// that fails.
#include "base/zip_stream.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qb {
namespace {

struct ReadEntry {
  std::string name, bytes;
  int method = -1;
};

// The entries of an archive held in memory; none, with `error` set, when
// libzip cannot open it.
std::vector<ReadEntry> ReadArchive(const std::string& archive, std::string* error = nullptr) {
  std::vector<ReadEntry> entries;
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &e);
  zip_t* z = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &e) : nullptr;
  if (!z) {
    if (error) *error = zip_error_strerror(&e);
    if (source) zip_source_free(source);
    zip_error_fini(&e);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ReadEntry entry{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    // Reading on to the end makes libzip compare the checksum.
    char more = 0;
    if (!f || zip_fread(f, entry.bytes.data(), entry.bytes.size()) != static_cast<zip_int64_t>(entry.bytes.size()) ||
        zip_fread(f, &more, 1) != 0)
      entry.bytes = "<unreadable>";
    if (f) zip_fclose(f);
    entries.push_back(std::move(entry));
  }
  zip_close(z);
  zip_error_fini(&e);
  return entries;
}

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Text(size_t n) {
  std::string text;
  while (text.size() < n) text += "第一章　林知夏推开门。“你来了？”他问。\n";
  text.resize(n);
  return text;
}

enum class How { Stored, Deflated, InParts };

struct EntryCase {
  const char* name;
  std::string bytes;
  How how;
};

struct ArchiveCase {
  const char* label;
  std::vector<EntryCase> entries;
};
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.label; }

class ZipStreamTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ZipStreamTest, ReadsBackEntryForEntry) {
  std::string archive;
  int calls = 0;
  ZipStream zip([&](std::string_view bytes) {
    archive += bytes;
    ++calls;
    return true;
  });
  for (const EntryCase& e : GetParam().entries) {
    if (e.how == How::InParts) {
      ASSERT_TRUE(zip.Begin(e.name));
      // Parts of uneven sizes, some empty, some larger than the writer's buffer.
      size_t at = 0;
      for (size_t step = 1; at < e.bytes.size(); step = step * 7 + 3) {
        const size_t n = std::min(step % 150000, e.bytes.size() - at);
        ASSERT_TRUE(zip.Write(std::string_view(e.bytes).substr(at, n)));
        at += n;
      }
      ASSERT_TRUE(zip.End());
    } else {
      ASSERT_TRUE(
          zip.Add(e.name, e.bytes, e.how == How::Stored ? ZipStream::Method::Stored : ZipStream::Method::Deflated));
    }
  }
  ASSERT_TRUE(zip.Finish());
  EXPECT_EQ(zip.entries(), GetParam().entries.size());
  std::string error;
  const std::vector<ReadEntry> read = ReadArchive(archive, &error);
  ASSERT_EQ(read.size(), GetParam().entries.size()) << error;
  for (size_t i = 0; i < read.size(); ++i) {
    const EntryCase& e = GetParam().entries[i];
    EXPECT_EQ(read[i].name, e.name);
    EXPECT_TRUE(read[i].bytes == e.bytes) << e.name << ": " << read[i].bytes.size() << " bytes for " << e.bytes.size();
    EXPECT_EQ(read[i].method, e.how == How::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
  }
  // The sink is called a buffer at a time, not once a header.
  EXPECT_LE(calls, 2 + static_cast<int>(archive.size() / (32 << 10)));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipStreamTest,
    ::testing::Values(
        ArchiveCase{"Empty", {}},
        ArchiveCase{"OneOfEach",
                    {{"mimetype", "application/epub+zip", How::Stored},
                     {"OEBPS/c0.xhtml", Text(5000), How::Deflated},
                     {"OEBPS/nav.xhtml", Text(3000), How::InParts}}},
        ArchiveCase{"EmptyEntries", {{"a", "", How::Stored}, {"b", "", How::Deflated}, {"c", "", How::InParts}}},
        ArchiveCase{"Utf8Names", {{"OEBPS/第一章.xhtml", Text(100), How::Deflated}, {"图/红.png", "x", How::Stored}}},
        // Larger than the writer's buffer: stored noise goes to the sink whole,
        // deflated noise grows, a long text in parts deflates in many rounds.
        ArchiveCase{"LargerThanTheBuffer",
                    {{"noise.bin", Noise(300000, 1), How::Stored},
                     {"noise.z", Noise(200000, 2), How::Deflated},
                     {"long.xhtml", Text(3000000), How::InParts},
                     {"noise.parts", Noise(400000, 3), How::InParts},
                     {"after", "end", How::Deflated}}}),
    [](const auto& info) { return std::string(info.param.label); });

// The first entry stored as a container of that kind needs it: its name at
// byte 30 and its bytes at 38, since the local header has no extra field.
TEST(ZipStreamLayoutTest, AStoredFirstEntryStandsAtItsFixedPlace) {
  std::string archive;
  ZipStream zip([&](std::string_view bytes) {
    archive += bytes;
    return true;
  });
  ASSERT_TRUE(zip.Add("mimetype", "application/epub+zip", ZipStream::Method::Stored));
  ASSERT_TRUE(zip.Add("OEBPS/c0.xhtml", Text(2000), ZipStream::Method::Deflated));
  ASSERT_TRUE(zip.Finish());
  ASSERT_GT(archive.size(), 58u);
  EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04"));
  EXPECT_EQ(archive.substr(8, 2), std::string("\0\0", 2));   // stored
  EXPECT_EQ(archive.substr(28, 2), std::string("\0\0", 2));  // no extra field
  EXPECT_EQ(archive.substr(30, 28), "mimetypeapplication/epub+zip");
}

// 70,000 entries: more than the end record's count holds, so the ZIP64 end
// records carry it.
TEST(ZipStreamLayoutTest, ManyEntriesGetTheZip64EndRecords) {
  std::string archive;
  ZipStream zip([&](std::string_view bytes) {
    archive += bytes;
    return true;
  });
  constexpr int kCount = 70000;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(zip.Add("c" + std::to_string(i), std::to_string(i), ZipStream::Method::Stored));
  ASSERT_TRUE(zip.Finish());
  EXPECT_NE(archive.find(std::string("PK\x06\x06", 4)), std::string::npos);
  std::string error;
  const std::vector<ReadEntry> read = ReadArchive(archive, &error);
  ASSERT_EQ(read.size(), static_cast<size_t>(kCount)) << error;
  EXPECT_EQ(read[kCount - 1].name, "c69999");
  EXPECT_EQ(read[kCount - 1].bytes, "69999");
}

// An archive that would pass the limit is refused whichever step would pass
// it, and nothing goes to the sink after the refusal.
TEST(ZipStreamLimitTest, AnArchivePastTheLimitIsRefused) {
  enum Step { WholeEntry, PartedEntry, Directory };
  for (const Step step : {WholeEntry, PartedEntry, Directory}) {
    std::string archive;
    ZipStream zip(
        [&](std::string_view bytes) {
          archive += bytes;
          return true;
        },
        20000);
    ASSERT_TRUE(zip.Add("first", Noise(15000, 4), ZipStream::Method::Stored));
    bool refused = false;
    if (step == WholeEntry) {
      refused = !zip.Add("second", Noise(6000, 5), ZipStream::Method::Stored);
    } else if (step == PartedEntry) {
      refused = !zip.Begin("second") || !zip.Write(Noise(80000, 6)) || !zip.End();
    } else {
      // The entries fit; their directory does not.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(zip.Add("x" + std::to_string(i), "", ZipStream::Method::Stored));
      refused = !zip.Finish();
    }
    EXPECT_TRUE(refused) << step;
    EXPECT_TRUE(zip.tooBig()) << step;
    EXPECT_FALSE(zip.ok()) << step;
    const size_t written = archive.size();
    EXPECT_LE(written, 20000u) << step;
    EXPECT_FALSE(zip.Add("later", "x", ZipStream::Method::Stored));
    EXPECT_FALSE(zip.Finish());
    EXPECT_EQ(archive.size(), written) << step;
  }
}

// A sink that fails fails the archive: every later step gives false and the
// sink is not called again; tooBig stays unset.
TEST(ZipStreamSinkTest, AFailedWriteFailsTheArchive) {
  int calls = 0;
  ZipStream zip([&](std::string_view) { return ++calls < 3; });
  // Larger than the buffer: its header and its bytes go out at once, then the next header fails.
  ASSERT_TRUE(zip.Add("a", Noise(100000, 7), ZipStream::Method::Stored));
  EXPECT_FALSE(zip.Add("b", Noise(100000, 8), ZipStream::Method::Stored));
  EXPECT_FALSE(zip.ok());
  EXPECT_FALSE(zip.Begin("c"));
  EXPECT_FALSE(zip.Finish());
  EXPECT_FALSE(zip.tooBig());
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace qb
