#pragma once

// The nearby transfer's screens: receiving servers from another device and
// sending servers to one. Each page owns its transfer service and model,
// starts the service when shown and stops it when hidden.

#include <QWidget>

#include <memory>
#include <vector>

#include "app_models/nearby/nearby_models.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class NearbyReceivePage : public QWidget {
  Q_OBJECT
 public:
  NearbyReceivePage(std::unique_ptr<nearby::NearbyTransfer> transfer, NearbyReceiveModel::Store store,
                    QWidget* parent = nullptr);
  ~NearbyReceivePage() override;
  NearbyReceiveModel& model() { return *model_; }

 private:
  void refresh();

  std::unique_ptr<nearby::NearbyTransfer> transfer_;
  std::unique_ptr<NearbyReceiveModel> model_;
  QStackedWidget* faces_ = nullptr;
  QList<QLabel*> steps_;
  QLabel* pin_ = nullptr;
  QLabel* qrCaption_ = nullptr;
  QLabel* qr_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* successTitle_ = nullptr;
  QLabel* names_ = nullptr;
  QLabel* failure_ = nullptr;
  QPushButton* bottom_ = nullptr;
  QString shownPairing_;
};

class NearbySendPage : public QWidget {
  Q_OBJECT
 public:
  NearbySendPage(std::unique_ptr<nearby::NearbyTransfer> transfer, std::vector<ProxyServer> servers,
                 QWidget* parent = nullptr);
  ~NearbySendPage() override;
  NearbySendModel& model() { return *model_; }

 private:
  void refresh();
  void openScanner();

  std::unique_ptr<nearby::NearbyTransfer> transfer_;
  std::unique_ptr<NearbySendModel> model_;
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
