#include "app_models/shell/toast_center.h"

#include <cmath>

namespace vindle::app {

const char* defaultSymbol(Toast::Style style) {
  switch (style) {
    case Toast::Style::success: return "checkmark.circle.fill";
    case Toast::Style::error: return "exclamationmark.octagon.fill";
    case Toast::Style::warning: return "exclamationmark.triangle.fill";
    case Toast::Style::info: return "info.circle.fill";
  }
  return "info.circle.fill";
}

QString Toast::symbol() const { return icon ? *icon : QString::fromLatin1(defaultSymbol(style)); }

QString Toast::accessibleLabel() const {
  return QObject::tr("%1. %2").arg(title, message ? *message : QString());
}

ToastCenter::ToastCenter(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

ToastCenter::~ToastCenter() {
  if (dismissTimer_) scheduler_.cancel(*dismissTimer_);
  if (followUp_) scheduler_.cancel(*followUp_);
}

int ToastCenter::durationMilliseconds(double seconds) {
  // Callers pass positive constants; anything else takes the default.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 24 * 3600) seconds = Toast::kDefaultDuration;
  return static_cast<int>(std::lround(seconds * 1000));
}

void ToastCenter::show(Toast toast) {
  if (!current_) {
    present(std::move(toast));
    return;
  }
  // Only the last queued toast is compared; the one on screen is not.
  if (!queue_.empty()) {
    const Toast& last = queue_.back();
    if (last.title == toast.title && last.message == toast.message) return;
  }
  queue_.push_back(std::move(toast));
  emit changed();
}

void ToastCenter::present(Toast toast) {
  current_ = std::move(toast);
  if (dismissTimer_) scheduler_.cancel(*dismissTimer_);
  QUuid id = current_->id;
  dismissTimer_ = scheduler_.after(durationMilliseconds(current_->duration), [this, id] {
    dismissTimer_.reset();
    // A timer whose toast already left does nothing.
    if (current_ && current_->id == id) dismiss();
  });
  emit changed();
}

void ToastCenter::dismiss() {
  if (dismissTimer_) {
    scheduler_.cancel(*dismissTimer_);
    dismissTimer_.reset();
  }
  current_.reset();
  emit changed();
  // One follow-up at a time: a later dismissal restarts the gap instead of
  // letting an older follow-up cut it short.
  if (followUp_) scheduler_.cancel(*followUp_);
  followUp_ = scheduler_.after(kGapMilliseconds, [this] {
    followUp_.reset();
    if (current_ || queue_.empty()) return;
    Toast next = std::move(queue_.front());
    queue_.pop_front();
    present(std::move(next));
  });
}

}  // namespace vindle::app
