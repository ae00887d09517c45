// A list box over GBK lines: the lines are kept byte for byte (a line is never
// changed by a round trip through Unicode) and shown with a fixed line height,
// so lists of many thousand lines stay fast.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class GbkLinesModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const std::vector<std::string>& lines() const { return lines_; }
  void SetLines(std::vector<std::string> lines);
  void Append(std::string line);
  void Remove(int row);

 private:
  std::vector<std::string> lines_;
};

class ListBox final : public QListView {
  Q_OBJECT
 public:
  explicit ListBox(QWidget* parent = nullptr);

  const std::vector<std::string>& Items() const { return model_->lines(); }
  int Count() const { return static_cast<int>(model_->lines().size()); }
  const std::string& Line(int i) const { return model_->lines().at(static_cast<size_t>(i)); }
  void SetItems(std::vector<std::string> lines);  // clears the selection
  void Clear() { SetItems({}); }
  void Add(std::string line);
  void Delete(int i);

  // The selected line, -1 when none.
  int ItemIndex() const;
  void SetItemIndex(int i);

  // An integer the program keeps with the list (the introduction busy mark).
  int Tag = 0;

  // The list's tooltip (a GBK text), shown over the lines for HintHideMs()
  // (platform/hints.h); an empty hint shows none.
  void SetHint(std::string_view gbk);
  const std::string& Hint() const { return hint_; }
  // A tooltip of its own for the line under the mouse (GBK), when the function
  // gives one; other lines show the list's hint.
  void SetRowHint(std::function<std::optional<std::string>(int row)> rowHint) { rowHint_ = std::move(rowHint); }

 signals:
  // A mouse click on a line, or a keyboard move that changed the selected line
  // (setting ItemIndex from the program does not count).
  void Clicked();
  void DoubleClicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  GbkLinesModel* model_;
  std::string hint_;
  std::function<std::optional<std::string>(int row)> rowHint_;
};

}  // namespace qb
