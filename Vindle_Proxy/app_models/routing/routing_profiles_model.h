#pragma once

// The imported routing profiles, newest first, each with a switch (at most
// one is on) and removal. Changes reach the tunnel at its next connection;
// one that could not be written is shown as an error and changes nothing.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <set>
#include <vector>

namespace vindle::app {

class ToastCenter;

struct RoutingProfileSummary {
  QString name;
  bool isActive = false;
  int ruleCount = 0;
  bool finalDirect = false;
  QDateTime importedAt;
};

class RoutingProfileList {
 public:
  virtual ~RoutingProfileList() = default;
  virtual std::vector<RoutingProfileSummary> profiles() = 0;  // stored order
  // False when the change could not be written: nothing of it was kept.
  virtual bool setActive(const QString& name, bool active) = 0;
  virtual bool remove(const QString& name) = 0;
};

class RoutingProfilesModel final : public QObject {
  Q_OBJECT
 public:
  RoutingProfilesModel(RoutingProfileList& list, ToastCenter& toasts, QObject* parent = nullptr);
  void reload();
  const std::vector<RoutingProfileSummary>& profiles() const { return profiles_; }
  static QString subtitle(const RoutingProfileSummary& profile);
  void setProfileActive(const QString& name, bool active);
  void deleteProfiles(const std::set<int>& positions);

 signals:
  void changed();

 private:
  RoutingProfileList& list_;
  ToastCenter& toasts_;
  std::vector<RoutingProfileSummary> profiles_;
};

}  // namespace vindle::app
