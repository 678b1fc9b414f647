#pragma once

// The connect screen's banner while a server is checked.

#include <QTimer>
#include <QWidget>

namespace vindle::app {

// "Verifying Server": a spinner and two lines while the controller checks
// the server before the start.
class VerifyingBanner final : public QWidget {
 public:
  explicit VerifyingBanner(QWidget* parent = nullptr);
  bool spinning() const { return spin_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Spinner;
  QTimer spin_;
};

}  // namespace vindle::app
