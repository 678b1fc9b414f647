#pragma once

// What the rule-set screens (rewrite sets, override modules, rule lists and a
// profile's remote resources) ask of the stores and downloads behind them.
// The composition root gives adapters over the shared store; tests fakes.
// Every asynchronous answer arrives on the interface thread.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace vindle::app {

// One piece of downloaded code an install would run.
struct ConsentScript {
  QString url;
  qint64 size = 0;
  QString sha256;
  QStringList powers;  // over the tunnel, as the consent names them ("stop it")
};

// A line of the consent with a detail under it (a hook and its pattern).
struct ConsentItem {
  QString title;
  QString detail;
};

// Everything an install would change, shown before the person agrees. The
// service keeps the downloaded copies under `token` until they are installed
// or discarded, so what is installed is exactly what was shown.
struct InstallConsent {
  int token = 0;
  QString name;
  QString description;
  QString source;  // the list's or module's address or file
  qint64 size = 0;
  QString sha256;
  QStringList hostsAdded;              // not yet decrypted in the target entry
  std::vector<ConsentScript> scripts;  // downloaded code
  std::vector<ConsentItem> hooks;      // script rules: name, "kind · pattern"
  std::vector<ConsentItem> rewrites;   // URL rewrites: pattern, type
  QStringList rules;                   // routing rules: "TYPE, value"
  QStringList withoutSource;           // hooks whose code is never provided
  QStringList failed;                  // downloads that failed: not installed
  QStringList warnings;                // what the reader skipped or warns about
};

using Prepared = std::variant<InstallConsent, QString>;  // or the error text

// What became of a change of the configuration entry: written, or refused by
// the store (a full disk, a file that cannot be written), which then leaves
// the entry and every list beside it as they were. The screens word it.
enum class EntryWrite { written, notWritten };

class RewriteSetService {
 public:
  struct Record {
    QString id;
    QString name;
    QString url;
    std::optional<QString> catalogID;
    int rules = 0;  // rewrite patterns and script rules
    int hosts = 0;
    bool awaitingConsent = false;  // an update brought other content
  };
  struct CatalogueEntry {
    enum class Category { adBlocking, privacy, enhancement };
    QString id;
    QString name;
    QString summary;
    QString url;
    QString attribution;
    QString affects;
    Category category = Category::adBlocking;
  };
  // The current entry's decryption settings.
  struct Decryption {
    bool enabled = false;
    int hosts = 0;
  };
  struct Installed {
    EntryWrite write = EntryWrite::written;
    QString summary;  // written
    std::optional<QString> warning;
  };
  struct Update {
    QString url;
    enum class Kind { unchanged, awaitingConsent, failed } kind = Kind::unchanged;
    QString error;                         // failed
    std::optional<InstallConsent> consent;  // awaitingConsent
  };

  virtual ~RewriteSetService() = default;
  virtual std::vector<Record> records() const = 0;
  // Placed catalogue entries, in catalogue order.
  virtual std::vector<CatalogueEntry> catalogue() const = 0;
  // nullopt when there is no configuration entry.
  virtual std::optional<Decryption> decryption() const = 0;
  // Downloads the list and its scripts and describes them; changes nothing.
  virtual void prepare(const QString& url, std::function<void(Prepared)> done) = 0;
  // Installs what `token` holds (a record of the same address is replaced).
  virtual Installed install(int token, const QString& name, const std::optional<QString>& catalogID) = 0;
  virtual void discard(int token) = 0;
  // Downloads every set again; a set whose content changed keeps its approved
  // copy and waits for consent.
  virtual void update(std::function<void(std::vector<Update>)> done) = 0;
  // A record already gone counts as written: there is nothing left to remove.
  [[nodiscard]] virtual EntryWrite remove(const QString& id) = 0;
};

class ModuleService {
 public:
  virtual ~ModuleService() = default;
  // Reads the module and downloads the code its hooks name; changes nothing.
  virtual void prepare(const QString& text, const QString& source, std::function<void(Prepared)> done) = 0;
  // Downloads an https address (2xx only), then prepares what came.
  virtual void fetch(const QString& url, std::function<void(Prepared)> done) = 0;
  // Merges what `token` holds into the target entry; the token is used up
  // either way.
  [[nodiscard]] virtual EntryWrite install(int token) = 0;
  virtual void discard(int token) = 0;
};

class RuleListService {
 public:
  struct Entry {
    enum class Origin { clash, surge, quantumult, community };
    enum class Purpose { proxy, direct, block };
    QString id;
    QString name;
    QString summary;
    QString attribution;
    QString licence;
    Origin origin = Origin::clash;
    Purpose purpose = Purpose::proxy;
    QStringList countryCodes;  // upper-case; empty for global lists
  };
  virtual ~RuleListService() = default;
  virtual std::vector<Entry> catalogue() const = 0;
  virtual QSet<QString> subscribedIDs() const = 0;
  // Switches the list on or off; refused, it stays as it was.
  [[nodiscard]] virtual EntryWrite toggle(const QString& id) = 0;
};

class RemoteResourceService {
 public:
  struct Provider {
    QString name;
    bool rule = false;
    QString subtitle;
    qint64 count = 0;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> lastError;
  };
  virtual ~RemoteResourceService() = default;
  // The providers of the profile's resolved form, in its order.
  virtual std::vector<Provider> providers(const QUuid& profile) const = 0;
  // Downloads the profile again; the error text, or empty on success.
  virtual void updateProfile(const QUuid& profile, std::function<void(QString error)> done) = 0;
};

}  // namespace vindle::app
