#pragma once

// The kit's display pieces besides rows and buttons: the card container,
// statistic tile, capsule labels, message strip, empty-state placeholder,
// protocol picker row, help button and the width-limited column. They keep
// no state beyond what the caller gives them (the help sheet aside) and take
// their colours and fonts from the design tokens. Every text they are given
// is shown as it stands: the caller hands it in already translated (its own
// tr() over a literal), or as a name that is never translated.

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "model/proxy_protocol.h"

namespace vindle::app {

// Content on the card surface: 16 px padding, the surface colour in a 12 px
// rounded rectangle with a faint rim, and a shadow.
class Card final : public QWidget {
  Q_OBJECT
 public:
  explicit Card(QWidget* content, bool elevated = true, QWidget* parent = nullptr);
  bool isElevated() const { return elevated_; }
  // The surface's rectangle inside the widget (the rest is shadow room).
  QRectF surfaceRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool elevated_;
};

class StatTile final : public QWidget {
  Q_OBJECT
 public:
  // `label` comes translated; `value` is shown as it is.
  StatTile(const QString& label, const QString& value, const std::optional<QString>& icon, const QColor& colour,
           QWidget* parent = nullptr);
};

// A text on a capsule. Badge: bold white text on `colour`; an empty badge is
// no view at all. Pill: filled (white on `colour`) or tinted (`colour` on 12 %
// of it); never wraps or shrinks.
class Capsule : public QWidget {
  Q_OBJECT
 public:
  QString text() const { return text_; }
  QColor fill() const { return fill_; }
  QColor textColour() const { return textColour_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  Capsule(const QString& text, const QColor& fill, const QColor& textColour, QMargins padding, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor fill_;
  QColor textColour_;
  QMargins padding_;
};

class Badge final : public Capsule {
  Q_OBJECT
 public:
  Badge(const QString& text, const QColor& colour, QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

class Pill final : public Capsule {
  Q_OBJECT
 public:
  Pill(const QString& text, const QColor& colour, bool filled, QWidget* parent = nullptr);
};

enum class BannerStyle { info, warning, error, success };
struct BannerLook {
  QColor colour;
  QString symbol;
};
BannerLook bannerLook(BannerStyle style);

class InlineBanner final : public QWidget {
  Q_OBJECT
 public:
  // `message` is shown as it is; `icon` replaces the style's own symbol.
  InlineBanner(const QString& message, BannerStyle style, const std::optional<QString>& icon = std::nullopt,
               QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  QColor colour_;
};

class EmptyStateView final : public QWidget {
  Q_OBJECT
 public:
  // `title`, `subtitle` and `actionTitle` come translated. The button shows
  // only when both a title and an action are given.
  EmptyStateView(const QString& icon, const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                 const std::optional<QString>& actionTitle = std::nullopt, std::function<void()> action = {},
                 QWidget* parent = nullptr);
};

// A protocol in the server editor's type picker: an unavailable protocol is
// greyed with a red "UNAVAILABLE" badge; the selected one has a checkmark.
class ProtocolBadgeRow final : public QWidget {
  Q_OBJECT
 public:
  ProtocolBadgeRow(ProxyProtocol protocol, bool isSelected, QWidget* parent = nullptr);
};

// A question-mark button that opens one help sheet at a time: the topic and
// its explanation (both translated by the caller), with "Done".
class HelpButton final : public QToolButton {
  Q_OBJECT
 public:
  HelpButton(const QString& title, const QString& explanation, QWidget* parent = nullptr);
  bool showingHelp() const { return !sheet_.isNull(); }
  QDialog* sheet() const { return sheet_; }

 signals:
  void showingHelpChanged(bool showing);

 private:
  void onClicked();

  QString title_;
  QString explanation_;
  QPointer<QDialog> sheet_;
};

// The help sheet itself, not yet shown: the topic and its explanation in a
// scrolling column, and "Done".
QDialog* makeHelpSheet(const QString& title, const QString& explanation, QWidget* parent);

// A choice on a card: a symbol, a title and a subtitle that wraps (never
// cut), a chevron (or a check when chosen), on the surface with a rim that
// takes the highlight tint when checked. Colours come from the palette when
// painting, so a theme switch shows at once.
class ChoiceCard final : public QAbstractButton {
  Q_OBJECT
 public:
  ChoiceCard(const QString& symbol, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  const QString& title() const { return title_; }
  const QString& subtitle() const { return subtitle_; }
  // Shown in red instead of the subtitle's grey (a failed action).
  void setSubtitleIsError(bool error);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect textRect(const QRect& card) const;
  QString symbol_;
  QString title_;
  QString subtitle_;
  bool error_ = false;
  bool hovered_ = false;
};

// Horizontal size class of the window a screen is placed in.
enum class SizeClass { none, compact, regular };

// In the regular size class the content is held to `maxWidth` and centred in
// the available width; otherwise it is left as it is.
class RegularWidthColumn final : public QWidget {
  Q_OBJECT
 public:
  RegularWidthColumn(QWidget* content, SizeClass sizeClass, int maxWidth, QWidget* parent = nullptr);
};

}  // namespace vindle::app
