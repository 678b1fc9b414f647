#pragma once

// The profile list: one card per stored profile. A click on a card's main
// area activates it (or switches the active one off), its buttons update,
// open or delete it (deletion asks first); the context items rename, export
// and duplicate. Outcomes are told by toasts; a failed update by "Update
// failed" for 4 s.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/profiles/profile_service.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

// What one card shows, from the profile and whether it is being updated.
struct ProfileCardLook {
  enum class Accessory { none, spinner, errorBadge, activeBadge };
  static Accessory accessory(const ProfileItem& p, bool isUpdating);
  // "12 proxies · 3 groups · 40 rules".
  static QString summary(const ProfileItem& p);
  // The last error, or "Updated " and the time relative to `now` (with when
  // the next automatic update comes, for a profile that updates itself);
  // nothing when neither is known.
  static std::optional<QString> statusLine(const ProfileItem& p, const QDateTime& now);
  static bool statusIsError(const ProfileItem& p) { return p.lastError.has_value(); }
  static QString relativeTime(const QDateTime& when, const QDateTime& now);
  static QString hint(const ProfileItem& p);
};

// The toasts of a profile made active, switched off or failing to update, the
// same from every screen that asks for it.
// "<name> is active"; a warning that the routing profile could not follow
// it when `outcome` says so.
Toast profileActiveToast(const QString& name, ProfileChange outcome = ProfileChange::done);
// What switching `name` off told: "<name> is off", that it is still in use,
// or that it is off but the routing profile could not follow.
Toast profileOffToast(const QString& name, ProfileChange outcome = ProfileChange::done);
// What removing `name` told; nothing when it simply went.
std::optional<Toast> profileRemovalToast(const QString& name, ProfileChange outcome);
Toast profileUpdateFailedToast(const QString& error);

class ProfileListModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr double kFailureSeconds = 4.0;

  ProfileListModel(ProfileService& service, ToastCenter& toasts, QObject* parent = nullptr);

  std::vector<ProfileItem> profiles() const { return service_.profiles(); }
  bool isUpdating(const QUuid& id) const { return service_.updating().contains(id); }
  static QString footer();

  void cardClicked(const ProfileItem& profile);  // activate, or switch the active one off
  void refresh(const ProfileItem& profile);
  void refreshAll();
  void exportProfile(const ProfileItem& profile);
  void duplicate(const ProfileItem& profile);

  // Rename dialog.
  const std::optional<ProfileItem>& renaming() const { return renaming_; }
  const QString& newName() const { return newName_; }
  void beginRename(const ProfileItem& profile);
  void setNewName(const QString& name) { newName_ = name; }
  void saveRename();
  void cancelRename();

  // Delete confirmation.
  const std::optional<ProfileItem>& deleting() const { return deleting_; }
  void askDelete(const ProfileItem& profile);
  QString deleteTitle() const;
  static QString deleteMessage();
  void confirmDelete();
  void cancelDelete();

  // The exported file offered for sharing.
  const std::optional<QString>& sharedFile() const { return sharedFile_; }
  void shareClosed();

  bool showImport() const { return showImport_; }
  void setShowImport(bool show);

 signals:
  void changed();

 private:
  ProfileService& service_;
  ToastCenter& toasts_;
  std::optional<ProfileItem> renaming_;
  QString newName_;
  std::optional<ProfileItem> deleting_;
  std::optional<QString> sharedFile_;
  bool showImport_ = false;
};

}  // namespace vindle::app
