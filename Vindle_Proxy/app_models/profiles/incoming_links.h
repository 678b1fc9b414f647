#pragma once

// The rules by which a URL or a file handed to the program from outside is
// classified, and the small readers of a command link's parts. Pure
// functions: the router model acts on their answers.

#include <QString>
#include <QStringList>

#include <optional>

namespace vindle::app {

// Which road an incoming URL takes, tested in this order.
enum class IncomingRoute { file, routingProfile, command, subscription, clash, shareLink };

// The scheme before the first ":" in lower case, or empty when the text has
// none (a scheme is a letter followed by letters, digits, "+", "-" or ".").
QString incomingScheme(const QString& url);
IncomingRoute classifyIncomingUrl(const QString& url);

// True when the text is nothing but share links: no "[" together with "]"
// anywhere, and every non-blank line holds "://" (at least one line).
bool looksLikeServerLinkList(const QString& text);

// How a file is read, by its extension in any letter case.
enum class FileHandling { document, geoipDatabase, other };
FileHandling fileHandlingFor(const QString& path);
// The last path component without its extension ("My Servers.txt" gives
// "My Servers").
QString fileBaseName(const QString& path);

// A command link: everything after the first "://", still percent-encoded,
// or nothing when the text holds no "://".
std::optional<QString> commandRest(const QString& url);
// The verb: the rest up to the first "/" or "?", lower-cased.
QString commandVerb(const QString& rest);
// The rest without as many leading characters as `prefix` has (not
// compared), percent-decoded when that succeeds, trimmed; empty when the
// rest is shorter than the prefix.
QString commandPayload(const QString& rest, const QString& prefix);
// The first query item named exactly `name`, decoded twice (the second time
// only when that succeeds) and trimmed; nothing when absent or empty.
std::optional<QString> queryValue(const QString& url, const QString& name);
// The same item decoded once (as a URL parser gives it), not trimmed;
// nothing when absent or without a value.
std::optional<QString> queryItem(const QString& url, const QString& name);
// "1", "on", "true", "yes" in any letter case.
bool isTruthy(const std::optional<QString>& value);
// Percent-decoded, or nothing when the text holds a bad escape or the bytes
// are not UTF-8.
std::optional<QString> percentDecoded(const QString& text);

// The tab an open/ link names ("servers" is 1), or nothing.
std::optional<int> screenTabIndex(const QString& name);
// The screen name of an open/ link's rest: leading slashes dropped, cut at
// the first "/" or "?", lower-cased.
QString openScreenName(const QString& restAfterVerb);

// The URLs and files a start of the program was given, in order: URLs as
// they are, paths (relative ones against `workingDirectory`) as file://
// URLs. Options ("-x", "--x", and the value of "--screenshot") and the verbs
// of the single-instance channel are left out.
QStringList incomingArguments(const QStringList& arguments, const QString& workingDirectory);

// The name of a downloaded configuration or module: its "#!name" line
// among the first 20 non-empty lines, else the URL's last path component
// without extension, else its host, else "Module" or "Config".
QString configImportName(const QString& text, const QString& url, bool module);

}  // namespace vindle::app
