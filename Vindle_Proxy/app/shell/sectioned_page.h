#pragma once

// A page of rows in sections, scrolling, rebuilt whole from its model: the
// base of the data, log, traffic and statistics screens.

#include <QWidget>

class QVBoxLayout;

namespace vindle::app {

class ChevronRow;
class Destinations;

// A page of rows in sections, scrolling; rebuilt whole from its model.
class SectionedPage : public QWidget {
  Q_OBJECT
 public:
  explicit SectionedPage(const QString& objectName, QWidget* parent = nullptr);
  // A window of its own opens at a size that shows a screenful of rows.
  QSize sizeHint() const override { return {560, 680}; }

 protected:
  // Empties the list; then the page adds its sections again.
  void clearSections();
  // A section with an optional header and footer; rows go into the returned
  // layout.
  QVBoxLayout* addSection(const QString& header = {}, const QString& footer = {});
  // Above the scrolling list (search field, picker).
  QVBoxLayout* top() const { return top_; }
  void changeEvent(QEvent* event) override;
  virtual void rebuild() = 0;

  // A list row named `name` over `parent`: a column of lines `gap` apart, 4 px
  // above and below; returns the column.
  static QVBoxLayout* listRowColumn(const QString& name, int gap, QWidget* parent, QWidget** row);
  // Adds to `column` a line of `leading`, which takes the room left, then
  // `trailing`.
  static void addSpreadLine(QVBoxLayout* column, QWidget* leading, QWidget* trailing);
  // The row that opens the screen `id`; none when that screen is not built.
  static ChevronRow* destinationRow(const Destinations& destinations, const QString& id, const QString& title,
                                    const QString& symbol, QWidget* page);

 private:
  QVBoxLayout* top_;
  QVBoxLayout* sections_;
};

}  // namespace vindle::app
