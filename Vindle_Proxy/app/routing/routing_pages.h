#pragma once

// The Routing tab: the routing mode cards, the active profile's card, the
// configuration files and the rows that lead on (routing profiles, the
// policy groups, the rule browser, and other people's screens by their
// destination ids). Screens it opens are pushed onto the tab's own stack
// with a way back.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/routing/navigation_stack.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/routing/routing_profiles_model.h"
#include "app_models/routing/routing_screen_model.h"
#include "app/routing/rule_browser_page.h"
#include "app_models/routing/rule_browser_model.h"

class QLineEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QComboBox;

namespace vindle::app {

class Destinations;
class ToastCenter;

struct RoutingPageServices {
  RoutingScreenModel& model;
  PolicyGroups& groups;
  RoutingProfileList& routingProfiles;
  ToastCenter& toasts;
  const Destinations& destinations;
  // The stored rules of an imported profile (empty when none are stored).
  std::function<std::vector<RoutingRule>(const QString& profileID)> profileRules;
  FileDialogs files = FileDialogs();  // the QR panel's "Choose File…"
};

class RoutingPage final : public QWidget {
  Q_OBJECT
 public:
  explicit RoutingPage(RoutingPageServices services, QWidget* parent = nullptr);
  void rebuild();
  NavigationStack* stack() const { return stack_; }
  void openGroupList();
  void openGroup(const QString& tag);
  void openRules(const QString& profileID);
  void openRoutingProfiles();
  // The import sheet, prefilled with `prefilledLink`.
  void openImport(const QString& prefilledLink);

 private:
  void scanIntoImport();
  QWidget* modeBlock();
  QWidget* configBlock();
  QWidget* linksSection(const QString& title, const QString& blurb, std::vector<QWidget*> rows);

  RoutingPageServices services_;
  NavigationStack* stack_;
  QVBoxLayout* column_;
  std::unique_ptr<GroupListModel> groupList_;
};

}  // namespace vindle::app
