#include "export/export_text.h"

#include "base/gbk.h"
#include "base/paths.h"
#include "base/textfile.h"
#include "harvest/harvest.h"

namespace qb {

std::string BookTextHead(std::string_view name, std::string_view author) {
  std::string head = std::string(name) + "\n";
  if (!author.empty()) head += "作者：" + std::string(author) + "\n";
  return head + "\n";
}

std::string ChapterTextPart(const BookChapter& chapter, bool first) {
  std::string part = first ? "" : "\n";
  part += chapter.title + "\n\n";
  for (const Block& block : chapter.blocks) {
    if (block.kind == Block::Kind::Text) part += "　　" + block.text + "\n";
  }
  return part;
}

namespace {

// The list of the chapters taken from other sources, after the last chapter.
// Its lines are indented as paragraphs are, so that the file's chapters are
// still its lines that are neither blank nor indented.
std::string BorrowedTextPart(const std::vector<BorrowedEntry>& borrowed, const ExportRequest& request) {
  std::string part = "\n　　" + GbkToUtf8(BorrowedListHeading()) + "\n";
  for (const BorrowedEntry& b : borrowed)
    part += "　　" +
            GbkToUtf8(
                BorrowedListLine({b.entry, request.chapters.names[static_cast<size_t>(b.entry)], b.siteName, b.url})) +
            "\n";
  return part;
}

}  // namespace

std::string EncodeText(std::string_view utf8, const TextExportOptions& options) {
  std::string lines;
  if (options.crlf) {
    lines.reserve(utf8.size() + utf8.size() / 16);
    for (const char c : utf8) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
  } else {
    lines = std::string(utf8);
  }
  return options.gbk ? Utf8ToGbk(lines) : lines;
}

ExportResult ExportBookText(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                            const TextExportOptions& options, const ExportProgress& progress,
                            const std::atomic<bool>* stop) {
  ExportResult result = StartFileExport(ctx.appDir(), site, request, ".txt");
  if (result.end != ExportEnd::Finished) return result;
  const auto failed = [&result] {
    result.end = ExportEnd::Failed;
    result.error = result.file;
    return result;
  };
  // The book goes to the file chapter by chapter, beside its place until it
  // is complete: the whole text is never held at once.
  if (!EnsureFolder(ctx.appDir() + "download\\")) return failed();
  PartFile file(RealPath(result.file));
  const std::string author = GbkToUtf8(CatalogueAuthor(ctx.appDir(), site, request.bookAddress));
  if (!file.Append(EncodeText(BookTextHead(GbkToUtf8(request.bookName), author), options))) return failed();
  bool first = true;
  ForEachBookChapter(
      ctx, site, request,
      [&](BookChapter& chapter, HarvestContext&) {
        if (!file.Append(EncodeText(ChapterTextPart(chapter, first), options))) return false;
        first = false;
        return true;
      },
      progress, stop, result);
  if (result.end == ExportEnd::Failed) return failed();
  if (result.end != ExportEnd::Finished) return result;
  if (!result.borrowed.empty() && !file.Append(EncodeText(BorrowedTextPart(result.borrowed, request), options)))
    return failed();
  if (!file.Commit()) return failed();
  return result;
}

}  // namespace qb
