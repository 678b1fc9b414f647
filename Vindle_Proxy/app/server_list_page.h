#pragma once

// The "Servers" page: search field and toolbar (scan a QR image, Test All,
// add), the "Mode" section with "Local Only", one section per protocol with
// a painted row per server, the empty and no-results states, and the add
// sheet and editor it opens.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app_models/add_server_model.h"
#include "app_models/server_import_controller.h"
#include "app_models/server_dns_picker_model.h"
#include "app_models/server_list_model.h"

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QLabel;
class QMimeData;

namespace vindle::app {

class GlobeView;
class ServerEditorDialog;

struct ServerPageServices {
  ServerListModel& list;
  ServerImportController& imports;
  AddServerModel& add;
  ServerStore& store;
  // The editor's import section and DNS picker (absent: disabled).
  DocumentFetcher* fetcher = nullptr;
  DnsDirectory* dns = nullptr;
};

class ServerListPage final : public QWidget {
  Q_OBJECT
 public:
  explicit ServerListPage(ServerPageServices services, QWidget* parent = nullptr);

  // Dialogs open without blocking; tests and the gallery reach them here.
  ServerEditorDialog* openEditor(std::optional<ProxyServer> existing);
  QDialog* openAddSheet();
  // The sheet, not shown yet (the gallery draws it as it is).
  QDialog* buildAddSheet();
  // Reads the QR code of a picture and imports its link.
  bool importQRCodeImage(const QImage& image);
  // Links, link files and QR pictures dropped on the page.
  bool importDropped(const QMimeData& data);
  // The Edit menu's Paste and Delete while the list has the focus.
  Q_INVOKABLE void paste();
  Q_INVOKABLE void deleteSelected();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void rebuild();
  void onItemDoubleClicked(QTreeWidgetItem* item);
  void showMenu(const QPoint& position);
  std::optional<ProxyServer> serverOf(QTreeWidgetItem* item) const;
  void importQRImage();

  ServerPageServices services_;
  QLineEdit* search_;
  QPushButton* testAll_;
  QStackedWidget* stack_;
  QTreeWidget* tree_;
  QLabel* header_;
  GlobeView* globe_;
  QLabel* noResults_;
  QWidget* locationCard_;
  QPointer<QDialog> addSheet_;
};

}  // namespace vindle::app
