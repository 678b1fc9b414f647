#pragma once

// The plain rows of the settings and data screens: a value, a chevron that
// leads on, or a toggle; each with an optional symbol in a 24 px column so
// that titles line up. The rows show their titles as they stand, never as
// markup: the caller translates them (or hands in a name, which stays as it
// is).

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/shell/design_tokens.h"

class QDateTime;
class QDialog;
class QHBoxLayout;
class QLayout;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

// Removes every item of `layout`, nested layouts included. Its widgets are
// gone at once (hidden, and no longer children, so findChild misses them) and
// deleted once control returns to the loop: the row being clicked may be one
// of them.
void clearLayout(QLayout* layout);
// Shows the widgets newly added to `layout` (those not hidden on purpose) and
// places them now, where the layout would do both only once control returns
// to the loop. A page refilled while it handles input needs it: the keys and
// clicks read in the same go (a busy program reads several at once) would
// otherwise fall through the rows not shown yet.
void showLaidOutNow(QLayout* layout);

// Paints the text of `widget` in `colour` through its palette, so that it
// follows the palette's later changes.
void setTextColour(QWidget* widget, const QColor& colour);
// A label in a type style and colour that shows `text` as it stands: names
// from profiles, servers and the network are never read as markup.
QLabel* plainLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent = nullptr);
// A centred, word-wrapped label in `style`; a `secondary` one in the
// palette's secondary text colour, read when painting.
QLabel* centredLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary = false);
// A label that shows `symbol` at `size` points in `colour`, centred.
QLabel* centredSymbol(const QString& symbol, const QColor& colour, int size, QWidget* parent);
// A page's title: `text` in the title type style.
QLabel* pageTitle(const QString& text, QWidget* parent);
// A word-wrapped label in the secondary text colour of the scheme in force,
// its font `factor` times the default size.
QLabel* secondaryLabel(const QString& text, double factor, QWidget* parent);
// A settings page's small heading: `text` in capitals, demi-bold, in a
// secondaryLabel at 0.9 times the default size.
QLabel* smallHeading(const QString& text, QWidget* parent);
// A word-wrapped label in the secondary text colour of the scheme in force.
QLabel* secondaryText(const QString& text, QWidget* parent, TextStyle style = TextStyle::caption);
// Makes the font of `widget` demi-bold, its size as it is.
void setDemiBold(QWidget* widget);
// Sets the font of `widget` to `factor` times its size, of `weight`; the
// fixed font of that size when `mono`.
void scaleFont(QWidget* widget, double factor, QFont::Weight weight = QFont::Normal, bool mono = false);
// A command to run in a terminal, in the fixed font and selectable, named
// `name`: the rows that tell what to type.
QLabel* commandLabel(const QString& command, const QString& name, QWidget* parent);
// The update rows of a downloaded rule list, added to `column`: "Last
// Updated" with the time since, then "Update Now" at the start of a row and
// at its far end the "Updating…" note a page shows while the update runs.
struct UpdateRows {
  QWidget* updatedRow;
  QLabel* updated;
  QPushButton* button;
  QLabel* progress;
  // The time since `lastUpdated` (none yet: its row hidden); while
  // `updating`, the note and a disabled button.
  void show(const std::optional<QDateTime>& lastUpdated, bool updating) const;
};
UpdateRows addUpdateRows(QVBoxLayout* column, const QString& buttonName, QWidget* parent);
// A flat button that opens a list's source: `text` in the secondary colour
// (on one line unless `wrap`), a spacer, then the outside-link symbol of
// `symbolSize` points. A click hands `url` to `openUrl`, when given.
QPushButton* sourceLinkButton(const QString& text, int symbolSize, bool wrap, const QString& url,
                              std::function<void(const QString& url)> openUrl, QWidget* parent);
// An indeterminate progress bar at most `maxWidth` wide: the pages' spinners.
QWidget* busyBar(int maxWidth, QWidget* parent = nullptr);
// A section's heading: `text` in capitals, a bold caption in the secondary
// text colour.
QLabel* sectionCaption(const QString& text, QWidget* parent);
// Adds to `column` a gap of spacing::s, then the sectionCaption of `text`:
// how a settings page starts each of its sections.
QLabel* addSectionCaption(QVBoxLayout* column, const QString& text, QWidget* parent);
// A flat (auto-raised) tool button named `name` that shows `symbol` in
// `colour`, drawn at `pixels`: the pages' add, refresh and delete buttons.
QToolButton* symbolButton(const QString& name, const QString& symbol, const QColor& colour, int pixels,
                          QWidget* parent);
// A picker's choice: a flat button named `name` for `title` (its accessible
// name) under the pointing hand, into `button`, and the line laid out on it,
// `inset` in from its sides and spacing::xs from its top and bottom, to fill.
QHBoxLayout* choiceButton(const QString& name, const QString& title, int inset, QPushButton** button,
                          QWidget* parent = nullptr);
// Completes a choice filled on `line`: the accent checkmark (named "checked")
// at its end when `checked`; every label on `button` lets clicks through.
void finishChoice(QPushButton* button, QHBoxLayout* line, bool checked);
// A tool button named `name` that shows `symbol` in `colour`, with `tip` as
// its tool tip: the share, clear, copy and edit buttons over a text.
QToolButton* tipButton(const QString& name, const QString& symbol, const QColor& colour, const QString& tip,
                       QWidget* parent);
// A search box named `name` with a clear button, showing `placeholder` while
// empty and `text` to begin with.
QLineEdit* searchField(const QString& name, const QString& placeholder, QWidget* parent,
                       const QString& text = QString());
// A scroll area without a frame whose widget takes the area's width: how the
// pages and sheets scroll. `content`, when given, becomes that widget.
QScrollArea* framelessScrollArea(QWidget* parent, QWidget* content = nullptr);
// An information alert over `parent` named `name` that shows `text` under
// `title` with an OK button, deleted once it closes: a model's message to the
// user. Open it.
QMessageBox* noticeBox(const QString& name, const QString& title, const QString& text, QWidget* parent);
// Shows a message box's text and informative text as typed, whatever they
// hold: what links, files, peers and servers say is never read as markup.
void showPlainText(QMessageBox* box);
// A label that shows `text` as typed, never as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A warning alert over `parent` named `name`: `title` heads the text too
// (not every window manager draws a title), `text` below it as plain text
// whatever it holds (a path, quotes, a peer's words), an OK button; deleted
// once it closes. Open it.
QMessageBox* warningAlert(const QString& name, const QString& title, const QString& text, QWidget* parent);
// A sheet over `parent` titled `title` (named `name`, when given) that is
// deleted once it closes: the pages' editors and import sheets.
QDialog* closingSheet(QWidget* parent, const QString& title, const QString& name = {});
// A column (a line) laid out on `widget`, or standing alone to be added to
// another layout, without margins of its own and its items `gap` apart (the
// style's spacing when negative): how rows, texts and blocks inside a page
// are laid out.
QVBoxLayout* bareColumn(QWidget* widget = nullptr, int gap = -1);
QHBoxLayout* bareLine(QWidget* widget = nullptr, int gap = -1);
// A row with `title` at the leading edge and `trailing` (moved into the row)
// at the trailing edge.
QWidget* titledLine(const QString& title, QWidget* trailing, QWidget* parent);
// Makes `page` a scroll area over a padded column of sections, `gap` apart;
// returns the column to fill.
QVBoxLayout* scrolledColumn(QWidget* page, int gap = spacing::s);
// The same under the page's `title`, which scrolls with the sections.
QVBoxLayout* titledColumn(QWidget* page, const QString& title, int gap = spacing::s);
// Adds to `column` the layout a page fills again on each rebuild, its items
// `gap` apart, with the stretch below it; returns that layout.
QVBoxLayout* rebuiltBody(QVBoxLayout* column, int gap);
// Adds to `outer` (with `stretch`) a frameless scroll area of `page` over a
// column padded 16 px, its items `gap` apart; returns the column.
QVBoxLayout* paddedScrollColumn(QVBoxLayout* outer, QWidget* page, int gap, int stretch = 0);
// Adds to `outer` a scroll area that takes the rest of the page and scrolls
// only down; returns the widget it scrolls, to lay out.
QWidget* scrollingBody(QWidget* page, QVBoxLayout* outer);
// The same over a column of list rows; returns the column.
QVBoxLayout* listScrollColumn(QWidget* page, QVBoxLayout* outer);
// Adds to `outer` a stack of pages over `page` whose first is `root`; the
// pages pushed on it cover the root until they are taken off again.
QStackedWidget* pageStack(QWidget* page, QVBoxLayout* outer, QWidget* root);
// Shows `page` on `stack`, over its root; what it returns takes the page off
// (deleted once control returns to the loop) and shows the root again.
std::function<void()> pushOnStack(QStackedWidget* stack, QWidget* page);
// Leaves `page`: the Back of the column it was pushed onto; a page that is
// a window of its own, or a dialog's, closes that. A page of the main window
// that was not pushed stays.
void leavePage(QWidget* page);
// Runs `refresh` each time `page` is shown, before it paints: the pages read
// their model again there (a model that finds something moved tells the page
// to rebuild).
void refreshOnShow(QWidget* page, std::function<void()> refresh);
// Lays `page` out now with its `build` (a rebuild, or a refresh of its
// widgets) and again on every change of `model`; asks the model to `refresh`,
// when given, each time the page is shown.
// Whether a menu, or a dialog not opened on `page` itself, is open over
// it: a rebuild then would tear down what the menu or dialog came from.
bool coveredByMenuOrDialog(const QWidget* page);
// Runs `build` now, or, while `page` is covered, once the menu or dialog has
// closed (changes meanwhile make one rebuild).
void rebuildWhenUncovered(QWidget* page, std::function<void()> build);
template <class Page, class Model>
void followModel(Page* page, Model& model, void (Page::*build)()) {
  QObject::connect(&model, &Model::changed, page, [page, build] { rebuildWhenUncovered(page, [page, build] { (page->*build)(); }); });
  (page->*build)();
}
template <class Page, class Model>
void followModel(Page* page, Model& model, void (Page::*build)(), void (Model::*refresh)()) {
  followModel(page, model, build);
  refreshOnShow(page, [&model, refresh] { (model.*refresh)(); });
}
// Runs `build` on `page` once control returns to the loop after each change
// of `model`: a change may come from inside a handler of the rows that
// `build` replaces.
template <class Page, class Model>
void rebuildAfterChange(Page* page, Model& model, void (Page::*build)()) {
  QObject::connect(&model, &Model::changed, page,
                   [page, build] { QMetaObject::invokeMethod(page, build, Qt::QueuedConnection); });
}
// Runs `refresh` (when given) each time `page` is shown and keeps `timer`
// running while it is on screen: started on show, stopped on hide.
void tickWhileShown(QWidget* page, class QTimer* timer, std::function<void()> refresh = {});

// A surface (a row, a card) that runs `action` on a left click released
// over it and `menu`, when given, on a right click at the pointer's place.
class ClickableSurface final : public QWidget {
 public:
  explicit ClickableSurface(std::function<void()> action, std::function<void(QPoint)> menu = {},
                            QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(class QMouseEvent* event) override;

 private:
  std::function<void()> action_;
  std::function<void(QPoint)> menu_;
};

class ValueRow final : public QWidget {
  Q_OBJECT
 public:
  // `title` comes translated (or is a name); `value` is shown as it is.
  ValueRow(const QString& title, const QString& value, const std::optional<QString>& symbol = std::nullopt,
           QWidget* parent = nullptr);
  void setValue(const QString& value) { value_->setText(value); }

 private:
  QLabel* value_;
};

class ChevronRow final : public QWidget {
  Q_OBJECT
 public:
  ChevronRow(const QString& title, const std::optional<QString>& symbol = std::nullopt, QWidget* parent = nullptr);

 signals:
  void activated();

 protected:
  void mouseReleaseEvent(class QMouseEvent* event) override;
};

// A row that runs an action: its symbol and title sit where the other rows
// have theirs, both in the accent colour (red when it deletes something).
// Clicked, or Return/Space while it has the focus.
class ActionRow final : public QWidget {
  Q_OBJECT
 public:
  // The title is shown verbatim (not translated).
  ActionRow(const QString& title, const QString& symbol, bool destructive = false, QWidget* parent = nullptr);

 signals:
  void activated();

 protected:
  void mouseReleaseEvent(class QMouseEvent* event) override;
  void keyPressEvent(class QKeyEvent* event) override;
  // A thin ring in the accent colour while the row has the keyboard focus.
  void paintEvent(class QPaintEvent* event) override;
};

class ToggleRow final : public QWidget {
  Q_OBJECT
 public:
  // The title is shown verbatim (not translated).
  ToggleRow(const QString& title, bool on, const std::optional<QString>& symbol = std::nullopt,
            QWidget* parent = nullptr);
  QCheckBox* toggle() const { return toggle_; }

 signals:
  void toggled(bool on);

 protected:
  // A click anywhere on the row (its title, its symbol) flips the switch.
  void mouseReleaseEvent(class QMouseEvent* event) override;

 private:
  QCheckBox* toggle_;
};

// A collapsible section: a full-width header (label, then a chevron at the
// trailing edge) and the content under it while expanded. The expansion
// belongs to the caller: setExpanded() from outside, expandedChanged() when
// the header is clicked.
class DisclosureGroup final : public QWidget {
  Q_OBJECT
 public:
  DisclosureGroup(const QString& label, QWidget* content, bool expanded = false, QWidget* parent = nullptr);
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  void toggle() { setExpanded(!expanded_); }
  QString chevronSymbol() const { return expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"); }

 signals:
  void expandedChanged(bool expanded);

 private:
  QPushButton* header_;
  QLabel* chevron_;
  QWidget* content_;
  bool expanded_;
};

}  // namespace vindle::app
