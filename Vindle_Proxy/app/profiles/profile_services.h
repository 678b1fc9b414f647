#pragma once

// The profile screens' store over the real repositories: imports, updates,
// activation and edited documents run on a worker thread through the
// standard importer, each answering on the interface thread; the list and
// small record edits read and write the repositories at once.

#include <QObject>

#include <functional>
#include <memory>

#include "app_models/profiles/profile_service.h"
#include "core_services/core_services.h"

namespace vindle::app {

class StoreProfileService final : public QObject, public ProfileService {
  Q_OBJECT
 public:
  // `activeChanged` runs on the interface thread whenever the profile in
  // force changed (activated, switched off, its document replaced): the
  // groups reload and a running tunnel takes the new configuration.
  StoreProfileService(CoreServices& core, std::function<void()> activeChanged, QObject* parent = nullptr);
  ~StoreProfileService() override;

  std::vector<ProfileItem> profiles() const override;
  std::optional<QUuid> activeProfileID() const override;
  bool isImporting() const override;
  std::optional<ImportProgress> importStage() const override;
  QSet<QUuid> updating() const override;
  // The tags of the policy groups in force (the visible ones), read when
  // the import sheet asks; none until the composition root hands them in.
  QStringList fetchGroups() const override { return fetchGroups_ ? fetchGroups_() : QStringList(); }
  void setFetchGroups(std::function<QStringList()> groups) { fetchGroups_ = std::move(groups); }

  void importProfile(const ImportRequest& request, const QString& userAgent, const std::optional<QString>& fetchVia,
                     ReportDone done) override;
  void activate(const QUuid& id, std::function<void(ProfileChange, QString)> done) override;
  void deactivate(std::function<void(ProfileChange)> done) override;
  void update(const QUuid& id, ReportDone done) override;
  void updateAll(std::function<void()> done) override;
  std::optional<QString> exportFile(const QUuid& id) override;
  bool duplicate(const QUuid& id) override;
  ProfileChange remove(const QUuid& id) override;
  bool rename(const QUuid& id, const QString& name) override;
  bool setAutoUpdateInterval(const QUuid& id, std::optional<double> seconds) override;
  bool setWifiOnlyUpdates(const QUuid& id, bool wifiOnly) override;
  std::optional<QString> document(const QUuid& id) const override;
  void saveEditedDocument(const QUuid& id, const QString& text,
                          std::function<void(std::optional<EditedSaveFailure>)> done) override;
  void addObserver(QObject* context, std::function<void()> observer) override;

 signals:
  void storeChanged();

 private:
  std::function<QStringList()> fetchGroups_;
  struct State;
  // Runs `work` on a worker thread; what it returns runs on this thread.
  void background(std::function<std::function<void()>()> work);
  void changedHere();
  // The list changed; `activeProfile`: the profile in force changed too.
  void changed(bool activeProfile);

  CoreServices core_;
  std::shared_ptr<State> state_;
  std::function<void()> activeChanged_;
};

}  // namespace vindle::app
