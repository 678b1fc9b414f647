#pragma once

#include <QWidget>

namespace vindle::app {

// The quota ring: the used share from the top, red when it needs attention.
class UsageRing final : public QWidget {
  Q_OBJECT
 public:
  UsageRing(double fraction, int percent, bool attention, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {64, 64}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  int percent_;
  bool attention_;
};

}  // namespace vindle::app
