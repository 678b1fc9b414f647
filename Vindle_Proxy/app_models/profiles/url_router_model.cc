#include "app_models/profiles/url_router_model.h"

#include <QUrl>

#include <variant>

#include "app_models/profiles/incoming_links.h"
#include "app_models/profiles/link_texts.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/servers/server_labels.h"
#include "app_models/servers/server_list_model.h"
#include "links/base64_url.h"
#include "links/deep_link_import.h"
#include "links/uri_parser.h"
#include "links/url_redaction.h"
#include "profiles/format_sniffer.h"
#include "rules/routing_profile.h"
#include "rules/rule_catalogue.h"

namespace vindle::app {

namespace {

constexpr double kSuccessSeconds = 2.6;
constexpr double kErrorSeconds = 4;

QString quoted(const QString& text) { return QString::fromUtf8("\u201C") + text + QString::fromUtf8("\u201D"); }

QString redact(const QString& url) { return QString::fromStdString(redactedForLog(url.toStdString())); }

// The bytes as text, or nothing when they are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() != bytes) return std::nullopt;
  return text;
}

bool isPlainHttp(const QString& url) { return QUrl(url).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

QString plural(int count, const char* one, const char* many) {
  return count == 1 ? QObject::tr(one) : QObject::tr(many).arg(count);
}

}  // namespace

UrlRouterModel::UrlRouterModel(UrlRouterServices services, QObject* parent) : QObject(parent), s_(services) {}

UrlRouterModel::~UrlRouterModel() { *alive_ = false; }

void UrlRouterModel::log(const QString& line, AppLog::Level level) { s_.log.write(level, log::kIncomingURL, line); }

void UrlRouterModel::handle(const QString& incoming) {
  const QString url = incoming.trimmed();
  const QString redacted = redact(url);
  const IncomingRoute route = classifyIncomingUrl(url);
  if (route == IncomingRoute::file) {
    log(QStringLiteral("received file: ") + redacted);
    routeFile(url, redacted);
    return;
  }
  if (route == IncomingRoute::routingProfile) {
    log(QStringLiteral("route=routingProfile"));
    applyRoutingProfileLink(url, Origin{QUrl(url).host(), false, redacted});
    return;
  }
  log(QStringLiteral("received scheme=%1 url=%2").arg(incomingScheme(url), redacted));
  switch (route) {
    case IncomingRoute::command:
      log(QStringLiteral("route=command"));
      routeCommand(url, redacted);
      break;
    case IncomingRoute::subscription:
      log(QStringLiteral("route=subscription"));
      // The first six characters ("sub://") go by count.
      routeSubscriptionLink(url.mid(6), false, Origin{QString(), false, redacted});
      break;
    case IncomingRoute::clash:
      log(QStringLiteral("route=clash"));
      routeClashLink(url, redacted);
      break;
    default:
      log(QStringLiteral("route=proxyLink"));
      routeShareLink(url, false, Origin{QString(), false, redacted});
      break;
  }
}

// ---- files

void UrlRouterModel::routeFile(const QString& url, const QString& redacted) {
  const QString path = QUrl(url).toLocalFile();
  const QString fileName = path.section(QLatin1Char('/'), -1);
  const Origin origin{fileName, true, redacted};
  const FileHandling handling = fileHandlingFor(path);
  auto bytes = s_.stores.readFile(path);
  if (handling == FileHandling::document || handling == FileHandling::geoipDatabase) {
    std::optional<QString> text;
    if (bytes && handling == FileHandling::document) text = utf8Text(*bytes);
    if (!bytes || (handling == FileHandling::document && !text)) {
      s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't read file"), fileName, kErrorSeconds));
      return;
    }
    if (handling == FileHandling::document) {
      dispatchDocument(*text, fileBaseName(path), origin);
      return;
    }
    // A MaxMind database: the ASN one when its name says so.
    const bool asn = fileName.toUpper().contains(QLatin1String("ASN"));
    LinkApproval request;
    request.kind = LinkApproval::Kind::geoipDatabase;
    request.source = fileName;
    request.fromFile = true;
    request.subject = asn ? tr("ASN") : tr("Country");
    request.redacted = redacted;
    request.perform = [this, alive = alive_, data = *bytes, asn] {
      if (!*alive) return;
      if (auto error = s_.stores.installGeoIPDatabase(data, asn)) {
        s_.toasts.show(Toast(Toast::Style::error, tr("GeoIP import failed"), *error, kErrorSeconds));
        return;
      }
      s_.toasts.show(Toast(Toast::Style::success, tr("GeoIP database installed"),
                           asn ? tr("ASN") : tr("Country"), kSuccessSeconds));
    };
    s_.approvals.present(std::move(request));
    return;
  }
  std::optional<QString> text = bytes ? utf8Text(*bytes) : std::nullopt;
  if (!text || !text->contains(QLatin1String("://"))) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Unsupported file"), fileName, kErrorSeconds));
    return;
  }
  importServerLinksText(*text, origin);
}

void UrlRouterModel::handleUpload(const QString& text) {
  log(QStringLiteral("Wi-Fi upload received bytes=%1").arg(text.toUtf8().size()));
  dispatchDocument(text, QStringLiteral("WiFi Uploaded"),
                   Origin{tr("Wi-Fi Upload"), true, QStringLiteral("(a Wi-Fi upload)")});
}

void UrlRouterModel::dispatchDocument(const QString& text, const QString& name, const Origin& origin) {
  const QString trimmed = text.trimmed();
  if (looksLikeServerLinkList(trimmed)) {
    importServerLinksText(trimmed, origin);
    return;
  }
  const auto format = profiles::ConfigSourceSniffer::sniff(text.toStdString());
  LinkApproval request;
  request.source = origin.source;
  request.fromFile = origin.fromFile;
  request.redacted = origin.redacted;
  if (format == profiles::SourceFormat::wireguardConf) {
    ProxyServer server;
    try {
      server = URIParser::parse(text.toStdString());
    } catch (const URIParserError& error) {
      log(QStringLiteral("wireguard conf parse FAILED: ") + QString::fromUtf8(error.what()), AppLog::Level::error);
      const QString description = shareLinkErrorText(error);
      s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't import WireGuard config"),
                           description.isEmpty() ? tr("%1 isn't a readable WireGuard config.").arg(name) : description,
                           kErrorSeconds));
      return;
    }
    if (!name.isEmpty()) server.name = name.toStdString();
    log(QStringLiteral("wireguard conf ok host=%1 port=%2").arg(QString::fromStdString(server.host)).arg(server.port));
    request.kind = LinkApproval::Kind::servers;
    request.count = 1;
    request.perform = [this, alive = alive_, server] {
      if (*alive) s_.imports.importServer(server, true);
    };
  } else if (format == profiles::SourceFormat::singbox || format == profiles::SourceFormat::clash) {
    request.kind = LinkApproval::Kind::profile;
    request.subject = name;
    request.perform = [this, alive = alive_, text, name] {
      if (*alive) importProfile(text, name, std::nullopt);
    };
  } else {
    request.kind = LinkApproval::Kind::configuration;
    request.subject = name;
    request.perform = [this, alive = alive_, text, name] {
      if (*alive) importConfigurationText(text, name, std::nullopt);
    };
  }
  s_.approvals.present(std::move(request));
}

void UrlRouterModel::importProfile(const QString& text, const QString& name, const std::optional<QString>& sourceURL) {
  auto outcome = s_.stores.importProfile(text, name, sourceURL);
  if (const QString* error = std::get_if<QString>(&outcome)) {
    log(QStringLiteral("profile import FAILED: ") + *error, AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Import failed"), *error, kErrorSeconds));
    return;
  }
  const auto& report = std::get<LinkStores::ProfileResult>(outcome);
  log(QStringLiteral("profile import ok name=%1 proxies=%2 groups=%3 rules=%4")
          .arg(report.name)
          .arg(report.proxies)
          .arg(report.groups)
          .arg(report.rules));
  emit serversChanged();
  s_.toasts.show(Toast(Toast::Style::success, tr("Profile imported"),
                       report.name + QString::fromUtf8(" \u2014 ") +
                           tr("%1 proxies, %2 groups, %3 rules").arg(report.proxies).arg(report.groups).arg(report.rules),
                       kSuccessSeconds));
}

void UrlRouterModel::importConfigurationText(const QString& text, const QString& name,
                                             const std::optional<QString>& sourceURL) {
  const auto outcome = s_.stores.importConfiguration(text, name, sourceURL);
  if (const QString* error = std::get_if<QString>(&outcome)) {
    log(QStringLiteral("config import FAILED name=%1: %2").arg(name, *error), AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Import failed"), *error, kErrorSeconds));
    return;
  }
  const int count = std::get<int>(outcome);
  if (count == 0) {
    log(QStringLiteral("config import produced nothing name=") + name, AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Nothing to import"),
                         tr("%1 contained no rules, rewrites or scripts we can use.").arg(name), kErrorSeconds));
    return;
  }
  s_.toasts.show(Toast(Toast::Style::success, tr("Config imported"),
                       name + QStringLiteral(": ") + plural(count, "1 item", "%1 items"), kSuccessSeconds));
}

// ---- server links

std::vector<ProxyServer> UrlRouterModel::serversInText(const QString& text) {
  std::vector<ProxyServer> servers;
  QString normalised = text;
  for (QChar& c : normalised) {
    const char16_t u = c.unicode();
    if (u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029) {
      c = QLatin1Char('\n');
    }
  }
  for (const QString& line : normalised.split(QLatin1Char('\n'))) {
    // Only the space separates tokens within a line (a tab does not).
    for (const QString& piece : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString token = piece.trimmed();
      if (!token.contains(QLatin1String("://"))) continue;
      try {
        servers.push_back(URIParser::parse(token.toStdString()));
      } catch (const std::exception&) {
        // skipped without a word: the toast counts only parsed servers
      }
    }
  }
  return servers;
}

void UrlRouterModel::importServerLinksText(const QString& text, const Origin& origin) {
  auto routing = rules::RoutingProfileLink::scan(text.toStdString());
  std::vector<ProxyServer> servers = serversInText(text);
  if (servers.empty() && !routing) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Nothing to import"), tr("No recognizable servers found."), kErrorSeconds));
    return;
  }
  if (servers.empty()) {
    // Only a routing-profile link: that is what the person is asked about.
    applyRoutingProfileLink(text, origin);
    return;
  }
  LinkApproval request;
  request.kind = LinkApproval::Kind::servers;
  request.count = static_cast<int>(servers.size());
  request.source = origin.source;
  request.fromFile = origin.fromFile;
  request.redacted = origin.redacted;
  request.perform = [this, alive = alive_, servers, text, hasRouting = routing.has_value()] {
    if (!*alive) return;
    // A routing-profile link among the servers is applied too.
    if (hasRouting) reportRoutingProfile(s_.stores.applyRoutingProfile(text));
    int added = 0;
    int updated = 0;
    int notStored = 0;
    QString problem;
    for (const ProxyServer& server : servers) {
      const ImportResult result = s_.servers.importServer(server);
      if (result.kind == ImportKind::added) ++added;
      if (result.kind == ImportKind::updated) ++updated;
      if (result.kind == ImportKind::notStored) {
        ++notStored;
        problem = QString::fromStdString(result.problem);
      }
    }
    if (added + updated > 0) emit serversChanged();
    const int n = static_cast<int>(servers.size());
    if (notStored > 0) {
      log(QStringLiteral("server links: %1 of %2 not stored: %3").arg(notStored).arg(n).arg(problem),
          AppLog::Level::error);
      s_.toasts.show(Toast(Toast::Style::error,
                           notStored == n ? plural(n, "Couldn't save the server", "Couldn't save the %1 servers")
                                          : tr("Saved %1 of %2 servers").arg(n - notStored).arg(n),
                           problem, kErrorSeconds * 2));
      return;
    }
    s_.toasts.show(Toast(Toast::Style::success, plural(n, "Imported 1 server", "Imported %1 servers"),
                         tr("%1 new, %2 updated").arg(added).arg(updated), kSuccessSeconds));
  };
  s_.approvals.present(std::move(request));
}

void UrlRouterModel::routeShareLink(const QString& link, bool approved, const Origin& origin) {
  const QString trimmed = link.trimmed();
  if (rules::RoutingProfileLink::parse(trimmed.toStdString())) {
    applyRoutingProfileLink(trimmed, origin);
    return;
  }
  ProxyServer server;
  try {
    server = URIParser::parse(trimmed.toStdString());
  } catch (const URIParserError& error) {
    log(QStringLiteral("proxy link parse FAILED: ") + QString::fromUtf8(error.what()), AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't import link"), shareLinkErrorText(error),
                         kErrorSeconds));
    return;
  } catch (const std::exception& error) {
    log(QStringLiteral("proxy link parse FAILED: ") + QString::fromUtf8(error.what()), AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't import link"),
                         tr("That link isn't a recognizable proxy server."), kErrorSeconds));
    return;
  }
  log(QStringLiteral("parsed proxy link ok type=%1 host=%2 port=%3")
          .arg(protocolName(server.type), QString::fromStdString(server.host))
          .arg(server.port));
  auto perform = [this, alive = alive_, server] {
    if (*alive) s_.imports.importServer(server, true);
  };
  if (approved) {
    perform();
    return;
  }
  LinkApproval request;
  request.kind = LinkApproval::Kind::shareLink;
  request.source = QString::fromStdString(server.host);
  request.redacted = origin.redacted;
  request.perform = std::move(perform);
  s_.approvals.present(std::move(request));
}

// ---- subscriptions and configurations

void UrlRouterModel::routeSubscriptionLink(const QString& payload, bool approved, const Origin& origin) {
  auto decoded = decodeBase64URLData(payload.trimmed().toStdString());
  std::optional<QString> text;
  if (decoded) text = utf8Text(QByteArray(decoded->data(), static_cast<qsizetype>(decoded->size())));
  if (text) text = text->trimmed();
  if (!text || text->isEmpty()) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Invalid subscription"), tr("The sub:// link couldn't be decoded."),
                         kErrorSeconds));
    return;
  }
  const QUrl url(*text, QUrl::StrictMode);
  if (url.isValid() && url.scheme().toLower().startsWith(QLatin1String("http"))) {
    if (approved) {
      s_.subscriptions.importSubscription(*text, std::nullopt);
    } else {
      requestSubscriptionApproval(*text, std::nullopt);
    }
    return;
  }
  importServerLinksText(*text, origin);
}

void UrlRouterModel::routeEmbeddedLink(const QString& link, const Origin& origin) {
  const QString trimmed = link.trimmed();
  if (trimmed.isEmpty()) return;
  const QString lower = trimmed.toLower();
  if (lower.startsWith(QLatin1String("sub://"))) {
    routeSubscriptionLink(trimmed.mid(6), false, origin);
  } else if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
    if (QUrl(trimmed, QUrl::StrictMode).isValid()) requestSubscriptionApproval(trimmed, std::nullopt);
  } else {
    routeShareLink(trimmed, false, origin);
  }
}

void UrlRouterModel::requestSubscriptionApproval(const QString& url, const std::optional<QString>& name) {
  LinkApproval request;
  request.kind = LinkApproval::Kind::subscription;
  request.source = QUrl(url).host();
  request.subject = name;
  request.plainHttp = isPlainHttp(url);
  request.redacted = redact(url);
  request.perform = [this, alive = alive_, url, name] {
    if (*alive) s_.subscriptions.importSubscription(url, name);
  };
  s_.approvals.present(std::move(request));
}

void UrlRouterModel::performDeepLinkImport(const DeepLinkImportRequest& deepLink) {
  const QString url = QString::fromStdString(deepLink.url);
  if (deepLink.kind == DeepLinkImportRequest::Kind::shareLink) {
    const Origin origin{QUrl(url).host(), false, redact(url)};
    // Approved already: no second prompt.
    if (url.toLower().startsWith(QLatin1String("sub://"))) {
      routeSubscriptionLink(url.mid(6), true, origin);
    } else {
      routeShareLink(url, true, origin);
    }
    return;
  }
  std::optional<QString> name;
  if (deepLink.displayName) name = QString::fromStdString(*deepLink.displayName);
  s_.subscriptions.importSubscription(url, name);
}

void UrlRouterModel::routeClashLink(const QString& url, const QString&) {
  auto target = queryItem(url, QStringLiteral("url"));
  if (!target || target->isEmpty()) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Unsupported link"), tr("Clash link missing a config URL."), kErrorSeconds));
    return;
  }
  importConfigURL(*target, false);
}

void UrlRouterModel::importConfigURL(const QString& text, bool module) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Invalid link"), tr("The config URL couldn't be read."), kErrorSeconds));
    return;
  }
  LinkApproval request;
  request.kind = module ? LinkApproval::Kind::module : LinkApproval::Kind::configURL;
  request.source = url.host();
  request.plainHttp = isPlainHttp(text);
  request.redacted = redact(text);
  request.perform = [this, alive = alive_, text, module] {
    if (!*alive) return;
    s_.fetcher.fetch(text, [this, alive, text, module](std::optional<QByteArray> body, QString error) {
      if (!*alive) return;
      const QString failed = module ? tr("Module import failed") : tr("Config import failed");
      std::optional<QString> document = body ? utf8Text(*body) : std::nullopt;
      if (!document) {
        s_.toasts.show(Toast(Toast::Style::error, failed,
                             body ? tr("The downloaded document isn't UTF-8 text.") : error, kErrorSeconds));
        return;
      }
      if (!module) {
        const auto format = profiles::ConfigSourceSniffer::sniff(document->toStdString());
        if (format == profiles::SourceFormat::singbox || format == profiles::SourceFormat::clash) {
          importProfile(*document, QUrl(text).host(), text);
          return;
        }
      }
      importConfigurationText(*document, configImportName(*document, text, module), text);
    });
  };
  s_.approvals.present(std::move(request));
}

// ---- routing profiles

void UrlRouterModel::reportRoutingProfile(const LinkStores::RoutingProfileResult& result) {
  using Kind = LinkStores::RoutingProfileResult::Kind;
  if (result.kind == Kind::noChange) return;
  if (result.kind == Kind::notWritten) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Routing profile not saved"),
                         tr("The configuration could not be written to the shared folder; nothing was changed.")));
    return;
  }
  emit serversChanged();
  if (result.kind == Kind::disabled) {
    s_.toasts.show(Toast(Toast::Style::warning, tr("Routing profile turned off"), tr("Reconnect for changes to take effect."),
                         3.2));
    return;
  }
  const QString rules = plural(result.rules, "1 rule", "%1 rules");
  if (result.active) {
    s_.toasts.show(Toast(Toast::Style::success, tr("Routing profile \"%1\" active").arg(result.name),
                         tr("%1 applied. Reconnect for changes to take effect.").arg(rules), kSuccessSeconds));
  } else {
    s_.toasts.show(Toast(Toast::Style::success, tr("Added routing profile \"%1\"").arg(result.name),
                         tr("%1 saved. Turn it on in Settings \u25B8 Routing Profiles.").arg(rules), kSuccessSeconds));
  }
}

void UrlRouterModel::applyRoutingProfileLink(const QString& link, const Origin& origin) {
  auto parsed = rules::RoutingProfileLink::parse(link.toStdString());
  if (!parsed) parsed = rules::RoutingProfileLink::scan(link.toStdString());
  if (!parsed) return;
  LinkApproval request;
  request.kind = LinkApproval::Kind::routingProfile;
  request.source = origin.source;
  request.fromFile = origin.fromFile;
  request.redacted = origin.redacted;
  const QString name = parsed->profile ? QString::fromStdString(parsed->profile->identity()) : QString();
  switch (parsed->kind) {
    case rules::RoutingProfileLink::Kind::add:
      request.subject = tr("add the routing profile %1").arg(quoted(name));
      break;
    case rules::RoutingProfileLink::Kind::addAndActivate:
      request.subject = tr("add the routing profile %1 and turn it on").arg(quoted(name));
      break;
    case rules::RoutingProfileLink::Kind::disable:
      request.subject = tr("turn off your imported routing profiles");
      break;
  }
  request.perform = [this, alive = alive_, link] {
    if (*alive) reportRoutingProfile(s_.stores.applyRoutingProfile(link));
  };
  s_.approvals.present(std::move(request));
}

// ---- commands of the program's own scheme

void UrlRouterModel::askCommand(const QString& description, const QString& redacted, std::function<void()> perform) {
  LinkApproval request;
  request.kind = LinkApproval::Kind::command;
  request.subject = description;
  request.redacted = redacted;
  request.perform = [alive = alive_, perform = std::move(perform)] {
    if (*alive) perform();
  };
  s_.approvals.present(std::move(request));
}

std::optional<ProxyServer> UrlRouterModel::findServer(const QString& query) {
  const QString wanted = query.toLower();
  const std::vector<ProxyServer> servers = s_.servers.servers();
  // Identifiers over the whole list before names.
  for (const ProxyServer& server : servers) {
    if (QString::fromStdString(server.id.lowercaseString()) == wanted) return server;
  }
  for (const ProxyServer& server : servers) {
    if (QString::fromStdString(server.name).trimmed().toLower() == wanted) return server;
  }
  return std::nullopt;
}

void UrlRouterModel::reportNoSuchServer(const QString& query) {
  log(QStringLiteral("select: no saved server matches ") + query, AppLog::Level::error);
  s_.log.write(AppLog::Level::info, log::kStorage, QStringLiteral("select FAILED: no server named '%1'").arg(query));
  s_.toasts.show(Toast(Toast::Style::error, tr("No such server"),
                       QString::fromUtf8("Nothing saved is named \u201C%1\u201D.").arg(query), kErrorSeconds));
}

bool UrlRouterModel::reportUnlessStored(bool stored, const char* operation) {
  if (stored) return true;
  s_.log.write(AppLog::Level::info, log::kStorage, QStringLiteral("%1 FAILED: not stored").arg(QLatin1String(operation)));
  s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't save the change"),
                       tr("The servers could not be saved; nothing was changed."), kErrorSeconds));
  return false;
}

void UrlRouterModel::selectServer(const ProxyServer& server) {
  if (!reportUnlessStored(s_.servers.setDefaultServerId(server.id), "select")) return;
  emit serversChanged();
  s_.log.write(AppLog::Level::info, log::kStorage,
               QStringLiteral("select OK: %1 (%2:%3)")
                   .arg(QString::fromStdString(server.name), QString::fromStdString(server.host))
                   .arg(server.port));
  s_.toasts.show(Toast(Toast::Style::success, tr("Selected %1").arg(QString::fromStdString(server.name)), std::nullopt,
                       kSuccessSeconds));
}

void UrlRouterModel::setRoutingMode(const QString& word, const QString& redacted) {
  std::optional<RoutingMode> mode;
  QString shown;
  if (word == QLatin1String("proxy")) {
    mode = RoutingMode::proxy;
    shown = tr("Proxy");
  } else if (word == QLatin1String("direct")) {
    mode = RoutingMode::direct;
    shown = tr("Direct");
  } else if (word == QLatin1String("config") || word == QLatin1String("scene")) {
    mode = RoutingMode::config;
    shown = tr("Config");
  }
  if (!mode) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Unknown route"), word, kErrorSeconds));
    return;
  }
  askCommand(tr("set the routing mode to %1").arg(shown), redacted, [this, mode = *mode, shown] {
    s_.connection.setRoutingMode(mode);
    s_.toasts.show(Toast(Toast::Style::success, tr("Routing set to %1").arg(shown), std::nullopt, kSuccessSeconds));
  });
}

void UrlRouterModel::openScreen(const QString& name) {
  auto tab = screenTabIndex(name);
  if (!tab) {
    s_.toasts.show(Toast(Toast::Style::error, tr("Unknown screen"), name, kErrorSeconds));
    return;
  }
  s_.mainInterface.openTab(*tab);
}

void UrlRouterModel::routeRulePack(const QString& rest, const QString& redacted) {
  // rules/<pack id>[?action=uninstall]: the id neither decoded nor
  // lower-cased here; the query's pieces are matched exactly.
  qsizetype end = 0;
  while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?')) ++end;
  const QString id = rest.left(end);
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  const QStringList pieces =
      question < 0 ? QStringList() : rest.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
  const bool uninstall = pieces.contains(QStringLiteral("action=uninstall"));
  const QString decoded = percentDecoded(id).value_or(id);
  const rules::RulePack* pack = decoded.isEmpty() ? nullptr : rules::RulePackCatalog::pack(decoded.toStdString());
  if (!pack) {
    log(QStringLiteral("unknown rule pack ") + id, AppLog::Level::error);
    s_.toasts.show(Toast(Toast::Style::error, tr("Unknown rule pack"),
                         tr("This app version doesn't have a pack called \"%1\".").arg(decoded), kErrorSeconds));
    return;
  }
  const QString name = QString::fromStdString(pack->name);
  const int rules = static_cast<int>(pack->rules.size());
  const bool installed = s_.stores.isRulePackInstalled(decoded);
  if (!uninstall && installed) {
    s_.toasts.show(Toast(Toast::Style::success, tr("%1 is already installed").arg(name),
                         tr("%1 rules are active.").arg(rules), kSuccessSeconds));
    return;
  }
  if (uninstall && !installed) {
    s_.toasts.show(Toast(Toast::Style::success, tr("%1 isn't installed").arg(name), tr("Nothing to remove."),
                         kSuccessSeconds));
    return;
  }
  if (!uninstall) {
    askCommand(tr("add the rule pack %1 (%2 rules) to your active configuration").arg(quoted(name)).arg(rules), redacted,
               [this, decoded] {
                 if (!reportUnlessWritten(s_.stores.installRulePack(decoded), "rules install")) return;
                 emit serversChanged();
               });
    return;
  }
  askCommand(tr("remove the rule pack %1 from your active configuration").arg(quoted(name)), redacted,
             [this, decoded, name, rules] {
               if (!reportUnlessWritten(s_.stores.removeRulePack(decoded), "rules uninstall")) return;
               emit serversChanged();
               s_.toasts.show(Toast(Toast::Style::success, tr("Removed %1").arg(name),
                                    tr("%1 rules removed from your active config.").arg(rules), kSuccessSeconds));
             });
}

bool UrlRouterModel::reportUnlessWritten(EntryWrite write, const char* operation) {
  if (write == EntryWrite::written) return true;
  s_.log.write(AppLog::Level::info, log::kStorage, QStringLiteral("%1 FAILED: not written").arg(QLatin1String(operation)));
  s_.toasts.show(Toast(Toast::Style::error, tr("Couldn't change the rule pack"),
                       tr("Your active configuration could not be written; nothing was changed."), kErrorSeconds));
  return false;
}

void UrlRouterModel::routeSet(const QString& url, const QString& redacted) {
  struct Switch {
    const char* parameter;
    const char* key;
    const char* label;
  };
  static const Switch kSwitches[] = {{"ipv6", "tunnel_ipv6_enabled", "IPv6"},
                                     {"include_all_networks", "tunnel_include_all_networks", "Include All Networks"},
                                     {"smartdns", "smartdns_enabled", "Smart DNS"}};
  for (const Switch& entry : kSwitches) {
    auto value = queryValue(url, QLatin1String(entry.parameter));
    if (!value) continue;
    const bool on = isTruthy(value);
    const QString label = QLatin1String(entry.label);
    const QString key = QLatin1String(entry.key);
    const QString parameter = QLatin1String(entry.parameter);
    askCommand(on ? tr("turn %1 on").arg(label) : tr("turn %1 off").arg(label), redacted, [this, key, parameter, label, on] {
      if (!s_.stores.setTunnelSetting(key, on)) {
        s_.log.write(AppLog::Level::error, log::kStorage,
                     QStringLiteral("set %1 FAILED: the settings file could not be written").arg(parameter));
        s_.toasts.show(Toast(Toast::Style::error, tr("%1 not changed").arg(label),
                             tr("The settings file could not be written."), kErrorSeconds));
        return;
      }
      s_.log.write(AppLog::Level::info, log::kStorage,
                   QStringLiteral("set %1=%2 (applies on next connect)").arg(parameter, on ? QStringLiteral("true") : QStringLiteral("false")));
      s_.toasts.show(Toast(Toast::Style::success, on ? tr("%1 enabled").arg(label) : tr("%1 disabled").arg(label),
                           tr("Applies on next connect."), kSuccessSeconds));
    });
    return;
  }
  if (auto target = queryValue(url, QStringLiteral("dns_override"))) {
    // The server's own DNS override; "value" defaults to on.
    auto server = findServer(*target);
    if (!server) {
      s_.log.write(AppLog::Level::info, log::kStorage,
                   QStringLiteral("set dns_override FAILED: no server named '%1'").arg(*target));
      s_.toasts.show(Toast(Toast::Style::error, tr("No such server"),
                           QString::fromUtf8("Nothing saved is named \u201C%1\u201D.").arg(*target), kErrorSeconds));
      return;
    }
    auto value = queryValue(url, QStringLiteral("value"));
    const bool on = value ? isTruthy(value) : true;
    const QString name = QString::fromStdString(server->name);
    askCommand(on ? tr("turn the DNS override on for %1").arg(quoted(name))
                  : tr("turn the DNS override off for %1").arg(quoted(name)),
               redacted, [this, chosen = *server, name, on]() mutable {
                 if (on) chosen.dnsResolverOverride = "local";
                 else chosen.dnsResolverOverride.reset();
                 if (!reportUnlessStored(s_.servers.saveServer(chosen), "set dns_override")) return;
                 emit serversChanged();
                 s_.log.write(AppLog::Level::info, log::kStorage,
                              QStringLiteral("set dns_override(%1)=%2 (applies on next connect)")
                                  .arg(name, on ? QStringLiteral("true") : QStringLiteral("false")));
                 s_.toasts.show(Toast(Toast::Style::success,
                                      on ? tr("DNS override enabled for %1").arg(name)
                                         : tr("DNS override disabled for %1").arg(name),
                                      tr("Applies on next connect."), kSuccessSeconds));
               });
    return;
  }
  if (auto target = queryValue(url, QStringLiteral("dns_resolver"))) {
    routeDnsResolver(url, *target, redacted);
    return;
  }
  if (auto value = queryValue(url, QStringLiteral("smartdns_resolver"))) {
    routeSmartDnsResolver(*value, redacted);
    return;
  }
  s_.toasts.show(Toast(Toast::Style::error, tr("Nothing to set"),
                       tr("Add ?ipv6=on|off, ?smartdns=on|off, ?dns_override=<server>&value=on|off, "
                          "?dns_resolver=<server>&value=<preset|server|default>, or "
                          "?smartdns_resolver=<preset|sdns://|server>."),
                       kErrorSeconds));
}

void UrlRouterModel::routeDnsResolver(const QString& url, const QString& target, const QString& redacted) {
  // The resolver a server's connections use: "default" (also when "value"
  // is absent) clears the pairing, a preset id pairs its servers, any other
  // resolver text pairs itself.
  auto server = findServer(target);
  if (!server) {
    s_.log.write(AppLog::Level::info, log::kStorage,
                 QStringLiteral("set dns_resolver FAILED: no server named '%1'").arg(target));
    s_.toasts.show(Toast(Toast::Style::error, tr("No such server"),
                         QString::fromUtf8("Nothing saved is named \u201C%1\u201D.").arg(target), kErrorSeconds));
    return;
  }
  const QString value = queryValue(url, QStringLiteral("value")).value_or(QStringLiteral("default"));
  std::optional<std::vector<std::string>> servers;
  std::optional<QString> label;
  if (value.toLower() != QLatin1String("default")) {
    for (const DnsPresetEntry& preset : s_.smartDns.presets()) {
      if (preset.id != value.toLower()) continue;
      servers = preset.servers;
      label = preset.name;
      break;
    }
    if (!servers) {
      auto normalized = s_.stores.normalizedResolver(value);
      if (!normalized) {
        s_.log.write(AppLog::Level::info, log::kStorage,
                     QStringLiteral("set dns_resolver FAILED: '%1' is not a valid resolver").arg(value));
        s_.toasts.show(Toast(Toast::Style::error, tr("Invalid resolver"),
                             tr("'%1' isn't a recognised preset or server string.").arg(value), kErrorSeconds));
        return;
      }
      servers = std::vector<std::string>{normalized->toStdString()};
      label = *normalized;
    }
  }
  const QString name = QString::fromStdString(server->name);
  const QString shown = label.value_or(tr("App Default"));
  askCommand(tr("use the DNS resolver %1 for %2").arg(quoted(shown), quoted(name)), redacted,
             [this, chosen = *server, servers, label, name, shown]() mutable {
               chosen.dnsResolverOverrideServers = servers;
               chosen.dnsResolverOverrideLabel = label ? std::optional<std::string>(label->toStdString()) : std::nullopt;
               if (!reportUnlessStored(s_.servers.saveServer(chosen), "set dns_resolver")) return;
               emit serversChanged();
               s_.log.write(AppLog::Level::info, log::kStorage,
                            QStringLiteral("set dns_resolver(%1)=%2 (applies on next connect)").arg(name, shown));
               s_.toasts.show(Toast(Toast::Style::success, tr("DNS resolver paired with %1").arg(name), shown,
                                    kSuccessSeconds));
             });
}

void UrlRouterModel::routeSmartDnsResolver(const QString& value, const QString& redacted) {
  // A preset id, an "sdns://" stamp or a resolver text. The text is checked
  // before asking: one the tunnel cannot use is refused here, instead of
  // being stored and silently replaced by the fallback resolver.
  struct Choice {
    QString id;
    QString shown;
    QStringList servers;
    bool custom = false;
  };
  std::optional<Choice> choice;
  for (const DnsPresetEntry& preset : s_.smartDns.presets()) {
    if (preset.id != value.toLower()) continue;
    if (!preset.servers.empty()) {
      Choice chosen{preset.id, QString::fromStdString(preset.servers.front()), {}, false};
      for (const std::string& server : preset.servers) chosen.servers << QString::fromStdString(server);
      choice = chosen;
    }
    break;
  }
  if (!choice) {
    auto server = s_.smartDns.serverString(value);
    auto normalized = server ? s_.stores.normalizedResolver(*server) : std::nullopt;
    if (normalized) choice = Choice{value, *normalized, {*normalized}, true};
  }
  if (!choice) {
    s_.log.write(AppLog::Level::info, log::kStorage,
                 QStringLiteral("set smartdns_resolver FAILED: '%1' is not a valid preset id, sdns:// stamp, or server "
                                "string")
                     .arg(value));
    s_.toasts.show(Toast(Toast::Style::error, tr("Invalid resolver"),
                         tr("'%1' isn't a recognised preset, stamp, or server string.").arg(value), kErrorSeconds));
    return;
  }
  askCommand(tr("use %1 as the Smart DNS resolver").arg(quoted(choice->shown)), redacted,
             [this, value, chosen = *choice] {
               bool stored = true;
               if (chosen.custom) {
                 std::vector<ResolverEntry> resolvers;
                 for (const ResolverEntry& entry : s_.smartDns.customResolvers()) {
                   if (entry.name != value) resolvers.push_back(entry);
                 }
                 resolvers.push_back(ResolverEntry{value, QString(), value});
                 stored = s_.smartDns.setCustomResolvers(resolvers);
               }
               stored = stored && s_.smartDns.setCustomServers(chosen.servers) &&
                        s_.smartDns.setSelectedResolverId(chosen.id);
               if (!stored) {
                 s_.log.write(AppLog::Level::error, log::kStorage,
                              QStringLiteral("set smartdns_resolver FAILED: the settings file could not be written"));
                 s_.toasts.show(Toast(Toast::Style::error, tr("Smart DNS resolver not set"),
                                      tr("The settings file could not be written."), kErrorSeconds));
                 return;
               }
               s_.log.write(AppLog::Level::info, log::kStorage,
                            QStringLiteral("set smartdns_resolver='%1' -> %2 (applies on next connect / applySmartDNS)")
                                .arg(value, chosen.shown));
               // A connected tunnel takes the resolver up at once.
               s_.smartDns.applyLive([](bool) {});
               s_.toasts.show(Toast(Toast::Style::success, tr("Smart DNS resolver set"), chosen.shown, kSuccessSeconds));
             });
}

void UrlRouterModel::routeConnectivityTest(const QString& redacted) {
  askCommand(tr("run a connectivity test (one request to an address-echo service)"), redacted, [this, alive = alive_] {
    s_.actions.runConnectivityTest([this, alive](bool reached, const QString& text) {
      if (!*alive) return;
      s_.toasts.show(Toast(reached ? Toast::Style::success : Toast::Style::error, tr("Connectivity Test"), text,
                           reached ? kSuccessSeconds : kErrorSeconds));
    });
  });
}

void UrlRouterModel::routeExportLogs(const QString& redacted) {
  // The same export as the Data screen's: secrets are left out of it.
  askCommand(tr("export the diagnostic log to a file"), redacted, [this, alive = alive_] {
    s_.logFile.exportDiagnostics([this, alive](std::optional<QString> path) {
      if (!*alive) return;
      if (!path) {
        s_.toasts.show(Toast(Toast::Style::error, tr("Nothing to export"), tr("The log is empty."), kErrorSeconds));
        return;
      }
      s_.toasts.show(Toast(Toast::Style::success, tr("Diagnostics exported"), *path, kSuccessSeconds));
    });
  });
}

void UrlRouterModel::routeUninstallHelper(const QString& redacted) {
  askCommand(tr("remove the Vindle Proxy tunnel helper from this computer"), redacted, [this, alive = alive_] {
    s_.actions.uninstallHelper([this, alive](std::optional<QString> failure) {
      if (!*alive) return;
      if (failure) {
        s_.log.write(AppLog::Level::error, log::kLifecycle, QStringLiteral("uninstall-extension failed: ") + *failure);
      } else {
        s_.log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("uninstall-extension: deactivated"));
      }
    });
  });
}

void UrlRouterModel::routeCommand(const QString& url, const QString& redacted) {
  auto rest = commandRest(url);
  if (!rest) return;
  const QString verb = commandVerb(*rest);
  log(QStringLiteral("command=") + verb);
  const Origin origin{QString(), false, redacted};

  if (verb == QLatin1String("add")) {
    routeEmbeddedLink(commandPayload(*rest, QStringLiteral("add/")), origin);
  } else if (verb == QLatin1String("import")) {
    auto parsed = DeepLinkImportRequest::fromLink(url.toStdString());
    if (auto* error = std::get_if<DeepLinkImportError>(&parsed)) {
      const QString description = deepLinkImportErrorText(*error);
      log(QStringLiteral("import rejected: ") + description, AppLog::Level::error);
      s_.toasts.show(Toast(Toast::Style::error, tr("Can\u2019t import"), description, kErrorSeconds));
      return;
    }
    const auto deepLink = std::get<DeepLinkImportRequest>(parsed);
    const QString target = QString::fromStdString(deepLink.url);
    LinkApproval request;
    request.kind = deepLink.kind == DeepLinkImportRequest::Kind::subscription ? LinkApproval::Kind::subscription
                                                                              : LinkApproval::Kind::shareLink;
    request.source = QUrl(target).host();
    if (deepLink.displayName) request.subject = QString::fromStdString(*deepLink.displayName);
    request.plainHttp = deepLink.usesPlainHTTP();
    request.redacted = redact(target);
    request.perform = [this, alive = alive_, deepLink] {
      if (*alive) performDeepLinkImport(deepLink);
    };
    s_.approvals.present(std::move(request));
  } else if (verb == QLatin1String("config")) {
    const QString payload = commandPayload(*rest, QStringLiteral("config/add/"));
    if (!payload.isEmpty()) importConfigURL(payload, false);
  } else if (verb == QLatin1String("install")) {
    if (auto module = queryValue(url, QStringLiteral("module"))) importConfigURL(*module, true);
  } else if (verb == QLatin1String("connect")) {
    std::optional<ProxyServer> server;
    if (auto query = queryValue(url, QStringLiteral("server"))) {
      server = findServer(*query);
      if (!server) {
        reportNoSuchServer(*query);
        return;
      }
    }
    const QString description =
        server ? tr("make %1 your server and connect").arg(quoted(QString::fromStdString(server->name)))
               : tr("connect Vindle Proxy");
    askCommand(description, redacted, [this, server] {
      if (server) selectServer(*server);
      s_.connection.connect();
    });
  } else if (verb == QLatin1String("select")) {
    auto query = queryValue(url, QStringLiteral("server"));
    if (!query) {
      s_.toasts.show(Toast(Toast::Style::error, tr("Nothing to select"), tr("Add ?server=<name>."), kErrorSeconds));
      return;
    }
    auto server = findServer(*query);
    if (!server) {
      reportNoSuchServer(*query);
      return;
    }
    askCommand(tr("make %1 your server").arg(quoted(QString::fromStdString(server->name))), redacted,
               [this, chosen = *server] { selectServer(chosen); });
  } else if (verb == QLatin1String("local")) {
    askCommand(tr("connect without a proxy server (Local Only)"), redacted, [this] {
      if (!reportUnlessStored(s_.servers.setDefaultServerId(std::nullopt), "select")) return;
      emit serversChanged();
      s_.log.write(AppLog::Level::info, log::kStorage, QStringLiteral("select OK: Local Only (no proxy server)"));
      s_.toasts.show(Toast(Toast::Style::success, tr("Selected Local Only"), std::nullopt, kSuccessSeconds));
      s_.connection.connect();
    });
  } else if (verb == QLatin1String("set")) {
    routeSet(url, redacted);
  } else if (verb == QLatin1String("mitm-diag") || verb == QLatin1String("export-ca") ||
             verb == QLatin1String("set-mitm") || verb == QLatin1String("dns-catalog-info") ||
             verb == QLatin1String("dns-diagnostics-test") || verb == QLatin1String("qa-seed") ||
             verb == QLatin1String("dnsleak-test")) {
    log(verb + QStringLiteral(": ignored (release build)"));
  } else if (verb == QLatin1String("disconnect")) {
    askCommand(tr("disconnect Vindle Proxy"), redacted, [this] { s_.connection.disconnect(); });
  } else if (verb == QLatin1String("toggle")) {
    askCommand(tr("turn Vindle Proxy on or off"), redacted, [this] { s_.connection.toggle(); });
  } else if (verb == QLatin1String("connectivity-test")) {
    routeConnectivityTest(redacted);
  } else if (verb == QLatin1String("export-logs")) {
    routeExportLogs(redacted);
  } else if (verb == QLatin1String("uninstall-extension")) {
    routeUninstallHelper(redacted);
  } else if (verb == QLatin1String("route")) {
    const QString mode = commandVerb(rest->mid(6));
    setRoutingMode(mode, redacted);
  } else if (verb == QLatin1String("rules")) {
    routeRulePack(rest->mid(6), redacted);
  } else if (verb == QLatin1String("update-subs")) {
    askCommand(tr("update your saved subscriptions"), redacted,
               [this] { s_.subscriptions.updateAllSubscriptions(s_.stores.subscriptionURLs()); });
  } else if (verb == QLatin1String("open")) {
    const QString name = openScreenName(rest->mid(4));
    if (name == QLatin1String("provider")) {
      // The list takes the flag when it next shows, the signal when it is
      // on screen already.
      ServerListModel::pendingOpenProviders() = true;
      openScreen(QStringLiteral("servers"));
      emit openProvidersRequested();
    } else if (!name.isEmpty()) {
      openScreen(name);
    }
  } else if (verb == QLatin1String("close") || verb == QLatin1String("color") ||
             verb == QLatin1String("connectivity") || verb == QLatin1String("scene") || verb == QLatin1String("pair")) {
    // accepted, nothing to do
  } else {
    const QString decoded = percentDecoded(*rest).value_or(*rest);
    if (decoded.contains(QLatin1String("://"))) routeEmbeddedLink(decoded, origin);
  }
}

}  // namespace vindle::app
