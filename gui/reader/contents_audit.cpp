/*
 * Turns the audit of the list's titles into row marks, row tooltips and a summary hint. The list
 * holds GBK text and the audit works in UTF-8, so titles are converted on the way in and notes on
 * the way out.
 */
#include "gui/reader/contents_audit.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "desktop/list_box.h"
#include "harvest/chapter_audit.h"

namespace qb {

void MarkContentsAudit(ListBox& list) {
  std::vector<std::string> titles;
  titles.reserve(list.Items().size());
  for (const std::string& line : list.Items()) titles.push_back(GbkToUtf8(line));
  const ChapterAudit audit = titles.empty() ? ChapterAudit{} : AuditChapters(titles);
  if (audit.findings.empty()) {
    // Clears what an earlier audit of this list may have left.
    list.SetRowMark({});
    list.SetRowHint({});
    list.SetHint("");
    return;
  }
  // Several findings at one entry read as one tooltip, one per line.
  auto notes = std::make_shared<std::map<int, std::string>>();
  for (const AuditFinding& f : audit.findings) {
    std::string& note = (*notes)[f.index];
    if (!note.empty()) note += "\n";
    note += Utf8ToGbk(f.note);
  }
  // Both callbacks share ownership of the notes, which therefore outlive this function.
  list.SetRowMark([notes](int row) { return notes->count(row) > 0; });
  list.SetRowHint([notes](int row) -> std::optional<std::string> {
    const auto it = notes->find(row);
    if (it == notes->end()) return std::nullopt;
    return it->second;
  });
  list.SetHint(Utf8ToGbk(audit.Summary()));
}

}  // namespace qb
