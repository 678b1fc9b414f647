#include "app_models/settings/more_screen_model.h"

#include "app_models/shell/assign_changed.h"
#include "app_models/servers/server_labels.h"
#include "app_models/settings/settings_search_texts.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <map>

#include "links/share_link.h"
#include "links/uri_parser.h"
#include "model/settings_search.h"

namespace vindle::app {

QString moreGroupTitle(MoreGroup group) {
  switch (group) {
    case MoreGroup::account: return MoreScreenModel::tr("Account");
    case MoreGroup::settings: return MoreScreenModel::tr("Settings");
    case MoreGroup::data: return MoreScreenModel::tr("Data & Privacy");
    case MoreGroup::about: return MoreScreenModel::tr("About");
  }
  return {};
}

namespace {

QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The search index's entries are written for every platform; here the sync
// folder takes the place of the cloud service.
QString shownTitle(const std::string& id, const std::string& title) {
  if (id == "icloudSync") return MoreScreenModel::tr("Sync Folder");
  return settingsSearchText(title);
}

QString shownSubtitle(const std::string& id, const std::string& subtitle) {
  if (id == "icloudSync") return MoreScreenModel::tr("Push / pull your library to a folder you sync");
  return settingsSearchText(subtitle);
}

MoreRow row(const char* id, const QString& title, const char* symbol, const QString& subtitle, MoreRowKind kind,
            bool chevron = false) {
  MoreRow r;
  r.id = QString::fromLatin1(id);
  r.title = title;
  r.symbol = QString::fromLatin1(symbol);
  r.subtitle = subtitle;
  r.kind = kind;
  r.chevron = chevron;
  return r;
}

}  // namespace

MoreScreenModel::MoreScreenModel(MoreServices services, std::set<MoreGroup> groups, QObject* parent)
    : QObject(parent), services_(std::move(services)), groups_(std::move(groups)) {
  ipv6_ = services_.stores.ipv6Enabled();
  if (services_.permissions) {
    QObject::connect(services_.permissions, &PermissionsModel::changed, this, &MoreScreenModel::changed);
  }
}

void MoreScreenModel::refreshPermissions() {
  if (services_.permissions) services_.permissions->refresh();
}

QString MoreScreenModel::title() const {
  return groups_.size() == 1 ? moreGroupTitle(*groups_.begin()) : tr("More");
}

bool MoreScreenModel::has(const QString& id) const { return services_.hasDestination && services_.hasDestination(id); }

bool MoreScreenModel::showsPromo() const {
  if (services_.preferences.boolean(QString::fromLatin1(kPromoDismissedKey)).value_or(false)) return false;
  return !services_.stores.syncEnabled() && services_.stores.syncFolderChosen() && has(QStringLiteral("icloudSync"));
}

std::vector<MoreSection> MoreScreenModel::sections() const {
  std::vector<MoreSection> out;
  const bool account = groups_.count(MoreGroup::account) > 0;
  const bool settings = groups_.count(MoreGroup::settings) > 0;
  const bool data = groups_.count(MoreGroup::data) > 0;
  const bool about = groups_.count(MoreGroup::about) > 0;
  if (account) addAccountSections(out);
  if (settings) addConnectionSection(out);
  if (data) addDataSections(out);
  if (settings) addPreferenceSections(out);
  addPermissionsSection(out);
  if (data) {
    MoreSection privacy{QStringLiteral("privacy"), tr("Privacy"), {},
                        shownRows({row("privacyTransparency", tr("Privacy & Transparency"), "hand.raised.fill",
                                          tr("What Vindle Proxy can and can't see"),
                                          MoreRowKind::destination)})};
    if (!privacy.rows.empty()) out.push_back(privacy);
  }
  if (about) addAboutSections(out);
  return out;
}

// The rows whose screens are built (a destination row without one goes).
std::vector<MoreRow> MoreScreenModel::shownRows(std::vector<MoreRow> rows) const {
  std::erase_if(rows, [&](const MoreRow& r) { return r.kind == MoreRowKind::destination && !has(r.id); });
  return rows;
}

// The sync promotion card and the VPN accounts.
void MoreScreenModel::addAccountSections(std::vector<MoreSection>& out) const {
  if (showsPromo()) {
    MoreSection promo{QStringLiteral("promo"), {}, {}, {}};
    MoreRow card = row("syncPromo", tr("Sync across your machines"), "arrow.triangle.2.circlepath",
                       tr("Turn on the sync folder to keep your servers, rule packs and configurations "
                                      "in step on every machine where you sync that folder."),
                       MoreRowKind::action);
    card.value = tr("Turn On Folder Sync");
    promo.rows.push_back(card);
    out.push_back(promo);
  }
  MoreSection providers{QStringLiteral("providers"), tr("VPN Accounts"), {}, {}};
  providers.rows = shownRows({row("providers", tr("Supported Providers"), "person.badge.key",
                                     tr("Sign in to a VPN account or panel to add its servers"),
                                     MoreRowKind::destination)});
  if (!providers.rows.empty()) out.push_back(providers);
}

// IPv6 and the connectivity test.
void MoreScreenModel::addConnectionSection(std::vector<MoreSection>& out) const {
  MoreSection connection{QStringLiteral("connection"), tr("Connection"),
                         tr("When off, IPv6 (AAAA) lookups are suppressed and apps use IPv4. Turn on to "
                                        "route IPv6 destinations through the proxy. Applies on next connect."),
                         {}};
  MoreRow ipv6 = row("ipv6", tr("IPv6"), "6.circle", tr("Proxy IPv6 traffic & serve AAAA records"),
                     MoreRowKind::toggle);
  ipv6.on = ipv6_;
  connection.rows.push_back(ipv6);
  if (services_.connectivityTest) {
    MoreRow test = row("connectivityTest", tr("Connectivity Test"), "antenna.radiowaves.left.and.right", {},
                       MoreRowKind::action, connectivityResult_.isEmpty());
    test.value = connectivityResult_;
    connection.rows.push_back(test);
  }
  out.push_back(connection);
}

// The sync folder and the server data, the local-network servers, the activity screens.
void MoreScreenModel::addDataSections(std::vector<MoreSection>& out) const {
  MoreSection section{QStringLiteral("data"), tr("Data"), {}, {}};
  QString sync = tr("Off \u00b7 servers & rules in a folder you sync");
  if (services_.stores.syncEnabled()) {
    sync = tr("On");
    if (auto last = services_.stores.lastSync()) {
      sync = tr("On \u00b7 synced %1").arg(QLocale().toString(*last, QLocale::ShortFormat));
    }
  }
  MoreRow overwrite = row("overwriteOnImport", tr("Overwrite on Import"), "arrow.triangle.2.circlepath", {},
                          MoreRowKind::toggle);
  overwrite.on = overwrite_;
  section.rows = shownRows({
      row("icloudSync", tr("Sync Folder"), "folder.badge.sync", sync, MoreRowKind::destination),
      overwrite,
      row("pasteLink", tr("Paste Server Link"), "doc.on.clipboard", tr("Import a link you copied"),
          MoreRowKind::action),
      row("importServers", tr("Import Servers"), "square.and.arrow.down", tr("Paste server URIs"),
          MoreRowKind::action),
      row("exportServers", tr("Export Servers"), "square.and.arrow.up", {}, MoreRowKind::action),
      row("backUp", tr("Back Up All Data"), "arrow.down.doc", tr("Your servers, passwords and settings"),
          MoreRowKind::action),
      row("restore", tr("Restore from Backup"), "arrow.up.doc", {}, MoreRowKind::action),
      row("deleteServers", tr("Delete Local Servers"), "trash", {}, MoreRowKind::destructive),
  });
  out.push_back(section);
  MoreSection local{QStringLiteral("localNetwork"), tr("Local Network"),
                    tr("These servers open a port to your local network while their page is open, and "
                                   "stop after 10 minutes without a request."),
                    shownRows({
                        row("certificateServer", tr("Certificate Server"), "lock.shield.fill",
                            tr("Install the interception root on another device"),
                            MoreRowKind::destination),
                        row("logExport", tr("Log Export"), "doc.text.magnifyingglass",
                            tr("Download the logs from a browser"), MoreRowKind::destination),
                    })};
  if (!local.rows.empty()) out.push_back(local);
  MoreSection activity{QStringLiteral("activity"), tr("Activity"), {},
                       shownRows({
                           row("statistics", tr("Statistics"), "chart.bar",
                               tr("Bandwidth usage and connections"), MoreRowKind::destination, true),
                           row("dataInsights", tr("Data Insights"), "chart.pie.fill",
                               tr("Per-service data & speed breakdown"), MoreRowKind::destination, true),
                           row("httpInspector", tr("HTTP Inspector"), "magnifyingglass",
                               tr("Inspect requests on decrypted hosts"), MoreRowKind::destination, true),
                           row("diagnostics", tr("Diagnostics"), "stethoscope",
                               tr("System info, memory, logs"), MoreRowKind::destination, true),
                       })};
  if (!activity.rows.empty()) out.push_back(activity);
}

// Language, appearance and Wi-Fi upload; the diagnostics and tools.
void MoreScreenModel::addPreferenceSections(std::vector<MoreSection>& out) const {
  MoreSection preferences{QStringLiteral("preferences"), tr("Preferences"), {}, {}};
  if (services_.languageName && has(QStringLiteral("language"))) {
    MoreRow language = row("language", tr("Language"), "globe", {}, MoreRowKind::value);
    language.value = services_.languageName();
    preferences.rows.push_back(language);
  }
  if (services_.appearanceName && has(QStringLiteral("appearance"))) {
    MoreRow appearance = row("appearance", tr("Appearance"), "circle.lefthalf.filled", {}, MoreRowKind::value);
    appearance.value = services_.appearanceName();
    preferences.rows.push_back(appearance);
  }
  for (const MoreRow& r : shownRows({row("wifiUpload", tr("Wi-Fi Upload"), "wifi", {}, MoreRowKind::destination)})) {
    preferences.rows.push_back(r);
  }
  if (!preferences.rows.empty()) out.push_back(preferences);
  MoreSection tools{QStringLiteral("tools"), tr("Diagnostics & Tools"), {},
                    shownRows({
                        row("privacyDashboard", tr("Privacy Dashboard"), "checkmark.shield.fill",
                            tr("What was blocked and why"), MoreRowKind::destination, true),
                        row("streamingTest", tr("Streaming Test"), "play.rectangle.on.rectangle",
                            tr("Check which services work on this server"), MoreRowKind::destination,
                            true),
                        row("ping", tr("Latency Testing"), "speedometer",
                            tr("How servers are probed and ranked"), MoreRowKind::destination, true),
                    })};
  if (!tools.rows.empty()) out.push_back(tools);
}

// The desktop's grants and the permissions center.
void MoreScreenModel::addPermissionsSection(std::vector<MoreSection>& out) const {
  MoreSection permissions{QStringLiteral("permissions"), tr("Permissions"),
                  tr("Vindle Proxy only asks for what a feature needs. If you decline, that feature is "
                                 "disabled but the rest of the app keeps working."),
                  shownRows({row("permissions", tr("Permissions Center"), "checklist",
                                    tr("Helper, group, notifications, tray and certificates"),
                                    MoreRowKind::destination, true)})};
  if (services_.permissions) {
    std::vector<MoreRow> shown;
    for (const PermissionRow& p : services_.permissions->visibleRows(PermissionSection::desktop)) {
      MoreRow r;
      r.id = QStringLiteral("permission.") + p.id;
      r.title = p.title;
      r.symbol = p.symbol;
      r.subtitle = p.detail;
      r.kind = MoreRowKind::permission;
      r.permission = p.state;
      r.command = p.command;
      if (p.canInstallHelper) {
        r.value = services_.permissions->installing() ? tr("Installing\u2026") : tr("Install");
      }
      shown.push_back(std::move(r));
    }
    permissions.rows.insert(permissions.rows.begin(), shown.begin(), shown.end());
  }
  if (!permissions.rows.empty()) out.push_back(permissions);
}

// The support links, the version and the acknowledgements.
void MoreScreenModel::addAboutSections(std::vector<MoreSection>& out) const {
  MoreSection support{QStringLiteral("support"), tr("Support"), {}, {}};
  auto link = [&](const char* id, const QString& title, const char* symbol, const QString& subtitle,
                  const QString& url) {
    if (url.isEmpty()) return;
    MoreRow r = row(id, title, symbol, subtitle, MoreRowKind::link);
    r.url = url;
    support.rows.push_back(r);
  };
  link("userGuide", tr("User Guide"), "book.fill", tr("How to add servers, connect & import links"),
       services_.links.userGuide);
  if (!services_.links.supportMail.isEmpty()) {
    link("contactSupport", tr("Contact Support"), "envelope.fill", services_.links.supportMail,
         QStringLiteral("mailto:%1?subject=Vindle%20Proxy%20Support%20Request").arg(services_.links.supportMail));
  }
  link("reportIssue", tr("Report an Issue"), "ladybug.fill", tr("Issue tracker"),
       services_.links.issueTracker);
  link("rate", tr("Rate Vindle Proxy"), "star.fill", tr("Leave a star on the project's page"),
       services_.links.projectPage);
  if (!support.rows.empty()) out.push_back(support);
  MoreSection aboutSection{QStringLiteral("about"), tr("About"), {}, {}};
  MoreRow version = row("version", tr("Version"), "info.circle", {}, MoreRowKind::text);
  version.value = services_.version;
  aboutSection.rows.push_back(version);
  for (const MoreRow& r :
       shownRows({row("acknowledgements", tr("Acknowledgements"), "heart.fill", {}, MoreRowKind::destination)})) {
    aboutSection.rows.push_back(r);
  }
  out.push_back(aboutSection);
}

bool MoreScreenModel::setIPv6Enabled(bool on) {
  if (ipv6_ == on) return true;
  if (!services_.stores.setIPv6Enabled(on)) {
    // The row is drawn again from the store.
    emit changed();
    setMessage(tr("IPv6 could not be turned %1: the settings file could not be written. It is as it was.")
                   .arg(on ? tr("on") : tr("off")));
    return false;
  }
  ipv6_ = on;
  emit changed();
  return true;
}

void MoreScreenModel::refreshIPv6() {
  bool stored = services_.stores.ipv6Enabled();
  if (assignChanged(ipv6_, stored)) emit changed();
}

void MoreScreenModel::setOverwriteServers(bool on) {
  if (assignChanged(overwrite_, on)) emit changed();
}

void MoreScreenModel::dismissPromo() {
  services_.preferences.setBoolean(QString::fromLatin1(kPromoDismissedKey), true);
  emit changed();
}

void MoreScreenModel::enableSyncFromPromo(std::function<void()> enable) {
  if (enable) enable();
  dismissPromo();
}

void MoreScreenModel::activate(const QString& id) {
  if (id == QLatin1String("pasteLink")) {
    if (!search_.isEmpty()) setSearchText(QString());
    services_.clipboard.check();
  } else if (id == QLatin1String("importServers")) {
    if (!search_.isEmpty()) setSearchText(QString());
    emit importSheetRequested();
  } else if (id == QLatin1String("exportServers")) {
    exportServers();
  } else if (id == QLatin1String("backUp")) {
    if (canBackUp()) emit backupFileRequested(backupFileName(QDateTime::currentDateTime()));
  } else if (id == QLatin1String("restore")) {
    emit restoreFileRequested();
  } else if (id == QLatin1String("deleteServers")) {
    emit deleteConfirmationRequested();
  } else if (id == QLatin1String("connectivityTest")) {
    runConnectivityTest();
  } else if (id == QLatin1String("ipv6")) {
    setIPv6Enabled(!ipv6_);
  } else if (id == QLatin1String("overwriteOnImport")) {
    setOverwriteServers(!overwrite_);
  } else if (const QLatin1String prefix("permission."); id.startsWith(prefix)) {
    auto permission = appPermissionFromId(id.mid(prefix.size()));
    if (permission && services_.permissions) services_.permissions->request(*permission);
  } else if (has(id)) {
    emit openRequested(id);
  } else if (auto pack = SettingsSearchIndex::rulePackID(id.toStdString()); pack && has(QStringLiteral("ruleStore"))) {
    emit openItemRequested(QStringLiteral("ruleStore"), QString::fromStdString(*pack));
  }
}

void MoreScreenModel::chooseResult(const QString& id) {
  bool isRow = false;
  for (const MoreSection& section : sections()) {
    for (const MoreRow& row : section.rows) isRow |= row.id == id;
  }
  // The two actions close the results themselves and show no row.
  const bool action = id == QLatin1String("pasteLink") || id == QLatin1String("importServers");
  if (isRow && !action) {
    setSearchText(QString());
    emit rowFocusRequested(id);
  }
  activate(id);
}

void MoreScreenModel::setMessage(const QString& text) {
  message_ = text;
  emit messageChanged();
}

void MoreScreenModel::dismissMessage() {
  if (resetChanged(message_)) emit messageChanged();
}

QString MoreScreenModel::importSummary(std::int64_t count) {
  return count == 1 ? tr("Imported 1 server.") : tr("Imported %1 servers.").arg(count);
}

void MoreScreenModel::importServers(const QString& payload) {
  std::vector<ProxyServer> parsed;
  static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\x0B\\x0C\\x{0085}\\x{2028}\\x{2029}]"));
  for (const QString& piece : payload.split(lineBreaks)) {
    QString line = piece.trimmed();
    if (line.isEmpty()) continue;
    try {
      parsed.push_back(URIParser::parse(line.toStdString()));
    } catch (const std::exception&) {
      // A line that is no readable link is skipped.
    }
  }
  if (parsed.empty()) {
    setMessage(tr("No valid server URIs were found."));
    return;
  }
  std::vector<ProxyServer> list = overwrite_ ? std::vector<ProxyServer>() : services_.stores.servers();
  list.insert(list.end(), parsed.begin(), parsed.end());
  if (auto problem = services_.stores.saveServers(list)) {
    setMessage(tr("Nothing was imported: %1").arg(*problem));
    return;
  }
  if (!services_.stores.adoptDefaultServerIfUnset(parsed.front().id)) {
    setMessage(tr("%1 The default server could not be written; it is unchanged.")
                   .arg(importSummary(static_cast<std::int64_t>(parsed.size()))));
    return;
  }
  setMessage(importSummary(static_cast<std::int64_t>(parsed.size())));
}

// One share link per server, in stored order, so that "Import Servers"
// (here or on another machine) reads them back as the same servers. A
// server no link form can carry (a group, a protocol without a link) is
// left out and counted in the message.
void MoreScreenModel::exportServers() {
  const std::vector<ProxyServer> servers = services_.stores.servers();
  if (servers.empty()) {
    exportedText_.clear();
    setMessage(tr("There are no local servers to export."));
    return;
  }
  QStringList lines;
  for (const ProxyServer& server : servers) {
    if (auto link = links::shareLink(server)) lines << fromStd(*link);
  }
  exportedText_ = lines.join(QLatin1Char('\n'));
  const auto left = static_cast<std::int64_t>(servers.size()) - lines.size();
  if (lines.isEmpty()) {
    setMessage(tr("None of your servers can be written as a share link (groups and some protocols have none)."));
    return;
  }
  if (left > 0) {
    setMessage(left == 1 ? tr("1 server without a share link was left out (groups and some protocols have none).")
                         : tr("%1 servers without a share link were left out (groups and some protocols have none).")
                               .arg(left));
  }
  emit shareRequested(exportedText_);
}

bool MoreScreenModel::canBackUp() {
  if (!services_.stores.servers().empty()) return true;
  setMessage(tr("There are no servers of your own to back up."));
  return false;
}

QString MoreScreenModel::destinationTitle(const QString& id) {
  // The screens that the settings search does not list (or lists under a
  // title another screen shows), by their ids.
  static const std::map<QString, const char*> own = {
      {QStringLiteral("certificateServer"), QT_TR_NOOP("Certificate Server")},
      {QStringLiteral("logExport"), QT_TR_NOOP("Log Export")},
      {QStringLiteral("language"), QT_TR_NOOP("Language")},
      {QStringLiteral("permissions"), QT_TR_NOOP("Permissions")},
      {QStringLiteral("nearbyReceive"), QT_TR_NOOP("Receive a Server")},
      {QStringLiteral("nearbySend"), QT_TR_NOOP("Send to Nearby Device")},
      {QStringLiteral("resolverCatalogue"), QT_TR_NOOP("DNS Resolvers")},
      {QStringLiteral("headerRewrites"), QT_TR_NOOP("Header Rewrite")},
      {QStringLiteral("bodyRewrites"), QT_TR_NOOP("Body Rewrite")},
      {QStringLiteral("mapLocal"), QT_TR_NOOP("Map Local")},
      {QStringLiteral("scriptLibrary"), QT_TR_NOOP("Script Library")}};
  if (auto found = own.find(id); found != own.end()) return tr(found->second);
  const std::string wanted = id.toStdString();
  for (const SettingsEntry& entry : SettingsSearchIndex::catalogue()) {
    if (entry.id == wanted) return shownTitle(entry.id, entry.title);
  }
  // Never the id itself: its words ("ruleStore" reads "Rule Store").
  QString words;
  for (int i = 0; i < id.size(); ++i) {
    const QChar c = id.at(i);
    if (i == 0) words += c.toUpper();
    else if (c.isUpper() && !id.at(i - 1).isUpper()) words += QLatin1Char(' ') + c;
    else words += c;
  }
  return words;
}

QString MoreScreenModel::backupFileName(const QDateTime& when) {
  return QStringLiteral("VindleProxy_Backup_") + when.toString(QStringLiteral("yyyy-MM-dd_HHmmss")) +
         QStringLiteral(".json");
}

void MoreScreenModel::backUpTo(const QString& path) {
  if (path.isEmpty()) return;
  if (auto error = services_.stores.writeBackup(path)) {
    setMessage(tr("Could not create the backup: %1").arg(*error));
    return;
  }
  setMessage(tr("Backed up your servers and settings to %1.").arg(path));
}

QString MoreScreenModel::restoreSummary(std::int64_t added, std::int64_t updated, std::int64_t settings) {
  QStringList parts;
  if (added >= 1) parts << tr("%1 added").arg(added);
  if (updated >= 1) parts << tr("%1 updated").arg(updated);
  if (parts.isEmpty()) parts << tr("no changes");
  const QString servers = parts.join(QStringLiteral(", "));
  return settings == 1 ? tr("Restored servers (%1) and 1 setting.").arg(servers)
                       : tr("Restored servers (%1) and %2 settings.").arg(servers).arg(settings);
}

void MoreScreenModel::restore(const std::variant<QByteArray, QString>& file) {
  const QString failure = tr("Could not restore that backup: %1");
  if (auto* error = std::get_if<QString>(&file)) {
    setMessage(failure.arg(*error));
    return;
  }
  auto outcome = services_.stores.restore(std::get<QByteArray>(file), overwrite_);
  if (auto* error = std::get_if<QString>(&outcome)) {
    setMessage(failure.arg(*error));
    return;
  }
  const auto& restored = std::get<MoreStores::Restored>(outcome);
  setMessage(restoreSummary(restored.added, restored.updated, restored.settings));
}

void MoreScreenModel::deleteLocalServers() {
  if (auto problem = services_.stores.saveServers({})) {
    setMessage(tr("The servers could not be deleted: %1").arg(*problem));
    return;
  }
  if (!services_.stores.clearDefaultServer()) {
    setMessage(tr("Deleted all local servers, but the default server could not be cleared: the change "
                  "could not be saved."));
    return;
  }
  setMessage(tr("Deleted all local servers."));
}

void MoreScreenModel::runConnectivityTest() {
  if (!services_.connectivityTest) return;
  ++testing_;
  emit changed();
  QPointer<MoreScreenModel> self(this);
  services_.connectivityTest([self](QString result) {
    if (!self) return;
    self->connectivityResult_ = result;
    self->testing_ = std::max(0, self->testing_ - 1);
    emit self->changed();
  });
}

void MoreScreenModel::setSearchText(const QString& text) {
  if (assignChanged(search_, text)) emit changed();
}

std::vector<MoreSearchResult> MoreScreenModel::searchResults(const QString& query) const {
  std::vector<MoreSearchResult> out;
  for (const SettingsEntry& entry : SettingsSearchIndex::search(query.toStdString(), kThisSettingsPlatform)) {
    QString id = fromStd(entry.id);
    bool action = id == QLatin1String("pasteLink") || id == QLatin1String("importServers");
    bool pack = SettingsSearchIndex::rulePackID(entry.id).has_value();
    if (!action && !has(id) && !(pack && has(QStringLiteral("ruleStore")))) continue;
    out.push_back({id, shownTitle(entry.id, entry.title),
                   settingsSearchText(entry.section) + QStringLiteral(" \u00b7 ") + shownSubtitle(entry.id, entry.subtitle),
                   entry.id == "icloudSync" ? QStringLiteral("folder.badge.sync") : fromStd(entry.icon), action});
  }
  return out;
}

}  // namespace vindle::app
