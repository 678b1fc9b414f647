#pragma once

// The traffic inspection screens: the privacy dashboard and the HTTPS
// decryption editor here; the HTTP inspector and the network activity table
// have their own files. Each binds one model.

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/inspection/data_pages.h"
#include "app/inspection/http_exchange_dialog.h"
#include "app/inspection/http_inspector_page.h"
#include "app/inspection/network_activity_page.h"
#include "app_models/shield/https_decryption_model.h"
#include "app_models/inspection/traffic_activity_models.h"

namespace vindle::app {

class PrivacyDashboardPage final : public SectionedPage {
  Q_OBJECT
 public:
  explicit PrivacyDashboardPage(std::unique_ptr<PrivacyDashboardModel> model, QWidget* parent = nullptr);
  PrivacyDashboardModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<PrivacyDashboardModel> model_;
};

class HttpsDecryptionPage final : public SectionedPage {
  Q_OBJECT
 public:
  explicit HttpsDecryptionPage(std::unique_ptr<HttpsDecryptionModel> model, QWidget* parent = nullptr);
  HttpsDecryptionModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void chooseExportPath();

  std::unique_ptr<HttpsDecryptionModel> model_;
};

}  // namespace vindle::app
