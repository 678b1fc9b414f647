#pragma once

// The rewrite sets screen without widgets: the installed sets, the curated
// catalogue and any https address, with the current entry's decryption
// state. Adding a set downloads it and its scripts first; nothing is
// installed until the person agrees to the consent that names the hosts
// added to HTTPS decryption and each script's size and SHA-256. An update
// whose download changed keeps the approved copy running and asks again.

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app {

class RewriteSetsModel final : public QObject {
  Q_OBJECT
 public:
  using Record = RewriteSetService::Record;
  using Entry = RewriteSetService::CatalogueEntry;
  inline static const QString kCustom = QStringLiteral("custom");

  explicit RewriteSetsModel(RewriteSetService& service, QObject* parent = nullptr);

  const std::vector<Record>& installed() const { return installed_; }
  std::vector<Entry> catalogue(Entry::Category category) const;
  static QString categoryTitle(Entry::Category category);
  static QString categorySymbol(Entry::Category category);
  static QString categoryBlurb(Entry::Category category);
  bool isInstalled(const Entry& entry) const;

  // The decryption step: absent without a configuration entry.
  bool hasCurrentEntry() const { return decryption_.has_value(); }
  bool decryptionReady() const;
  QString decryptionTitle() const;
  QString decryptionDetail() const;

  // "3 rules · 1 host"; the address of a set added by address; the state
  // of its last update.
  static QString counts(const Record& record);
  QString status(const Record& record) const;

  std::optional<QString> busyID() const { return busyID_; }
  bool isRefreshing() const { return refreshing_; }
  QString customURL() const { return customURL_; }
  void setCustomURL(const QString& text);
  bool canAddCustom() const;

  void add(const QString& entryID);
  void addCustom();
  void removeEntry(const QString& entryID);
  void remove(const QString& recordID);
  void updateAll();

  // The consent on screen, and the answers to it.
  const std::optional<InstallConsent>& consent() const { return consent_; }
  void approve();
  void decline();
  // A set whose update is waiting: shows its consent again.
  bool canReview(const Record& record) const { return pendingUpdates_.count(record.url) != 0; }
  void review(const QString& recordID);

  // The "Added" alert's text, and the failure alert's text and title ("Could
  // not add", "Could not update" for a reviewed update, or "Could not remove"
  // when the store kept a set it was told to drop).
  const std::optional<QString>& addedText() const { return added_; }
  const std::optional<QString>& errorText() const { return error_; }
  QString errorTitle() const { return errorTitle_; }
  void clearAlerts();

 signals:
  void changed();

 private:
  struct Asking {
    QString name;
    std::optional<QString> catalogID;
    bool custom = false;
    QString url;  // an update under review
  };
  void reload();
  void start(const QString& busy, const QString& url, Asking asking);
  void ask(InstallConsent consent, Asking asking);
  void fail(const QString& title, const QString& text);

  RewriteSetService& service_;
  std::vector<Record> installed_;
  std::vector<Entry> catalogue_;
  std::optional<RewriteSetService::Decryption> decryption_;
  std::optional<QString> busyID_;
  bool refreshing_ = false;
  QString customURL_;
  std::optional<InstallConsent> consent_;
  Asking asking_;
  std::map<QString, InstallConsent> pendingUpdates_;  // by address
  std::map<QString, QString> failures_;               // by address: the last update's error
  std::optional<QString> added_;
  std::optional<QString> error_;
  QString errorTitle_;
};

}  // namespace vindle::app
