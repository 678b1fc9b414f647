#include "app_models/servers/add_server_model.h"

#include <QRegularExpression>

#include "app_models/profiles/link_texts.h"
#include "app_models/servers/cloud_server_reader.h"
#include "links/uri_parser.h"
#include "model/text.h"
#include "support/url.h"

namespace vindle::app {

AddServerModel::AddServerModel(ServerImportController& imports, SubscriptionImporter& subscriptions,
                               Clipboard& clipboard, ToastCenter& toasts, ServerStore* store, DocumentFetcher* fetcher,
                               QObject* parent)
    : QObject(parent),
      imports_(imports),
      subscriptions_(subscriptions),
      clipboard_(clipboard),
      toasts_(toasts),
      store_(store),
      fetcher_(fetcher) {}

void AddServerModel::importFromCloud(const QString& url, std::function<void(bool)> done) {
  // Only web addresses are fetched (never file: or other schemes).
  if (!isSubscriptionURL(url) || !store_ || !fetcher_) {
    toasts_.show(Toast(Toast::Style::error, tr("Invalid URL"), tr("Enter a valid https:// link to a server JSON file."),
                       4));
    done(false);
    return;
  }
  fetcher_->fetch(url, [this, alive = alive_, done](std::optional<QByteArray> body, QString error) {
    if (!*alive) return;
    if (!body) {
      toasts_.show(Toast(Toast::Style::error, tr("Import failed"), error, 4));
      done(false);
      return;
    }
    auto records = readCloudRecords(std::string_view(body->constData(), static_cast<size_t>(body->size())));
    if (!records || records->empty()) {
      toasts_.show(Toast(Toast::Style::error, tr("Nothing to import"),
                         tr("That URL didn't contain any recognizable servers."), 4));
      done(false);
      return;
    }
    // A record whose id is already another stored server's gets a new id,
    // so it never takes that server's place.
    auto stored = store_->servers();
    for (auto& record : *records) {
      for (const auto& existing : stored) {
        if (existing.id == record.id &&
            (existing.type != record.type || existing.host != record.host || existing.port != record.port)) {
          record.id = Uuid::random();
        }
      }
      const ImportResult result = store_->importServer(record);
      if (result.kind == ImportKind::notStored) {
        // A store that cannot write one record writes none of the rest.
        if (&record != &records->front()) emit imports_.serversChanged(QString());
        toasts_.show(
            Toast(Toast::Style::error, tr("Couldn't save the servers"), QString::fromStdString(result.problem), 8));
        done(false);
        return;
      }
    }
    const auto n = static_cast<int>(records->size());
    toasts_.show(Toast(Toast::Style::success, n == 1 ? tr("Imported 1 server") : tr("Imported %1 servers").arg(n)));
    emit imports_.serversChanged(QString());
    done(true);
  });
}

bool AddServerModel::isSubscriptionURL(const QString& text) {
  auto url = parseURL(text.toStdString());
  if (!url || !url->hasAuthority || url->host().empty()) return false;
  QString scheme = QString::fromStdString(url->scheme).toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool AddServerModel::importLink(const QString& text) {
  const QString trimmed = QString::fromStdString(trimmedUnicode(text.toStdString(), true));
  if (isSubscriptionURL(trimmed)) {
    subscriptions_.importSubscriptionURL(trimmed);
    return true;
  }
  try {
    ProxyServer server = URIParser::parse(text.toStdString());
    imports_.importServer(server, true);
    return true;
  } catch (const URIParserError& error) {
    const QString title = shareLinkErrorText(error);
    toasts_.show(Toast(Toast::Style::error, title.isEmpty() ? tr("Couldn't import that link") : title,
                       shareLinkRecoveryText(error), 4));
  } catch (const std::exception& error) {
    toasts_.show(Toast(Toast::Style::error, tr("Couldn't import that link"), QString::fromUtf8(error.what()), 4));
  }
  return false;
}

bool AddServerModel::importScan(const std::optional<QString>& text) {
  if (!text) {
    toasts_.show(Toast(Toast::Style::error, tr("Scanning failed"), tr("No QR code was found in the picture."), 4));
    return false;
  }
  return importLink(*text);
}

bool AddServerModel::importFromClipboard() {
  auto text = clipboard_.text();
  if (!text || text->isEmpty()) {
    toasts_.show(Toast(Toast::Style::error, tr("Clipboard is empty"), tr("Copy a server link first."), 4));
    return false;
  }
  // Pieces at line breaks and plain spaces (a tab does not split).
  static const QRegularExpression separators(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029 ]"));
  QStringList pieces;
  for (const QString& raw : text->split(separators, Qt::SkipEmptyParts)) {
    QString piece = QString::fromStdString(trimmedUnicode(raw.toStdString(), true));
    if (!piece.isEmpty()) pieces << piece;
  }
  // One http(s) URL alone is a subscription, as a pasted one is: the link
  // reader would otherwise take it for an HTTPS proxy at that host.
  if (pieces.size() == 1 && isSubscriptionURL(pieces.front())) {
    subscriptions_.importSubscriptionURL(pieces.front());
    return true;
  }
  std::optional<ProxyServer> first;
  int count = 0;
  for (const QString& piece : pieces) {
    try {
      ProxyServer server = URIParser::parse(piece.toStdString());
      if (!first) {
        first = std::move(server);  // held back: the later ones start first
      } else {
        imports_.importServer(server, true);
      }
      ++count;
    } catch (const std::exception&) {
      // Text that is not a link is passed over.
    }
  }
  if (count > 0) {
    imports_.importServer(*first, true);
    if (count >= 2) {
      toasts_.show(Toast(Toast::Style::info, tr("Importing %1 servers").arg(count), tr("Found on your clipboard")));
    }
    return true;
  }
  toasts_.show(Toast(Toast::Style::error, tr("No server link found"),
                     tr("The clipboard didn't contain a valid server link."), 4));
  return false;
}

}  // namespace vindle::app
