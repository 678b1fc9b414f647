#pragma once

// The application's toasts: one on screen at a time, the others queued and
// shown one after another with a short gap. The host widget reads current()
// and calls dismiss() when the card is tapped, swiped or its action pressed.

#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

struct Toast {
  enum class Style { success, error, warning, info };

  Toast(Style s, QString t, std::optional<QString> m = std::nullopt, double seconds = kDefaultDuration)
      : style(s), title(std::move(t)), message(std::move(m)), duration(seconds) {}

  static constexpr double kDefaultDuration = 2.6;

  QUuid id = QUuid::createUuid();
  Style style;
  QString title;                    // shown verbatim
  std::optional<QString> message;   // shown when present and not empty
  std::optional<QString> icon;      // symbol name replacing the style's default
  std::optional<QString> actionTitle;
  std::function<void()> action;
  double duration;

  bool hasMessage() const { return message && !message->isEmpty(); }
  bool hasButton() const { return actionTitle.has_value() && static_cast<bool>(action); }
  QString symbol() const;
  // The accessible label: title, a full stop, a blank and the message.
  QString accessibleLabel() const;
  friend bool operator==(const Toast& a, const Toast& b) { return a.id == b.id; }
};

const char* defaultSymbol(Toast::Style style);

class ToastCenter final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kGapMilliseconds = 220;

  explicit ToastCenter(Scheduler& scheduler, QObject* parent = nullptr);
  ~ToastCenter() override;

  const std::optional<Toast>& current() const { return current_; }
  const std::deque<Toast>& queue() const { return queue_; }

  void show(Toast toast);
  void dismiss();

 signals:
  void changed();

 private:
  void present(Toast toast);
  static int durationMilliseconds(double seconds);

  Scheduler& scheduler_;
  std::optional<Toast> current_;
  std::deque<Toast> queue_;
  std::optional<Scheduler::TimerId> dismissTimer_;
  std::optional<Scheduler::TimerId> followUp_;
};

}  // namespace vindle::app
