#pragma once

// The connect screen's card of the default server.

#include <QAbstractButton>
#include <QColor>

#include "app_models/shell/connect_screen_model.h"

namespace vindle::app {

// The default server on a card: a round flag badge, the name, a protocol
// capsule with host and port, the chip (connecting, carrying traffic,
// selected) and the latency badge, a chevron; "Local Mode" without a
// server. Tinted with the protocol's accent; painted from the palette.
class ServerCard final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ServerCard(QWidget* parent = nullptr);
  void setState(const ServerCardState& state, const QColor& accent, bool connected);
  QSize sizeHint() const override { return {420, 88}; }
  QSize minimumSizeHint() const override { return {260, 88}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ServerCardState state_;
  QColor accent_;
  bool connected_ = false;
};

}  // namespace vindle::app
