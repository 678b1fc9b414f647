#pragma once

// The traffic inspection screens: the HTTP inspector with its exchange
// sheet, the network activity table with its connection sheet, the privacy
// dashboard and the HTTPS decryption editor. Each binds one model.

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
#include "app_models/inspection/http_inspector_model.h"
#include "app_models/shield/https_decryption_model.h"
#include "app_models/inspection/traffic_activity_models.h"

class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

namespace vindle::app {

// A live log shown as a table the model sorts: a search field and a trash
// button above it, a reload on a timer while shown, an empty state over the
// table's viewport and one detail sheet at a time.
class LogTablePage : public QWidget {
  Q_OBJECT
 public:
  QSize sizeHint() const override { return {760, 600}; }

 protected:
  struct Look {
    QString name;  // the page's object name
    QString title;
    QString searchName, searchPlaceholder;
    QString trashName, trashTip;
    QString tableName;
    QStringList columns;
    int stretchColumn = 0;                    // takes the width the others leave
    std::vector<std::pair<int, int>> widths;  // the others': column, pixels
    int emptyInset = 0;  // the empty state's margin inside the viewport
  };
  LogTablePage(const Look& look, QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;

  // The empty state (made by the page, a child of the table's viewport)
  // covers the viewport, whatever its size.
  void placeEmpty();
  // Fills the table with `count` lines (signals blocked: a refill is no
  // edit), line `i` of the cells `cells(i)` makes, in column order.
  void showRows(int count, const std::function<std::vector<QTableWidgetItem*>(int i)>& cells);
  // `load` every `intervalMs` while the page is shown, and when it is shown.
  void reloadWhileShown(int intervalMs, std::function<void()> load);
  // Activating a row opens its detail; its menu offers the detail and copies
  // the text `copied` gives for a row still shown (none: no menu).
  void followRows(std::function<void(const QString& id)> open, const QString& copyTitle,
                  std::function<std::optional<QString>(const QString& id)> copied);

  QLineEdit* search_;
  QToolButton* trash_;
  QTableWidget* table_;
  QWidget* empty_ = nullptr;
  QPointer<QDialog> detail_;

 private:
  int emptyInset_;
};

class HttpInspectorPage final : public LogTablePage {
  Q_OBJECT
 public:
  explicit HttpInspectorPage(std::unique_ptr<HttpInspectorModel> model, QWidget* parent = nullptr);
  HttpInspectorModel& model() { return *model_; }

 private:
  void rebuild();
  void onDetailChanged();
  void confirmClear();

  std::unique_ptr<HttpInspectorModel> model_;
  QLabel* emptyMessage_;  // the empty state
};

// One exchange: overview, headers (credentials masked) and bodies.
class HttpExchangeDialog final : public QDialog {
  Q_OBJECT
 public:
  HttpExchangeDialog(const HttpExchange& exchange, QWidget* parent = nullptr);
};

class NetworkActivityPage final : public LogTablePage {
  Q_OBJECT
 public:
  explicit NetworkActivityPage(std::unique_ptr<NetworkActivityModel> model, QWidget* parent = nullptr);
  NetworkActivityModel& model() { return *model_; }

 private:
  void rebuild();
  void onDetailChanged();

  std::unique_ptr<NetworkActivityModel> model_;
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
