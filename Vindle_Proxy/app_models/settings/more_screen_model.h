#pragma once

// The settings hub: the "More" screen with all four groups and the
// Settings, Data & Privacy, Account and About screens with one each. It
// decides which sections and rows show (a row whose screen is not built is
// hidden), runs the data actions (bulk import, export, backup, restore,
// deleting the local servers) and reports each outcome as one message, and
// ranks the settings search over the destinations this program has.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "app_models/settings/permissions_model.h"
#include "app_models/shell/services.h"
#include "model/proxy_server.h"

namespace vindle::app {

enum class MoreGroup { account, settings, data, about };
inline constexpr std::array<MoreGroup, 4> kAllMoreGroups = {MoreGroup::account, MoreGroup::settings, MoreGroup::data,
                                                            MoreGroup::about};
QString moreGroupTitle(MoreGroup group);

// What the hub reads and changes of the stores. The application hands in the
// server repository, the backup service and the settings store.
class MoreStores {
 public:
  struct Restored {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t settings = 0;
  };
  virtual ~MoreStores() = default;
  virtual std::vector<ProxyServer> servers() = 0;
  // Stores the whole list; servers no longer in it lose their passwords.
  // Why nothing was stored, when the store could not write.
  virtual std::optional<QString> saveServers(const std::vector<ProxyServer>& list) = 0;
  // Makes `id` the default when none is chosen; false when that default
  // could not be written (the default stays as it was).
  [[nodiscard]] virtual bool adoptDefaultServerIfUnset(const Uuid& id) = 0;
  // No default server, and no choice of "no server" either; false when the
  // change could not be written.
  virtual bool clearDefaultServer() = 0;
  // Writes a backup of the servers and settings to `path` (mode 0600); the
  // error's description when it cannot.
  virtual std::optional<QString> writeBackup(const QString& path) = 0;
  // Decodes a backup and applies it (replacing or merging the servers); the
  // error's description when it is no backup, a newer format or has no
  // servers, in which case nothing is changed.
  virtual std::variant<Restored, QString> restore(const QByteArray& bytes, bool replace) = 0;
  virtual bool ipv6Enabled() = 0;
  // False when the settings file could not be written (nothing changed).
  [[nodiscard]] virtual bool setIPv6Enabled(bool on) = 0;
  // The sync folder: switched on, chosen, when it last synced.
  virtual bool syncEnabled() = 0;
  virtual bool syncFolderChosen() = 0;
  virtual std::optional<QDateTime> lastSync() = 0;
};

struct MoreLinks {
  // The settings of the standard user defaults that hold them; unset, the
  // project's pages (and no support address).
  static constexpr const char* kUserGuideKey = "links.userGuide";
  static constexpr const char* kIssueTrackerKey = "links.issueTracker";
  static constexpr const char* kSupportEmailKey = "support.email";

  QString userGuide;
  QString supportMail;  // the address alone; empty hides the row
  QString issueTracker;
  QString projectPage;  // where a person can leave a review
};

struct MoreServices {
  MoreStores& stores;
  ClipboardOffer& clipboard;
  Preferences& preferences;  // the standard user defaults
  // Whether a screen is built for a destination id.
  std::function<bool(const QString&)> hasDestination;
  MoreLinks links;
  QString version;  // "1.4 (812)"
  // The public address, or a short failure text; absent: no test row.
  std::function<void(std::function<void(QString)>)> connectivityTest = {};
  // The current language's own name ("English"); empty hides the row.
  std::function<QString()> languageName = {};
  // "System", "Light" or "Dark".
  std::function<QString()> appearanceName = {};
  // What this desktop grants; absent: no permission rows.
  PermissionsModel* permissions = nullptr;
};

enum class MoreRowKind {
  toggle,       // `on`
  action,       // runs activate(id)
  destination,  // opens the screen named `id`
  link,         // opens `url` outside
  value,        // shows `value`; opens the screen named `id` when it has one
  destructive,  // "Delete Local Servers"
  text,         // a line of text (the version)
  permission,   // a permission's state; runs its fix when it has one
};

struct MoreRow {
  QString id;
  QString title;
  QString symbol;
  QString subtitle;
  MoreRowKind kind = MoreRowKind::action;
  QString value;
  QString url;
  bool on = false;
  bool chevron = false;
  // A permission row's state and the command that fixes it, if any.
  PermissionState permission = PermissionState::unavailable;
  QString command;
};

struct MoreSection {
  QString id;
  QString header;
  QString footer;
  std::vector<MoreRow> rows;
};

struct MoreSearchResult {
  QString id;
  QString title;
  QString subtitle;  // section " · " subtitle
  QString symbol;
  bool isAction = false;  // runs on this screen rather than opening one
};

class MoreScreenModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kPromoDismissedKey = "more.iCloudPromoDismissed";

  MoreScreenModel(MoreServices services, std::set<MoreGroup> groups, QObject* parent = nullptr);

  const std::set<MoreGroup>& groups() const { return groups_; }
  // The group's title with exactly one group, else "More".
  QString title() const;
  std::vector<MoreSection> sections() const;

  bool ipv6Enabled() const { return ipv6_; }
  // False (and the Data alert says so) when the settings file refused it.
  bool setIPv6Enabled(bool on);
  // Takes up a change made elsewhere (the settings window); writes nothing.
  void refreshIPv6();
  // Reads the permissions from the system again (the screen is shown).
  void refreshPermissions();
  bool overwriteServers() const { return overwrite_; }
  void setOverwriteServers(bool on);
  void dismissPromo();
  void enableSyncFromPromo(std::function<void()> enable);

  // The row or result with this id was chosen.
  void activate(const QString& id);
  // A search result was chosen. One that is also a row of this screen closes
  // the results and asks for that row to be shown (rowFocusRequested) before
  // it runs, so that coming back lands on the row in its place.
  void chooseResult(const QString& id);

  // The outcome of the last data action, for the "Data" alert.
  const std::optional<QString>& message() const { return message_; }
  void dismissMessage();

  // Data actions (the rows ask through the signals below first).
  void importServers(const QString& payload);
  void exportServers();
  const QString& exportedText() const { return exportedText_; }
  // False (with the message) when there is nothing to back up.
  bool canBackUp();
  void backUpTo(const QString& path);
  // A file's bytes, or the description of why it could not be read.
  void restore(const std::variant<QByteArray, QString>& file);
  void deleteLocalServers();
  static QString restoreSummary(std::int64_t added, std::int64_t updated, std::int64_t settings);
  static QString importSummary(std::int64_t count);
  // The title of a destination's page: the search index's title, else the
  // id itself.
  static QString destinationTitle(const QString& id);
  // Suggested file name of a backup made at `when`.
  static QString backupFileName(const QDateTime& when);

  // Connectivity test.
  bool testingConnectivity() const { return testing_ > 0; }
  const QString& connectivityResult() const { return connectivityResult_; }

  // Settings search.
  const QString& searchText() const { return search_; }
  void setSearchText(const QString& text);
  bool searching() const { return !search_.trimmed().isEmpty(); }
  std::vector<MoreSearchResult> searchResults() const { return searchResults(search_); }
  // Ranked results for `query`: the built destinations and this screen's
  // two actions.
  std::vector<MoreSearchResult> searchResults(const QString& query) const;

 signals:
  void changed();
  void messageChanged();
  void openRequested(const QString& id);
  // A screen about one item: the rule store at the pack a result names.
  void openItemRequested(const QString& id, const QString& item);
  void rowFocusRequested(const QString& id);
  void linkRequested(const QString& url);
  void importSheetRequested();
  void shareRequested(const QString& text);
  void backupFileRequested(const QString& suggestedName);
  void restoreFileRequested();
  void deleteConfirmationRequested();

 private:
  void setMessage(const QString& text);
  bool has(const QString& id) const;
  std::vector<MoreRow> shownRows(std::vector<MoreRow> rows) const;
  void addAccountSections(std::vector<MoreSection>& out) const;
  void addConnectionSection(std::vector<MoreSection>& out) const;
  void addDataSections(std::vector<MoreSection>& out) const;
  void addPreferenceSections(std::vector<MoreSection>& out) const;
  void addPermissionsSection(std::vector<MoreSection>& out) const;
  void addAboutSections(std::vector<MoreSection>& out) const;
  bool showsPromo() const;
  void runConnectivityTest();

  MoreServices services_;
  std::set<MoreGroup> groups_;
  bool ipv6_ = false;
  bool overwrite_ = false;
  std::optional<QString> message_;
  QString exportedText_;
  QString search_;
  int testing_ = 0;
  QString connectivityResult_;
};

}  // namespace vindle::app
