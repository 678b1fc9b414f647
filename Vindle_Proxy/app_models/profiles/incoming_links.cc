#include "app_models/profiles/incoming_links.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QUrl>

#include "app_models/shell/app_launch.h"

#include <array>

#include "rules/routing_profile.h"
#include "support/url.h"

namespace vindle::app {

namespace {

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

qsizetype firstOf(const QString& text, QChar a, QChar b) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return -1;
}

}  // namespace

QString incomingScheme(const QString& url) {
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  if (colon <= 0) return {};
  for (qsizetype i = 0; i < colon; ++i) {
    const QChar c = url[i];
    const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                       c == QLatin1Char('-') || c == QLatin1Char('.');
    if (!letter && (i == 0 || !other)) return {};
  }
  return url.left(colon).toLower();
}

IncomingRoute classifyIncomingUrl(const QString& url) {
  const QString scheme = incomingScheme(url);
  if (scheme == QLatin1String("file")) return IncomingRoute::file;
  // Before the scheme test: a routing-profile link in the program's own
  // scheme is a profile, never a command.
  if (rules::RoutingProfileLink::parse(url.toStdString())) return IncomingRoute::routingProfile;
  if (scheme == QLatin1String("vindleproxy") || scheme == QLatin1String("vindle") ||
      scheme == QLatin1String("vazededazevo")) {
    return IncomingRoute::command;
  }
  if (scheme == QLatin1String("sub")) return IncomingRoute::subscription;
  if (scheme == QLatin1String("clash") || scheme == QLatin1String("stash")) return IncomingRoute::clash;
  return IncomingRoute::shareLink;
}

bool looksLikeServerLinkList(const QString& text) {
  // A bracketed section header marks a configuration document.
  if (text.contains(QLatin1Char('[')) && text.contains(QLatin1Char(']'))) return false;
  int lines = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isLineBreak(text[i])) continue;
    const QString line = text.mid(start, i - start).trimmed();
    start = i + 1;
    if (line.isEmpty()) continue;
    if (!line.contains(QLatin1String("://"))) return false;
    ++lines;
  }
  return lines > 0;
}

FileHandling fileHandlingFor(const QString& path) {
  const QString name = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
  static const std::array<const char*, 7> kDocuments = {"conf", "sgmodule", "module", "yaml", "yml", "list", "txt"};
  for (const char* document : kDocuments) {
    if (ext == QLatin1String(document)) return FileHandling::document;
  }
  if (ext == QLatin1String("mmdb")) return FileHandling::geoipDatabase;
  return FileHandling::other;
}

QString fileBaseName(const QString& path) {
  const QString name = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

std::optional<QString> commandRest(const QString& url) {
  const qsizetype separator = url.indexOf(QLatin1String("://"));
  if (separator < 0) return std::nullopt;
  return url.mid(separator + 3);
}

QString commandVerb(const QString& rest) {
  const qsizetype end = firstOf(rest, QLatin1Char('/'), QLatin1Char('?'));
  return (end < 0 ? rest : rest.left(end)).toLower();
}

std::optional<QString> percentDecoded(const QString& text) {
  auto decoded = percentDecode(text.toStdString());
  if (!decoded) return std::nullopt;
  QString result = QString::fromUtf8(decoded->data(), static_cast<qsizetype>(decoded->size()));
  // Bytes that are not UTF-8 do not decode.
  if (result.toUtf8() != QByteArray(decoded->data(), static_cast<qsizetype>(decoded->size()))) return std::nullopt;
  return result;
}

QString commandPayload(const QString& rest, const QString& prefix) {
  if (rest.size() < prefix.size()) return {};
  const QString remainder = rest.mid(prefix.size());
  return percentDecoded(remainder).value_or(remainder).trimmed();
}

std::optional<QString> queryItem(const QString& url, const QString& name) {
  qsizetype question = url.indexOf(QLatin1Char('?'));
  if (question < 0) return std::nullopt;
  QString query = url.mid(question + 1);
  if (qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0) query.truncate(hash);
  for (const QString& item : query.split(QLatin1Char('&'))) {
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString rawName = equals < 0 ? item : item.left(equals);
    if (percentDecoded(rawName).value_or(rawName) != name) continue;
    if (equals < 0) return std::nullopt;  // only the first item of a name counts
    const QString raw = item.mid(equals + 1);
    return percentDecoded(raw).value_or(raw);
  }
  return std::nullopt;
}

std::optional<QString> queryValue(const QString& url, const QString& name) {
  auto once = queryItem(url, name);
  if (!once) return std::nullopt;
  const QString value = percentDecoded(*once).value_or(*once).trimmed();
  if (value.isEmpty()) return std::nullopt;
  return value;
}

bool isTruthy(const std::optional<QString>& value) {
  if (!value) return false;
  const QString lower = value->toLower();
  return lower == QLatin1String("1") || lower == QLatin1String("on") || lower == QLatin1String("true") ||
         lower == QLatin1String("yes");
}

std::optional<int> screenTabIndex(const QString& name) {
  struct Screen {
    const char* name;
    int tab;
  };
  static const std::array<Screen, 12> kScreens = {{{"connect", 0},
                                                  {"home", 0},
                                                  {"servers", 1},
                                                  {"routing", 2},
                                                  {"rules", 2},
                                                  {"more", 3},
                                                  {"shield", 5},
                                                  {"settings", 6},
                                                  {"privacy", 7},
                                                  {"data", 7},
                                                  {"account", 8},
                                                  {"about", 9}}};
  for (const Screen& screen : kScreens) {
    if (name == QLatin1String(screen.name)) return screen.tab;
  }
  return std::nullopt;
}

QString openScreenName(const QString& restAfterVerb) {
  qsizetype start = 0;
  while (start < restAfterVerb.size() && restAfterVerb[start] == QLatin1Char('/')) ++start;
  const QString rest = restAfterVerb.mid(start);
  const qsizetype end = firstOf(rest, QLatin1Char('/'), QLatin1Char('?'));
  return (end < 0 ? rest : rest.left(end)).toLower();
}

QStringList incomingArguments(const QStringList& arguments, const QString& workingDirectory) {
  QStringList urls;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--screenshot")) {
      ++i;
      continue;
    }
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')) || isKnownVerb(argument)) continue;
    if (!incomingScheme(argument).isEmpty()) {
      urls << argument;
      continue;
    }
    urls << QUrl::fromLocalFile(QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(argument))).toString(QUrl::FullyEncoded);
  }
  return urls;
}

QString configImportName(const QString& text, const QString& url, bool module) {
  int looked = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size() && looked < 20; ++i) {
    if (i < text.size() && !isLineBreak(text[i])) continue;
    QString line = text.mid(start, i - start);
    start = i + 1;
    if (line.isEmpty()) continue;
    ++looked;
    line = line.trimmed();
    if (!line.startsWith(QLatin1String("#!name"))) continue;
    qsizetype at = 6;
    while (at < line.size() && (line[at] == QLatin1Char(' ') || line[at] == QLatin1Char('='))) ++at;
    const QString name = line.mid(at).trimmed();
    if (!name.isEmpty()) return name;
  }
  const QUrl parsed(url);
  const QString component = fileBaseName(parsed.path());
  if (!component.isEmpty() && component != QLatin1String("/")) return component;
  if (!parsed.host().isEmpty()) return parsed.host();
  return module ? QCoreApplication::translate("IncomingLinks", "Module")
                : QCoreApplication::translate("IncomingLinks", "Config");
}

}  // namespace vindle::app
