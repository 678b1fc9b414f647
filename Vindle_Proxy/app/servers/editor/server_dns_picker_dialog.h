#pragma once

// The per-server DNS resolver picker: the program's default, the built-in
// presets, and a page with the public resolver catalogue (loaded off the
// interface thread, filtered as one types).

#include <QDialog>

#include "app_models/servers/editor/server_dns_picker_model.h"

class QLineEdit;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace vindle::app {

class ResolverPickerPage;

class ServerDnsPickerDialog final : public QDialog {
  Q_OBJECT
 public:
  ServerDnsPickerDialog(ServerDnsPickerModel& model, DnsDirectory& directory, QWidget* parent = nullptr);

  // The catalogue page (tests and the gallery): the resolver catalogue
  // picker in its per-server mode where the directory offers its services,
  // else a plain list.
  void showCatalogue();
  QListWidget* catalogueList() const { return catalogue_; }
  ResolverPickerPage* cataloguePicker() const { return picker_; }

 private:
  void rebuildChoices();
  void filterCatalogue(const QString& text);

  ServerDnsPickerModel& model_;
  DnsDirectory& directory_;
  QStackedWidget* pages_;
  QVBoxLayout* choices_;
  QLineEdit* search_;
  QListWidget* catalogue_;
  std::vector<CatalogueResolver> resolvers_;
  bool loading_ = false;
  ResolverPickerPage* picker_ = nullptr;
};

}  // namespace vindle::app
