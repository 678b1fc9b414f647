#pragma once

// A profile store in memory for the profile screens' tests and the gallery:
// every operation is recorded; slow ones keep their callbacks until the test
// answers them (or answer at once with `immediate`).

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

#include "app_models/profiles/profile_service.h"

namespace vindle::app::testing {

class FakeProfileService final : public ProfileService {
 public:
  std::vector<ProfileItem> items;
  std::optional<ImportProgress> stage;
  bool importing = false;
  QSet<QUuid> updatingIDs;
  QStringList groups;
  std::map<QUuid, QString> documents;

  // Recorded calls.
  std::vector<ImportRequest> imports;
  std::vector<QString> userAgents;
  std::vector<std::optional<QString>> fetchVias;
  std::vector<QUuid> activated, updated, duplicated, removed;
  int deactivations = 0;
  std::vector<std::pair<QUuid, QString>> renames;
  std::vector<std::pair<QUuid, std::optional<double>>> intervals;
  std::vector<std::pair<QUuid, bool>> wifiOnly;
  std::vector<QString> savedDocuments;

  // Pending answers.
  ReportDone pendingImport;
  ReportDone pendingUpdate;
  std::function<void(ProfileChange, QString)> pendingActivate;
  std::function<void(ProfileChange)> pendingDeactivate;
  std::function<void(std::optional<EditedSaveFailure>)> pendingSave;
  std::optional<QString> exported;

  // Keeps `text` as the document of a profile with a new id; gives the id.
  QUuid addDocument(const QString& text) {
    const QUuid id = QUuid::createUuid();
    documents[id] = text;
    return id;
  }

  std::vector<ProfileItem> profiles() const override { return items; }
  std::optional<QUuid> activeProfileID() const override {
    for (const auto& p : items)
      if (p.isActive) return p.id;
    return std::nullopt;
  }
  bool isImporting() const override { return importing; }
  std::optional<ImportProgress> importStage() const override { return stage; }
  QSet<QUuid> updating() const override { return updatingIDs; }
  QStringList fetchGroups() const override { return groups; }

  void importProfile(const ImportRequest& request, const QString& userAgent, const std::optional<QString>& fetchVia,
                     ReportDone done) override {
    imports.push_back(request);
    userAgents.push_back(userAgent);
    fetchVias.push_back(fetchVia);
    pendingImport = std::move(done);
  }
  void activate(const QUuid& id, std::function<void(ProfileChange, QString)> done) override {
    activated.push_back(id);
    pendingActivate = std::move(done);
  }
  void deactivate(std::function<void(ProfileChange)> done) override {
    ++deactivations;
    pendingDeactivate = std::move(done);
  }
  void update(const QUuid& id, ReportDone done) override {
    updated.push_back(id);
    pendingUpdate = std::move(done);
  }
  void updateAll(std::function<void()> done) override { done(); }
  std::optional<QString> exportFile(const QUuid&) override { return exported; }
  // Set: the removal, the copy and the record edits below store nothing and
  // give false.
  bool refusesWrites = false;
  // Set: a removal is stored but the routing profile cannot follow it.
  bool routingNotFollowed = false;
  bool duplicate(const QUuid& id) override {
    if (refusesWrites) return false;
    duplicated.push_back(id);
    return true;
  }
  ProfileChange remove(const QUuid& id) override {
    if (refusesWrites) return ProfileChange::refused;
    removed.push_back(id);
    return routingNotFollowed ? ProfileChange::routingNotFollowed : ProfileChange::done;
  }
  bool rename(const QUuid& id, const QString& name) override {
    if (refusesWrites) return false;
    renames.emplace_back(id, name);
    for (auto& p : items)
      if (p.id == id) p.name = name;
    notify();
    return true;
  }
  bool setAutoUpdateInterval(const QUuid& id, std::optional<double> seconds) override {
    if (refusesWrites) return false;
    intervals.emplace_back(id, seconds);
    return true;
  }
  bool setWifiOnlyUpdates(const QUuid& id, bool on) override {
    if (refusesWrites) return false;
    wifiOnly.emplace_back(id, on);
    return true;
  }
  std::optional<QString> document(const QUuid& id) const override {
    auto it = documents.find(id);
    if (it == documents.end()) return std::nullopt;
    return it->second;
  }
  void saveEditedDocument(const QUuid& id, const QString& text,
                          std::function<void(std::optional<EditedSaveFailure>)> done) override {
    savedDocuments.push_back(text);
    pendingSave = [this, id, text, done = std::move(done)](std::optional<EditedSaveFailure> failure) {
      if (!failure) documents[id] = text;
      done(std::move(failure));
    };
  }
  void addObserver(QObject* context, std::function<void()> observer) override {
    observers.emplace_back(QPointer<QObject>(context), std::move(observer));
  }
  void notify() {
    for (auto& [context, observer] : observers)
      if (context) observer();
  }

 private:
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers;
};

}  // namespace vindle::app::testing
