#pragma once

// The nearby transfer's sending screen: the receivers found on the network,
// the PIN the chosen one shows, then the sending. The page owns its transfer
// service and model, starts the service when shown and stops it when hidden.

#include <QWidget>

#include <memory>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app_models/nearby/nearby_models.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class NearbySendPage : public QWidget {
  Q_OBJECT
 public:
  // `files`: the pairing code scanner's "Choose File…".
  NearbySendPage(std::unique_ptr<nearby::NearbyTransfer> transfer, std::vector<ProxyServer> servers,
                 QWidget* parent = nullptr, FileDialogs files = FileDialogs());
  ~NearbySendPage() override;
  NearbySendModel& model() { return *model_; }

 private:
  void refresh();
  void openScanner();

  std::unique_ptr<nearby::NearbyTransfer> transfer_;
  std::unique_ptr<NearbySendModel> model_;
  FileDialogs files_;
  QStackedWidget* faces_ = nullptr;
  QListWidget* peers_ = nullptr;
  QLabel* looking_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLineEdit* pinField_ = nullptr;
  QPushButton* send_ = nullptr;
  QLabel* successTitle_ = nullptr;
  QLabel* failure_ = nullptr;
};

}  // namespace vindle::app
