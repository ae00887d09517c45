/*
 * Lists the loaded rule sites in a table and changes them through two stores on disk: the rule
 * files in the sites folder and the list of disabled file names. Both import buttons end in
 * Import; importing, enabling, disabling and deleting each write first and then call Reload, which
 * loads the sites again, redraws the table and runs the callback. The bare file name ties
 * everything together: it is the selected row's key, the entry in the disabled list and the key of
 * probed_.
 */
#include "gui/catalogue/rule_sites_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/textfile.h"
#include "desktop/dialogs.h"
#include "rules/cut.h"
#include "rules/limits.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"

namespace qb {
namespace {

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// A file name for a pasted rule: its site's name without the characters a
// file name cannot hold, or "rule" when nothing is left.
std::string FileNameFor(const std::string& siteName) {
  // Control bytes are dropped too, and the cast keeps UTF-8 bytes above 0x7F, which are negative
  // where char is signed. Leading dots go last: "..a/b" becomes "..ab", then "ab.json"; "..." ends
  // as "rule.json".
  std::string name;
  for (char c : siteName)
    if (c != '/' && c != '\\' && c != ':' && static_cast<unsigned char>(c) >= 0x20) name += c;
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  if (name.empty()) name = "rule";
  return name + ".json";
}

}  // namespace

RuleSitesWindow::RuleSitesWindow(QWidget* parent, std::string appDir, std::string setDir,
                                 std::function<void()> reloaded, Probe probe)
    : QDialog(parent),
      appDir_(std::move(appDir)),
      setDir_(std::move(setDir)),
      reloaded_(std::move(reloaded)),
      probe_(std::move(probe)) {
  setObjectName("RuleSitesWindow");
  setWindowTitle(QStringLiteral("书源管理"));
  resize(820, 360);
  auto* column = new QVBoxLayout(this);
  table_ = new QTableWidget(0, 4, this);
  table_->setObjectName("RuleTable");
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("名称"), QStringLiteral("文件"), QStringLiteral("上次检查"), QStringLiteral("状态")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  column->addWidget(table_, 1);
  auto* row = new QHBoxLayout();
  const auto button = [&](const char* name, const QString& caption, void (RuleSitesWindow::*action)()) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    // QDialog makes its push buttons auto-default, so without this Return could press an action,
    // deletion included.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, action);
    row->addWidget(b);
  };
  button("ImportFile", QStringLiteral("从文件导入…"), &RuleSitesWindow::ImportFromFile);
  button("ImportText", QStringLiteral("粘贴导入…"), &RuleSitesWindow::ImportFromText);
  button("Enable", QStringLiteral("启用"), &RuleSitesWindow::EnableSelected);
  button("Disable", QStringLiteral("停用"), &RuleSitesWindow::DisableSelected);
  button("Delete", QStringLiteral("删除"), &RuleSitesWindow::DeleteSelected);
  button("Check", QStringLiteral("立即检查"), &RuleSitesWindow::CheckNow);
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName("Close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  column->addLayout(row);
  Refresh();
}

void RuleSitesWindow::Refresh() {
  const auto& states = rules::RuleSiteStates();
  table_->setRowCount(static_cast<int>(states.size()));
  for (size_t i = 0; i < states.size(); ++i) {
    const rules::RuleSiteState& s = states[i];
    const std::string file = std::filesystem::path(s.file).filename().string();
    // Disabled is tested first, so a disabled site shows as such whatever its load result. Only a
    // site that is neither disabled nor ready shows its own state text.
    QString state = s.disabled ? QStringLiteral("已停用") : s.ready() ? QStringLiteral("可用") : U(s.state);
    // The probe's answer is added only while the site is ready; probed_ keeps it across other
    // reloads until the next check.
    if (const auto p = probed_.find(file); s.ready() && p != probed_.end()) state += QStringLiteral(" · ") + p->second;
    const QString cells[] = {U(s.name), U(file), U(s.checked), state};
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 1) item->setData(Qt::UserRole, U(file));
      table_->setItem(static_cast<int>(i), c, item);
    }
  }
  // The state column takes the rest of the width.
  for (int c = 0; c < 3; ++c) table_->resizeColumnToContents(c);
}

std::string RuleSitesWindow::SelectedFile() const {
  const int r = table_->currentRow();
  if (r < 0 || table_->item(r, 1) == nullptr) return {};
  return table_->item(r, 1)->data(Qt::UserRole).toString().toStdString();
}

void RuleSitesWindow::Reload() {
  // The load comes first because Refresh lists its result; the callback runs last, once the table
  // is up to date.
  rules::LoadRuleSites(rules::RuleSitesFolder(appDir_), rules::ReadDisabledRules(rules::DisabledRulesFile(setDir_)));
  Refresh();
  if (reloaded_) reloaded_();
}

void RuleSitesWindow::Import(const std::string& text, std::string fileName) {
  // The rule must load before anything is written.
  // Pasted text has no file yet: its errors name it "粘贴的文本".
  const rules::LoadResult loaded = rules::ParseRuleImport(text, fileName.empty() ? "粘贴的文本" : fileName);
  // One error refuses the whole import, even when other rules in it loaded. Text that parses
  // without errors but holds no rule is refused too, which also makes front() below valid.
  if (!loaded.errors.empty() || loaded.rules.empty()) {
    QString why = QStringLiteral("书源有误，未导入：");
    for (const rules::RuleError& e : loaded.errors) why += "\n" + U(e.Text());
    if (loaded.errors.empty()) why += QStringLiteral("\n其中没有书源");
    return dialogs::Error(this, why);
  }
  if (fileName.empty()) fileName = FileNameFor(rules::CleanName(loaded.rules.front().site.name));
  const std::filesystem::path folder = rules::RuleSitesFolder(appDir_);
  const std::filesystem::path target = folder / fileName;
  std::error_code ec;
  // A failure here has no message of its own; the write below reports when the file cannot be
  // stored.
  std::filesystem::create_directories(folder, ec);
  // Identical content raises no question but still goes on, so importing a file again switches it
  // back on.
  if (const auto old = ReadFileBytes(target); old && *old != text) {
    if (!dialogs::YesNo(this, QStringLiteral("导入书源"),
                        QStringLiteral("书源文件“%1”已存在且内容不同，要覆盖吗？").arg(U(fileName))))
      return;
  }
  if (!WriteFileAtomic(target, text))
    return dialogs::Error(this, QStringLiteral("无法写入书源文件“%1”").arg(U(target.string())));
  // An imported file is switched on.
  auto off = rules::ReadDisabledRules(rules::DisabledRulesFile(setDir_));
  if (std::erase(off, fileName) > 0) (void)rules::WriteDisabledRules(rules::DisabledRulesFile(setDir_), off);
  Reload();
}

void RuleSitesWindow::ImportFromFile() {
  const auto path = dialogs::OpenFile(this, QStringLiteral("导入书源"), QString(),
                                      QStringLiteral("书源文件（*.json） (*.json)"), QStringLiteral("json"));
  if (!path) return;
  const std::filesystem::path source = path->toStdString();
  ReadProblem problem = ReadProblem::None;
  // The read gets the size limit, and problem tells a file that is too large from one that cannot
  // be read.
  const auto text = ReadFileBytes(source, rules::kMaxRuleFileBytes, &problem);
  if (!text) {
    return dialogs::Error(this, problem == ReadProblem::TooLarge
                                    ? QStringLiteral("书源文件“%1”太大").arg(*path)
                                    : QStringLiteral("无法读取书源文件“%1”").arg(*path));
  }
  std::string name = source.filename().string();
  // Only the exact ending ".json" is left alone: "a.txt" becomes "a.txt.json" and "a.JSON" becomes
  // "a.JSON.json".
  if (source.extension() != ".json") name += ".json";
  Import(*text, name);
}

void RuleSitesWindow::ImportFromText() {
  const auto text = dialogs::PromptLines(this, QStringLiteral("导入书源"), QStringLiteral("粘贴书源（JSON）："));
  if (!text || text->trimmed().isEmpty()) return;
  const std::string bytes = text->toStdString();
  // Counted in UTF-8 bytes, the same limit as for a file; most Chinese characters take three.
  if (bytes.size() > rules::kMaxRuleFileBytes) return dialogs::Error(this, QStringLiteral("书源太大"));
  Import(bytes, {});
}

void RuleSitesWindow::EnableSelected() {
  const std::string file = SelectedFile();
  if (file.empty()) return dialogs::Message(this, QStringLiteral("请先选择一个书源"));
  auto off = rules::ReadDisabledRules(rules::DisabledRulesFile(setDir_));
  // Not in the list means already enabled: nothing to write or reload.
  if (std::erase(off, file) == 0) return;
  if (!rules::WriteDisabledRules(rules::DisabledRulesFile(setDir_), off))
    return dialogs::Error(this, QStringLiteral("无法写入书源状态文件"));
  Reload();
}

void RuleSitesWindow::DisableSelected() {
  const std::string file = SelectedFile();
  if (file.empty()) return dialogs::Message(this, QStringLiteral("请先选择一个书源"));
  auto off = rules::ReadDisabledRules(rules::DisabledRulesFile(setDir_));
  if (std::find(off.begin(), off.end(), file) != off.end()) return;
  off.push_back(file);
  if (!rules::WriteDisabledRules(rules::DisabledRulesFile(setDir_), off))
    return dialogs::Error(this, QStringLiteral("无法写入书源状态文件"));
  Reload();
}

void RuleSitesWindow::DeleteSelected() {
  const std::string file = SelectedFile();
  if (file.empty()) return dialogs::Message(this, QStringLiteral("请先选择一个书源"));
  if (!dialogs::YesNo(this, QStringLiteral("删除书源"), QStringLiteral("删除书源文件“%1”吗？").arg(U(file)))) return;
  std::error_code ec;
  // remove() sets no error when the file is already gone, so the steps below still tidy the list
  // and the table.
  std::filesystem::remove(rules::RuleSitesFolder(appDir_) / file, ec);
  if (ec) return dialogs::Error(this, QStringLiteral("无法删除书源文件“%1”").arg(U(file)));
  // Otherwise a file later placed there under the same name would start out disabled.
  auto off = rules::ReadDisabledRules(rules::DisabledRulesFile(setDir_));
  if (std::erase(off, file) > 0) (void)rules::WriteDisabledRules(rules::DisabledRulesFile(setDir_), off);
  Reload();
}

void RuleSitesWindow::CheckNow() {
  // Cleared before Reload, whose redraw would otherwise show the old answers.
  probed_.clear();
  Reload();
  if (!probe_) return;
  // Sites are probed one after another within this call, those not ready are skipped, and the
  // answers appear together in the last Refresh. The key must be formed as Refresh forms it.
  for (const rules::RuleSiteState& s : rules::RuleSiteStates())
    if (s.ready()) probed_[std::filesystem::path(s.file).filename().string()] = probe_(s.code);
  Refresh();
}

}  // namespace qb
