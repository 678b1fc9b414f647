#pragma once

// The nearby transfer's receiving screen: the PIN and a code for the other
// device, then the servers it sent. The page owns its transfer service and
// model, starts the service when shown and stops it when hidden.

#include <QWidget>

#include <memory>

#include "app_models/nearby/nearby_models.h"

class QLabel;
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

}  // namespace vindle::app
