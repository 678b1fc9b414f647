#pragma once

// The page of one stored profile: its overview, contents, subscription and
// advanced rows. The name and the update settings are written to the stored
// record the moment they change; activation, updating, export and deletion
// are asked of the store, the outcomes told by toasts.

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/profile_service.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class ProfileDetailModel final : public QObject {
  Q_OBJECT
 public:
  ProfileDetailModel(QUuid profileID, ProfileService& service, ToastCenter& toasts, QObject* parent = nullptr);

  // (label, minutes) in order: 30 minutes to 24 hours.
  static const std::vector<std::pair<QString, int>>& intervalChoices();
  // A stored interval in minutes: fraction dropped, at least 30.
  static int minutesFromInterval(double seconds);

  const QUuid& profileID() const { return profileID_; }
  std::optional<ProfileItem> profile() const;  // looked up anew each time
  QString title() const;                       // the name, or "Profile"
  bool isUpdating() const { return service_.updating().contains(profileID_); }

  const QString& name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  bool autoUpdate() const { return autoUpdate_; }
  int intervalMinutes() const { return intervalMinutes_; }
  bool wifiOnly() const { return wifiOnly_; }
  // The choice matching the interval, or -1 (an interval stored elsewhere).
  int intervalChoiceIndex() const;

  void load();  // each time the page is shown
  void rename();
  void setAutoUpdate(bool on);
  void setIntervalMinutes(int minutes);
  void setWifiOnly(bool on);

  void activate();
  void deactivate();
  void updateNow();
  std::optional<QString> exportFile();
  void remove();

  bool showYAML() const { return showYAML_; }
  void setShowYAML(bool show);

 signals:
  void changed();

 private:
  // A change the store did not take: told, and the fields read back.
  void notStored();
  QUuid profileID_;
  ProfileService& service_;
  ToastCenter& toasts_;
  QString name_;
  bool autoUpdate_ = false;
  int intervalMinutes_ = 360;
  bool wifiOnly_ = false;
  bool showYAML_ = false;
};

}  // namespace vindle::app
