// "书源管理…": the installed rule files with their states, and the import,
// switching on and off, deletion and fresh check of them. Every change reloads
// the rule sites and tells the catalogue window, which rebuilds its 网站 menu.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <string>

class QTableWidget;
class QPushButton;

namespace qb {

class RuleSitesWindow final : public QDialog {
  Q_OBJECT
 public:
  // appDir and setDir as the program keeps them (GBK, ending in "\\");
  // `reloaded` runs after each reload of the rule sites.
  // `probe`, when given, fetches a ready site's categories for "立即检查"
  // and says what came back.
  using Probe = std::function<QString(int code)>;
  RuleSitesWindow(QWidget* parent, std::string appDir, std::string setDir, std::function<void()> reloaded,
                  Probe probe = {});

  // The actions behind the buttons, on the selected row where they need one.
  void ImportFromFile();
  void ImportFromText();
  void EnableSelected();
  void DisableSelected();
  void DeleteSelected();
  void CheckNow();
  // Lists the states of the last load.
  void Refresh();

  QTableWidget* table() const { return table_; }

 private:
  // Writes a rule file's text into the sites folder under `fileName` (UTF-8,
  // no folder) once it loads; asks before replacing a different file.
  void Import(const std::string& text, std::string fileName);
  void Reload();
  std::string SelectedFile() const;  // the selected row's file name, "" for none

  std::string appDir_, setDir_;
  std::function<void()> reloaded_;
  Probe probe_;
  std::map<std::string, QString> probed_;  // the last check's answer by file name
  QTableWidget* table_ = nullptr;
};

}  // namespace qb
