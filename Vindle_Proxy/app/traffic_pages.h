#pragma once

// The traffic inspection screens: the HTTP inspector with its exchange
// sheet, the network activity table with its connection sheet, the privacy
// dashboard and the HTTPS decryption editor. Each binds one model.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/data_pages.h"
#include "app_models/http_inspector_model.h"
#include "app_models/https_decryption_model.h"
#include "app_models/traffic_activity_models.h"

class QLabel;
class QLineEdit;
class QTableWidget;
class QToolButton;

namespace vindle::app {

class HttpInspectorPage final : public QWidget {
  Q_OBJECT
 public:
  explicit HttpInspectorPage(std::unique_ptr<HttpInspectorModel> model, QWidget* parent = nullptr);
  HttpInspectorModel& model() { return *model_; }
  QSize sizeHint() const override { return {760, 600}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void onDetailChanged();
  void confirmClear();

  std::unique_ptr<HttpInspectorModel> model_;
  QLineEdit* search_;
  QToolButton* clear_;
  QTableWidget* table_;
  QLabel* empty_;
  QPointer<QDialog> detail_;
};

// One exchange: overview, headers (credentials masked) and bodies.
class HttpExchangeDialog final : public QDialog {
  Q_OBJECT
 public:
  HttpExchangeDialog(const HttpExchange& exchange, QWidget* parent = nullptr);
};

class NetworkActivityPage final : public QWidget {
  Q_OBJECT
 public:
  explicit NetworkActivityPage(std::unique_ptr<NetworkActivityModel> model, QWidget* parent = nullptr);
  NetworkActivityModel& model() { return *model_; }
  QSize sizeHint() const override { return {760, 600}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void onDetailChanged();

  std::unique_ptr<NetworkActivityModel> model_;
  QLineEdit* search_;
  QTableWidget* table_;
  QWidget* empty_;
  QPointer<QDialog> detail_;
};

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
