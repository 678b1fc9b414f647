#pragma once

// The Data screen: sync, diagnostics, server import and export, backup,
// statistics and the logs.

#include <QString>
#include <QStringList>

#include <functional>

#include "app/shell/sectioned_page.h"

namespace vindle::app {

class Destinations;

// The actions of the Data screen that other screens own (server import and
// export, deleting the local servers, backup and restore). A row whose action
// is not set is hidden.
struct DataActions {
  std::function<void(bool overwrite)> importServers;
  std::function<void()> exportServers;
  std::function<void()> deleteServers;
  std::function<void()> backUp;
  std::function<void(bool overwrite)> restore;
};

class DataHomePage final : public SectionedPage {
  Q_OBJECT
 public:
  static QStringList autoDeleteChoices() {
    return {QStringLiteral("Off"), QStringLiteral("1 Day"), QStringLiteral("7 Days"), QStringLiteral("30 Days")};
  }
  DataHomePage(const Destinations& destinations, DataActions actions, QWidget* parent = nullptr);
  // Actions handed in once their owner exists (it parents itself on the page).
  void setActions(DataActions actions);

 protected:
  void rebuild() override;

 private:
  const Destinations& destinations_;
  DataActions actions_;
  bool overwrite_ = false;
  QString autoDelete_ = QStringLiteral("Off");
};

}  // namespace vindle::app
