#pragma once

// The policy-group screens: the list of groups with each one's member in use
// and its latency, one group's members (click to pick, a menu to override or
// test), the sheet that edits a profile's group, and the section of the
// groups the server list shows. Each binds a model of app_models.

#include <QDialog>
#include <QWidget>

#include <functional>

#include "app_models/servers/group_screens_model.h"

class QVBoxLayout;
class QLabel;
class QToolButton;

namespace vindle::app {

// The latency of one member: a spinner-like dot while probing, "timeout",
// "42 ms" in its band's colour, or nothing.
QWidget* makeLatencyChip(const LatencyChip& chip, QWidget* parent);
QColor chipColour(ChipBand band);

class GroupListPage final : public QWidget {
  Q_OBJECT
 public:
  GroupListPage(GroupListModel& model, std::function<void(const QString& tag)> openGroup, QWidget* parent = nullptr);
  void rebuild();

 private:
  GroupListModel& model_;
  std::function<void(const QString&)> openGroup_;
  QToolButton* benchmark_;
  QVBoxLayout* list_;
};

class GroupDetailPage final : public QWidget {
  Q_OBJECT
 public:
  GroupDetailPage(GroupDetailModel& model, std::function<void()> edit, QWidget* parent = nullptr);
  void rebuild();
  // The context menu of one member (also what a right-click opens).
  void showMemberMenu(const QString& member, const QPoint& at);
  void askOverride(const QString& member);

 private:
  void fillActionsMenu(class QMenu* menu);

  GroupDetailModel& model_;
  std::function<void()> edit_;
  QToolButton* actions_;
  QVBoxLayout* list_;
};

class GroupEditDialog final : public QDialog {
  Q_OBJECT
 public:
  GroupEditDialog(GroupEditModel& model, QWidget* parent = nullptr);
  void rebuild();

 private:
  GroupEditModel& model_;
  QVBoxLayout* form_;
};

class ToastCenter;

// One group's detail page over the shared group store, with "Edit Group…"
// leading to the edit sheet (offered only for the active profile's groups).
QWidget* makeGroupDetailHost(PolicyGroups& groups, ToastCenter& toasts, const QString& tag);

// The server list's "Policy Groups" section: hidden without visible groups.
class GroupsSection final : public QWidget {
  Q_OBJECT
 public:
  GroupsSection(GroupListModel& model, std::function<void(const QString& tag)> openGroup,
                std::function<void()> openAll, QWidget* parent = nullptr);
  void rebuild();

 private:
  GroupListModel& model_;
  std::function<void(const QString&)> openGroup_;
  std::function<void()> openAll_;
  QVBoxLayout* rows_;
};

}  // namespace vindle::app
