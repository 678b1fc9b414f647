#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vindle::app {

class Destinations;
class GroupListModel;
class RoutingScreenModel;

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

}  // namespace vindle::app
