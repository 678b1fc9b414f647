#pragma once

// The Routing tab: the routing mode cards, the active profile's card, the
// configuration files and the rows that lead on (routing profiles, the
// policy groups, the rule browser, and other people's screens by their
// destination ids). Screens it opens are pushed onto the tab's own stack
// with a way back. Also the routing profiles screen (the rule browser has
// files of its own).

#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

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

// Pages pushed over a root page, each under a bar with "Back" and a title.
// Inside a screen the main window pushed, the window's own Back (and its
// keys) goes back through these pages first, so they get no second one.
class NavigationStack final : public QStackedWidget {
  Q_OBJECT
 public:
  explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);
  // Takes `page` (deleted when popped).
  void push(QWidget* page, const QString& title);
  Q_INVOKABLE void pop();
  int depth() const { return count(); }
};

// The active profile's card: its summary and usage, the profile list, its
// policy groups and rules; without a profile the way to import one. Rows of
// screens that are not registered stay hidden. Redrawn on the models' changes.
class ProfileSection final : public QWidget {
  Q_OBJECT
 public:
  ProfileSection(RoutingScreenModel& model, GroupListModel& groups, const Destinations& destinations,
                 std::function<void()> openGroupList, std::function<void(const QString&)> openRules,
                 QWidget* parent = nullptr);
  void rebuild();

 private:
  RoutingScreenModel& model_;
  GroupListModel& groups_;
  const Destinations& destinations_;
  std::function<void()> openGroupList_;
  std::function<void(const QString&)> openRules_;
  QVBoxLayout* column_;
};

struct RoutingPageServices {
  RoutingScreenModel& model;
  PolicyGroups& groups;
  RoutingProfileList& routingProfiles;
  ToastCenter& toasts;
  const Destinations& destinations;
  // The stored rules of an imported profile (empty when none are stored).
  std::function<std::vector<RoutingRule>(const QString& profileID)> profileRules;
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

class RoutingProfilesPage final : public QWidget {
  Q_OBJECT
 public:
  RoutingProfilesPage(RoutingProfileList& list, ToastCenter& toasts, QWidget* parent = nullptr);
  RoutingProfilesModel& model() { return model_; }
  void rebuild();

 private:
  RoutingProfilesModel model_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
