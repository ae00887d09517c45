// "搜索全部书源…" (Ctrl+F): one search over every source. Each site's own
// search runs live beside the others and every site's stored book lists are
// searched offline; the rows (one per book: name, author, its sources with
// their latest chapter) appear and re-sort as the sources answer, and the
// line under them says how each source did. A double click on a source (or on
// a book: its first source) opens the book there.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "base/settings.h"
#include "harvest/find.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

class FindEverywhere;

class FindWindow final : public QDialog {
  Q_OBJECT
 public:
  FindWindow(QWidget* parent, Settings settings, std::string appDir);
  ~FindWindow() override;

  void Search();  // the words in the field
  void Cancel();
  // What the window shows, as it stands (tests).
  QTreeWidget* rows() const { return rows_; }
  QLineEdit* words() const { return words_; }
  QLabel* states() const { return states_; }
  bool Searching() const;

 signals:
  // A source chosen: the site (its code), the book's address, name and author (GBK; empty when none).
  void openRequested(int siteCode, const std::string& address, const std::string& gbkName,
                     const std::string& gbkAuthor);
  // Every source answered, failed or was cancelled.
  void finished();

 private:
  void Refresh();
  void Activated(QTreeWidgetItem* item);

  Settings settings_;
  std::string appDir_;
  std::unique_ptr<FindEverywhere> find_;
  bool finishedSent_ = false;
  QLineEdit* words_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTreeWidget* rows_ = nullptr;
  QLabel* states_ = nullptr;
};

}  // namespace qb
