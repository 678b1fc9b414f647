#pragma once

// The local-DNS hint card: the offer (texts and the button) or the short
// confirmation, on a tint of the state's colour; hidden while the model has
// nothing to show.

#include <QFrame>

class QVBoxLayout;

namespace vindle::app {

class LocalDnsHintModel;

class LocalDnsHintCard final : public QFrame {
  Q_OBJECT
 public:
  explicit LocalDnsHintCard(LocalDnsHintModel& model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  LocalDnsHintModel& model_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
