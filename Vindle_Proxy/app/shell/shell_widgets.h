#pragma once

// The thin widgets of the shell: the toast card over the window's top edge
// and the status footer under the sidebar. They bind a model to labels and
// buttons and hold no state of their own.

#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include "app_models/shell/splash_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class ToastHost final : public QWidget {
  Q_OBJECT
 public:
  // Floats over `window`'s top edge, below its menu bar; while a dialog of
  // `window` is open, over the dialog's top edge.
  ToastHost(ToastCenter& center, QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onChanged();
  void place();
  void moveTo(QWidget* window);
  QWidget* hostWindow() const;

  ToastCenter& center_;
  QWidget* home_;
  QLabel* badge_;
  QLabel* title_;
  QLabel* message_;
  QToolButton* action_;
  QColor colour_;
};

class StatusFooter final : public QFrame {
  Q_OBJECT
 public:
  StatusFooter(StatusFooterModel& model, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onChanged();
  void elideName();

  StatusFooterModel& model_;
  QLabel* dot_;
  QLabel* flag_;
  QLabel* name_;
  QLabel* status_;
  QToolButton* toggle_;
};

// Covers its window while the launch animation runs, then hides itself.
class SplashOverlay final : public QWidget {
  Q_OBJECT
 public:
  SplashOverlay(SplashModel& model, QWidget* window);
  // Jumps to the end of the running step (for still pictures).
  void settle();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onChanged();

  SplashModel& model_;
  SplashModel::Look from_;
  SplashModel::Look to_;
  double progress_ = 1;
  double overlayOpacity_ = 1;
  QVariantAnimation* animation_;
};

}  // namespace vindle::app
