#pragma once

// The tail of the tunnel's own log file, with export and clear.

#include <QTimer>
#include <QWidget>

#include <memory>

#include "app_models/inspection/diagnostics_model.h"

class QPlainTextEdit;
class QToolButton;

namespace vindle::app {

// The tail of "vpn.log", read again every 2 s while on screen.
class VpnLogPage final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 2000;
  VpnLogPage(std::unique_ptr<VpnLogModel> model, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {720, 520}; }
  VpnLogModel& model() { return *model_; }

 private:
  void onLogsChanged();
  void onClear();

  std::unique_ptr<VpnLogModel> model_;
  QPlainTextEdit* text_;
  QToolButton* share_;
  QToolButton* clear_;
  QTimer timer_;
};

}  // namespace vindle::app
