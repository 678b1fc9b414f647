#pragma once

// The free-node feed settings page: the switch (behind the safety
// disclosure), then the feeds with their add sheet, the figures of the last
// import, the import button with its progress line, and the safety note.

#include <QWidget>

#include "app_models/servers/free_nodes_settings_model.h"

class QVBoxLayout;

namespace vindle::app {

class FreeNodesPage final : public QWidget {
  Q_OBJECT
 public:
  explicit FreeNodesPage(FreeNodesSettingsModel& model, QWidget* parent = nullptr);
  // The add-feed sheet: a typed address or a curated feed.
  QDialog* openAddFeed();

 private:
  void rebuild();
  void presentDisclosure();

  FreeNodesSettingsModel& model_;
  QVBoxLayout* column_;
  bool disclosureUp_ = false;
};

}  // namespace vindle::app
