#pragma once

// The "Servers" page: search field and toolbar (scan a QR image, Test All,
// add), the "Mode" section with "Local Only", one section per protocol with
// a painted row per server, the empty and no-results states, and the add
// sheet and editor it opens.

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/servers/location_card.h"
#include "app_models/servers/add_server_model.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/routing/routing_screen_model.h"
#include "app_models/servers/server_import_controller.h"
#include "app_models/servers/editor/server_dns_picker_model.h"
#include "app_models/servers/server_list_model.h"
#include "model/routing_rule.h"

class QLineEdit;
class QPushButton;
class QScrollArea;
class QModelIndex;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QLabel;
class QMimeData;
class QPainter;
class QVBoxLayout;

namespace vindle::app {

class Destinations;
class GlobeView;
class NavigationStack;
class ServerEditorDialog;
class ServerRowDelegate;
class ServerRowsFilter;
class ServerRowsModel;
class ToastCenter;

// What the page shows above the servers: the active profile's card (only
// while the profile screens are registered) and the policy groups in force
// (only while there are visible ones). A pick there goes through the same
// group store as the Routing tab's.
struct ServerListSections {
  PolicyGroups& groups;
  RoutingScreenModel& routing;
  ToastCenter& toasts;
  const Destinations& destinations;
  // The stored rules of an imported profile.
  std::function<std::vector<RoutingRule>(const QString& profileID)> profileRules;
};

struct ServerPageServices {
  ServerListModel& list;
  ServerImportController& imports;
  AddServerModel& add;
  ServerStore& store;
  // The editor's import section and DNS picker (absent: disabled).
  DocumentFetcher* fetcher = nullptr;
  DnsDirectory* dns = nullptr;
  std::optional<ServerListSections> sections;
  // The file dialogs of the QR panel, here and in the editor.
  FileDialogs files = FileDialogs();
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
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void onItemDoubleClicked(const QModelIndex& row);
  void showMenu(const QPoint& position);
  std::optional<ProxyServer> serverOf(const QModelIndex& row) const;
  void buildList();
  QToolButton* buildSortButton();
  void keepSectionsOpen();
  void importQRImage();
  void buildSections(QVBoxLayout* layout);
  void updateSections();
  // The list as tall as its rows.
  void fitTreeToRows();
  void openGroup(const QString& tag);
  void openGroupList();

  ServerPageServices services_;
  QLineEdit* search_;
  QPushButton* testAll_;
  QStackedWidget* stack_;
  // The rows (one model per page) behind the search and the order.
  ServerRowsModel* rowModel_;
  ServerRowsFilter* filter_;
  QTreeView* tree_;
  ServerRowDelegate* rows_;
  bool rowsMoved_ = true;  // rows came or went since the list was last fitted
  GlobeView* globe_;
  QLabel* noResults_;
  LocationCard* locationCard_;
  QPointer<QDialog> addSheet_;
  NavigationStack* navigation_ = nullptr;
  std::unique_ptr<GroupListModel> groupList_;
  QWidget* sections_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* profileSection_ = nullptr;
};

}  // namespace vindle::app
