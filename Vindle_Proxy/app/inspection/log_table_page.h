#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace vindle::app {

// A live log shown as a table over the model's shown rows (searched and
// sorted by the model): a search field and a trash button above it, a reload
// on a timer while shown, an empty state over the table's viewport and one
// detail sheet at a time.
class LogTablePage : public QWidget {
  Q_OBJECT
 public:
  QSize sizeHint() const override { return {760, 600}; }

 protected:
  struct Look {
    QString name;  // the page's object name
    QString title;
    QString searchName, searchPlaceholder;
    QString trashName, trashTip;
    QString tableName;
    int stretchColumn = 0;                    // takes the width the others leave
    std::vector<std::pair<int, int>> widths;  // the others': column, pixels
    int emptyInset = 0;  // the empty state's margin inside the viewport
  };
  LogTablePage(const Look& look, QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;

  // The empty state (made by the page, a child of the table's viewport)
  // covers the viewport, whatever its size.
  void placeEmpty();
  // Shows `rows` (their column titles too) with the look's widths.
  void showModel(QAbstractItemModel& rows);
  // `load` every `intervalMs` while the page is shown, and when it is shown.
  void reloadWhileShown(int intervalMs, std::function<void()> load);
  // Activating a row opens its detail; its menu offers the detail and copies
  // the text `copied` gives for a row still shown (none: no menu).
  void followRows(std::function<void(const QString& id)> open, const QString& copyTitle,
                  std::function<std::optional<QString>(const QString& id)> copied);

  QLineEdit* search_;
  QToolButton* trash_;
  QTableView* table_;
  QWidget* empty_ = nullptr;
  QPointer<QDialog> detail_;

 private:
  int emptyInset_;
  int stretchColumn_;
  std::vector<std::pair<int, int>> widths_;
};

}  // namespace vindle::app
