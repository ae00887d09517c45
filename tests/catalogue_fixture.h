// A prepared program folder and the three windows started on it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <memory>

#include "app/startup.h"
#include "base/gbk.h"
#include "base/textfile.h"
#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "desktop/qtext.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/progress/fetch_workers.h"
#include "gui/progress/progress_window.h"
#include "gui/reader/reader_window.h"
#include "temp_dir.h"

namespace qb::test {

// Runs each test against its own temporary folder: a test writes GBK data files there, queues
// answers for the dialogs, calls Start, then drives the windows and reads the files back. Tests
// pass and compare UTF-8 text, and the helpers convert it to and from GBK. The window accessors
// dereference the started program, so they need Start first. The dialog queues are shared by the
// whole process, so they are emptied around each test.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { dialogs::ClearQueues(), dialogs::TakeMessages(); }
  void TearDown() override {
    program_.reset();
    // This check must come before ClearQueues, which would discard the very answers it counts.
    EXPECT_EQ(dialogs::PendingAnswers(), 0) << "a queued answer was not asked for";
    dialogs::ClearQueues();
    QCoreApplication::processEvents();
  }

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path Path(const std::string& utf8) const { return dir_.path() / utf8; }

  // Writes a GBK data file from UTF-8 lines, each ended by CR LF.
  void WriteLines(const std::string& utf8Path, const std::vector<std::string>& utf8Lines) {
    // The lines {"a", "b"} become "a\r\nb\r\n", and an empty list gives an empty file.
    std::filesystem::create_directories(Path(utf8Path).parent_path());
    std::string bytes;
    for (const auto& l : utf8Lines) bytes += Gbk(l) + "\r\n";
    ASSERT_TRUE(WriteFileAtomic(Path(utf8Path), bytes));
  }
  std::string Read(const std::string& utf8Path) const {
    // The marker keeps a file that yields no bytes object distinct from an empty one, which reads
    // as "".
    return GbkToUtf8(ReadFileBytes(Path(utf8Path)).value_or("<missing>"));
  }
  bool Exists(const std::string& utf8Path) const { return std::filesystem::exists(Path(utf8Path)); }

  // Starts the program on the prepared folder (the settings file may be prepared first).
  CatalogueWindow& Start(const std::string& utf8Argument = {}) {
    StartOptions options;
    options.home = dir_.path();
    options.argument = Gbk(utf8Argument);
    std::string error;
    // A second Start builds the new program before the old one is destroyed; window references
    // from the first are then dangling.
    program_ = CreateProgram(options, &error);
    EXPECT_TRUE(program_) << error;
    return *program_->form1;
  }
  CatalogueWindow& form1() { return *program_->form1; }
  ReaderWindow& form2() { return *program_->form2; }
  ProgressWindow& form4() { return *program_->form4; }
  FetchWorkers& workers() { return *program_->workers; }

  static std::vector<std::string> Utf8(const std::vector<std::string>& gbk) {
    std::vector<std::string> out;
    for (const auto& l : gbk) out.push_back(GbkToUtf8(l));
    return out;
  }
  static std::vector<std::string> Messages() {
    std::vector<std::string> out;
    // Taking the messages removes them, so a second call returns just those shown since.
    for (const auto& m : dialogs::TakeMessages()) out.push_back(m.toStdString());
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Program> program_;
};

}  // namespace qb::test
