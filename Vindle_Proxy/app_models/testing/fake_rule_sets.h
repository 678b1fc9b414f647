#pragma once

// Fakes of the rule-set screens' services: answers are held until the test
// gives them, so a test sees the state while a download runs.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app::testing {

class FakeRewriteSets final : public RewriteSetService {
 public:
  std::vector<Record> stored;
  std::vector<CatalogueEntry> entries;
  std::optional<Decryption> decryptionValue;
  std::function<void(Prepared)> preparing;
  QString preparedURL;
  std::function<void(std::vector<Update>)> updating;
  std::map<int, QString> held;  // token -> address
  std::vector<int> installedTokens;
  std::vector<int> discarded;
  int nextToken = 1;
  bool refuseWrites = false;  // the store keeps everything as it was

  // A consent for `url` naming one host and one script.
  InstallConsent consentFor(const QString& url) {
    InstallConsent c;
    c.token = nextToken++;
    c.name = url.section(QLatin1Char('/'), -1);
    c.source = url;
    c.size = 120;
    c.sha256 = QStringLiteral("ab").repeated(32);
    c.hostsAdded = {QStringLiteral("api.example")};
    c.scripts.push_back({QStringLiteral("https://cdn.example/x.js"), 42, QStringLiteral("cd").repeated(32), {}});
    held[c.token] = url;
    return c;
  }

  std::vector<Record> records() const override { return stored; }
  std::vector<CatalogueEntry> catalogue() const override { return entries; }
  std::optional<Decryption> decryption() const override { return decryptionValue; }
  void prepare(const QString& url, std::function<void(Prepared)> done) override {
    preparedURL = url;
    preparing = std::move(done);
  }
  Installed install(int token, const QString& name, const std::optional<QString>& catalogID) override {
    installedTokens.push_back(token);
    const QString url = held.at(token);
    held.erase(token);
    if (refuseWrites) return {EntryWrite::notWritten, {}, std::nullopt};
    bool replaced = false;
    for (auto& r : stored) {
      if (r.url == url) {
        r.awaitingConsent = false;
        replaced = true;
      }
    }
    if (!replaced) {
      stored.push_back({QStringLiteral("ID-%1").arg(token), name.isEmpty() ? url : name, url, catalogID, 2, 1, false});
    }
    if (decryptionValue) {
      decryptionValue->enabled = true;
      decryptionValue->hosts += 1;
    }
    return {EntryWrite::written, QStringLiteral("Added %1").arg(name), std::nullopt};
  }
  void discard(int token) override {
    discarded.push_back(token);
    held.erase(token);
  }
  void update(std::function<void(std::vector<Update>)> done) override { updating = std::move(done); }
  EntryWrite remove(const QString& id) override {
    removed.push_back(id);
    if (refuseWrites) return EntryWrite::notWritten;
    std::erase_if(stored, [&](const Record& r) { return r.id == id; });
    return EntryWrite::written;
  }
  std::vector<QString> removed;
};

class FakeModules final : public ModuleService {
 public:
  std::function<void(Prepared)> preparing;
  QString preparedText, preparedSource, fetchedURL;
  std::vector<int> installed, discarded;
  bool refuseWrites = false;

  void prepare(const QString& text, const QString& source, std::function<void(Prepared)> done) override {
    preparedText = text;
    preparedSource = source;
    preparing = std::move(done);
  }
  void fetch(const QString& url, std::function<void(Prepared)> done) override {
    fetchedURL = url;
    preparing = std::move(done);
  }
  EntryWrite install(int token) override {
    installed.push_back(token);
    return refuseWrites ? EntryWrite::notWritten : EntryWrite::written;
  }
  void discard(int token) override { discarded.push_back(token); }
};

class FakeRuleLists final : public RuleListService {
 public:
  std::vector<Entry> entries;
  QSet<QString> on;
  bool refuseWrites = false;
  std::vector<Entry> catalogue() const override { return entries; }
  QSet<QString> subscribedIDs() const override { return on; }
  EntryWrite toggle(const QString& id) override {
    if (refuseWrites) return EntryWrite::notWritten;
    if (!on.remove(id)) on.insert(id);
    return EntryWrite::written;
  }
};

class FakeRemoteResources final : public RemoteResourceService {
 public:
  std::map<QUuid, std::vector<Provider>> byProfile;
  std::function<void(QString)> updating;
  mutable int reads = 0;
  std::vector<Provider> providers(const QUuid& profile) const override {
    ++reads;
    auto it = byProfile.find(profile);
    return it == byProfile.end() ? std::vector<Provider>{} : it->second;
  }
  void updateProfile(const QUuid&, std::function<void(QString)> done) override { updating = std::move(done); }
};

}  // namespace vindle::app::testing
