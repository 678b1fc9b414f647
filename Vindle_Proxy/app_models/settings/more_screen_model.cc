#include "app_models/settings/more_screen_model.h"

#include "app_models/shell/assign_changed.h"
#include "app_models/servers/server_labels.h"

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
    case MoreGroup::account: return QStringLiteral("Account");
    case MoreGroup::settings: return QStringLiteral("Settings");
    case MoreGroup::data: return QStringLiteral("Data & Privacy");
    case MoreGroup::about: return QStringLiteral("About");
  }
  return {};
}

namespace {

QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The search index's entries are written for every platform; here the sync
// folder takes the place of the cloud service.
QString shownTitle(const std::string& id, const std::string& title) {
  if (id == "icloudSync") return QStringLiteral("Sync Folder");
  return fromStd(title);
}

QString shownSubtitle(const std::string& id, const std::string& subtitle) {
  if (id == "icloudSync") return QStringLiteral("Push / pull your library to a folder you sync");
  return fromStd(subtitle);
}

MoreRow row(const char* id, const char* title, const char* symbol, const QString& subtitle, MoreRowKind kind,
            bool chevron = false) {
  MoreRow r;
  r.id = QString::fromLatin1(id);
  r.title = QString::fromUtf8(title);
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
  return groups_.size() == 1 ? moreGroupTitle(*groups_.begin()) : QStringLiteral("More");
}

bool MoreScreenModel::has(const QString& id) const { return services_.hasDestination && services_.hasDestination(id); }

bool MoreScreenModel::showsPromo() const {
  if (services_.preferences.boolean(QString::fromLatin1(kPromoDismissedKey)).value_or(false)) return false;
  return !services_.stores.syncEnabled() && services_.stores.syncFolderChosen() && has(QStringLiteral("icloudSync"));
}

std::vector<MoreSection> MoreScreenModel::sections() const {
  std::vector<MoreSection> out;
  auto add = [&](MoreSection section) { out.push_back(std::move(section)); };
  auto destinations = [&](std::vector<MoreRow> rows) {
    std::erase_if(rows, [&](const MoreRow& r) { return r.kind == MoreRowKind::destination && !has(r.id); });
    return rows;
  };
  const bool account = groups_.count(MoreGroup::account) > 0;
  const bool settings = groups_.count(MoreGroup::settings) > 0;
  const bool data = groups_.count(MoreGroup::data) > 0;
  const bool about = groups_.count(MoreGroup::about) > 0;

  if (account && showsPromo()) {
    MoreSection promo{QStringLiteral("promo"), {}, {}, {}};
    MoreRow card = row("syncPromo", "Sync across your machines", "arrow.triangle.2.circlepath",
                       QStringLiteral("Turn on the sync folder to keep your servers, rule packs and configurations "
                                      "in step on every machine where you sync that folder."),
                       MoreRowKind::action);
    card.value = QStringLiteral("Turn On Folder Sync");
    promo.rows.push_back(card);
    add(promo);
  }
  if (account) {
    MoreSection providers{QStringLiteral("providers"), QStringLiteral("VPN Accounts"), {}, {}};
    providers.rows = destinations({row("providers", "Supported Providers", "person.badge.key",
                                       QStringLiteral("Sign in to a VPN account or panel to add its servers"),
                                       MoreRowKind::destination)});
    if (!providers.rows.empty()) add(providers);
  }
  if (settings) {
    MoreSection connection{QStringLiteral("connection"), QStringLiteral("Connection"),
                           QStringLiteral("When off, IPv6 (AAAA) lookups are suppressed and apps use IPv4. Turn on to "
                                          "route IPv6 destinations through the proxy. Applies on next connect."),
                           {}};
    MoreRow ipv6 = row("ipv6", "IPv6", "6.circle", QStringLiteral("Proxy IPv6 traffic & serve AAAA records"),
                       MoreRowKind::toggle);
    ipv6.on = ipv6_;
    connection.rows.push_back(ipv6);
    if (services_.connectivityTest) {
      MoreRow test = row("connectivityTest", "Connectivity Test", "antenna.radiowaves.left.and.right", {},
                         MoreRowKind::action, connectivityResult_.isEmpty());
      test.value = connectivityResult_;
      connection.rows.push_back(test);
    }
    add(connection);
  }
  if (data) {
    MoreSection section{QStringLiteral("data"), QStringLiteral("Data"), {}, {}};
    QString sync = QStringLiteral("Off \u00b7 servers & rules in a folder you sync");
    if (services_.stores.syncEnabled()) {
      sync = QStringLiteral("On");
      if (auto last = services_.stores.lastSync()) {
        sync += QStringLiteral(" \u00b7 synced ") + QLocale().toString(*last, QLocale::ShortFormat);
      }
    }
    MoreRow overwrite = row("overwriteOnImport", "Overwrite on Import", "arrow.triangle.2.circlepath", {},
                            MoreRowKind::toggle);
    overwrite.on = overwrite_;
    section.rows = destinations({
        row("icloudSync", "Sync Folder", "folder.badge.sync", sync, MoreRowKind::destination),
        overwrite,
        row("pasteLink", "Paste Server Link", "doc.on.clipboard", QStringLiteral("Import a link you copied"),
            MoreRowKind::action),
        row("importServers", "Import Servers", "square.and.arrow.down", QStringLiteral("Paste server URIs"),
            MoreRowKind::action),
        row("exportServers", "Export Servers", "square.and.arrow.up", {}, MoreRowKind::action),
        row("backUp", "Back Up All Data", "arrow.down.doc", QStringLiteral("Your servers, passwords and settings"),
            MoreRowKind::action),
        row("restore", "Restore from Backup", "arrow.up.doc", {}, MoreRowKind::action),
        row("deleteServers", "Delete Local Servers", "trash", {}, MoreRowKind::destructive),
    });
    add(section);
    MoreSection local{QStringLiteral("localNetwork"), QStringLiteral("Local Network"),
                      QStringLiteral("These servers open a port to your local network while their page is open, and "
                                     "stop after 10 minutes without a request."),
                      destinations({
                          row("certificateServer", "Certificate Server", "lock.shield.fill",
                              QStringLiteral("Install the interception root on another device"),
                              MoreRowKind::destination),
                          row("logExport", "Log Export", "doc.text.magnifyingglass",
                              QStringLiteral("Download the logs from a browser"), MoreRowKind::destination),
                      })};
    if (!local.rows.empty()) add(local);
    MoreSection activity{QStringLiteral("activity"), QStringLiteral("Activity"), {},
                         destinations({
                             row("statistics", "Statistics", "chart.bar",
                                 QStringLiteral("Bandwidth usage and connections"), MoreRowKind::destination, true),
                             row("dataInsights", "Data Insights", "chart.pie.fill",
                                 QStringLiteral("Per-service data & speed breakdown"), MoreRowKind::destination, true),
                             row("httpInspector", "HTTP Inspector", "magnifyingglass",
                                 QStringLiteral("Inspect requests on decrypted hosts"), MoreRowKind::destination, true),
                             row("diagnostics", "Diagnostics", "stethoscope",
                                 QStringLiteral("System info, memory, logs"), MoreRowKind::destination, true),
                         })};
    if (!activity.rows.empty()) add(activity);
  }
  if (settings) {
    MoreSection preferences{QStringLiteral("preferences"), QStringLiteral("Preferences"), {}, {}};
    if (services_.languageName && has(QStringLiteral("language"))) {
      MoreRow language = row("language", "Language", "globe", {}, MoreRowKind::value);
      language.value = services_.languageName();
      preferences.rows.push_back(language);
    }
    if (services_.appearanceName && has(QStringLiteral("appearance"))) {
      MoreRow appearance = row("appearance", "Appearance", "circle.lefthalf.filled", {}, MoreRowKind::value);
      appearance.value = services_.appearanceName();
      preferences.rows.push_back(appearance);
    }
    for (const MoreRow& r : destinations({row("wifiUpload", "Wi-Fi Upload", "wifi", {}, MoreRowKind::destination)})) {
      preferences.rows.push_back(r);
    }
    if (!preferences.rows.empty()) add(preferences);
    MoreSection tools{QStringLiteral("tools"), QStringLiteral("Diagnostics & Tools"), {},
                      destinations({
                          row("privacyDashboard", "Privacy Dashboard", "checkmark.shield.fill",
                              QStringLiteral("What was blocked and why"), MoreRowKind::destination, true),
                          row("streamingTest", "Streaming Test", "play.rectangle.on.rectangle",
                              QStringLiteral("Check which services work on this server"), MoreRowKind::destination,
                              true),
                          row("ping", "Latency Testing", "speedometer",
                              QStringLiteral("How servers are probed and ranked"), MoreRowKind::destination, true),
                      })};
    if (!tools.rows.empty()) add(tools);
  }
  MoreSection permissions{QStringLiteral("permissions"), QStringLiteral("Permissions"),
                  QStringLiteral("Vindle Proxy only asks for what a feature needs. If you decline, that feature is "
                                 "disabled but the rest of the app keeps working."),
                  destinations({row("permissions", "Permissions Center", "checklist",
                                    QStringLiteral("Helper, group, notifications, tray and certificates"),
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
        r.value = services_.permissions->installing() ? QStringLiteral("Installing\u2026") : QStringLiteral("Install");
      }
      shown.push_back(std::move(r));
    }
    permissions.rows.insert(permissions.rows.begin(), shown.begin(), shown.end());
  }
  if (!permissions.rows.empty()) add(permissions);
  if (data) {
    MoreSection privacy{QStringLiteral("privacy"), QStringLiteral("Privacy"), {},
                        destinations({row("privacyTransparency", "Privacy & Transparency", "hand.raised.fill",
                                          QStringLiteral("What Vindle Proxy can and can't see"),
                                          MoreRowKind::destination)})};
    if (!privacy.rows.empty()) add(privacy);
  }
  if (about) {
    MoreSection support{QStringLiteral("support"), QStringLiteral("Support"), {}, {}};
    auto link = [&](const char* id, const char* title, const char* symbol, const QString& subtitle,
                    const QString& url) {
      if (url.isEmpty()) return;
      MoreRow r = row(id, title, symbol, subtitle, MoreRowKind::link);
      r.url = url;
      support.rows.push_back(r);
    };
    link("userGuide", "User Guide", "book.fill", QStringLiteral("How to add servers, connect & import links"),
         services_.links.userGuide);
    if (!services_.links.supportMail.isEmpty()) {
      link("contactSupport", "Contact Support", "envelope.fill", services_.links.supportMail,
           QStringLiteral("mailto:%1?subject=Vindle%20Proxy%20Support%20Request").arg(services_.links.supportMail));
    }
    link("reportIssue", "Report an Issue", "ladybug.fill", QStringLiteral("Issue tracker"),
         services_.links.issueTracker);
    link("rate", "Rate Vindle Proxy", "star.fill", QStringLiteral("Leave a star on the project's page"),
         services_.links.projectPage);
    if (!support.rows.empty()) add(support);
    MoreSection aboutSection{QStringLiteral("about"), QStringLiteral("About"), {}, {}};
    MoreRow version = row("version", "Version", "info.circle", {}, MoreRowKind::text);
    version.value = services_.version;
    aboutSection.rows.push_back(version);
    for (const MoreRow& r :
         destinations({row("acknowledgements", "Acknowledgements", "heart.fill", {}, MoreRowKind::destination)})) {
      aboutSection.rows.push_back(r);
    }
    add(aboutSection);
  }
  return out;
}

void MoreScreenModel::setIPv6Enabled(bool on) {
  if (ipv6_ == on) return;
  ipv6_ = on;
  services_.stores.setIPv6Enabled(on);
  emit changed();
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
  return QStringLiteral("Imported %1 server%2.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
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
    setMessage(QStringLiteral("No valid server URIs were found."));
    return;
  }
  std::vector<ProxyServer> list = overwrite_ ? std::vector<ProxyServer>() : services_.stores.servers();
  list.insert(list.end(), parsed.begin(), parsed.end());
  if (auto problem = services_.stores.saveServers(list)) {
    setMessage(QStringLiteral("Nothing was imported: ") + *problem);
    return;
  }
  services_.stores.adoptDefaultServerIfUnset(parsed.front().id);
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
    setMessage(QStringLiteral("There are no local servers to export."));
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
  setMessage(QStringLiteral("There are no servers of your own to back up."));
  return false;
}

QString MoreScreenModel::destinationTitle(const QString& id) {
  // The screens that the settings search does not list (or lists under a
  // title another screen shows), by their ids.
  static const std::map<QString, QString> own = {
      {QStringLiteral("certificateServer"), QStringLiteral("Certificate Server")},
      {QStringLiteral("logExport"), QStringLiteral("Log Export")},
      {QStringLiteral("language"), QStringLiteral("Language")},
      {QStringLiteral("permissions"), QStringLiteral("Permissions")},
      {QStringLiteral("nearbyReceive"), QStringLiteral("Receive a Server")},
      {QStringLiteral("nearbySend"), QStringLiteral("Send to Nearby Device")},
      {QStringLiteral("resolverCatalogue"), QStringLiteral("DNS Resolvers")},
      {QStringLiteral("headerRewrites"), QStringLiteral("Header Rewrite")},
      {QStringLiteral("bodyRewrites"), QStringLiteral("Body Rewrite")},
      {QStringLiteral("mapLocal"), QStringLiteral("Map Local")},
      {QStringLiteral("scriptLibrary"), QStringLiteral("Script Library")}};
  if (auto found = own.find(id); found != own.end()) return found->second;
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
    setMessage(QStringLiteral("Could not create the backup: ") + *error);
    return;
  }
  setMessage(QStringLiteral("Backed up your servers and settings to %1.").arg(path));
}

QString MoreScreenModel::restoreSummary(std::int64_t added, std::int64_t updated, std::int64_t settings) {
  QStringList parts;
  if (added >= 1) parts << QStringLiteral("%1 added").arg(added);
  if (updated >= 1) parts << QStringLiteral("%1 updated").arg(updated);
  if (parts.isEmpty()) parts << QStringLiteral("no changes");
  return QStringLiteral("Restored servers (%1) and %2 setting%3.")
      .arg(parts.join(QStringLiteral(", ")))
      .arg(settings)
      .arg(settings == 1 ? QString() : QStringLiteral("s"));
}

void MoreScreenModel::restore(const std::variant<QByteArray, QString>& file) {
  const QString failure = QStringLiteral("Could not restore that backup: ");
  if (auto* error = std::get_if<QString>(&file)) {
    setMessage(failure + *error);
    return;
  }
  auto outcome = services_.stores.restore(std::get<QByteArray>(file), overwrite_);
  if (auto* error = std::get_if<QString>(&outcome)) {
    setMessage(failure + *error);
    return;
  }
  const auto& restored = std::get<MoreStores::Restored>(outcome);
  setMessage(restoreSummary(restored.added, restored.updated, restored.settings));
}

void MoreScreenModel::deleteLocalServers() {
  if (auto problem = services_.stores.saveServers({})) {
    setMessage(QStringLiteral("The servers could not be deleted: ") + *problem);
    return;
  }
  if (!services_.stores.clearDefaultServer()) {
    setMessage(QStringLiteral("Deleted all local servers, but the default server could not be cleared: the change "
                              "could not be saved."));
    return;
  }
  setMessage(QStringLiteral("Deleted all local servers."));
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
                   fromStd(entry.section) + QStringLiteral(" \u00b7 ") + shownSubtitle(entry.id, entry.subtitle),
                   entry.id == "icloudSync" ? QStringLiteral("folder.badge.sync") : fromStd(entry.icon), action});
  }
  return out;
}

}  // namespace vindle::app
