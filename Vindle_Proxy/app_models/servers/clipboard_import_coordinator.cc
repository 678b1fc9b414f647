#include "app_models/servers/clipboard_import_coordinator.h"

#include "app_models/servers/server_labels.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include "links/uri_parser.h"
#include "model/text.h"

namespace vindle::app {

ClipboardImportCoordinator::ClipboardImportCoordinator(Clipboard& clipboard, ServerImportController& imports,
                                                       std::function<std::optional<std::int64_t>()> loadHash,
                                                       std::function<void(std::int64_t)> storeHash, QObject* parent)
    : QObject(parent),
      clipboard_(clipboard),
      imports_(imports),
      loadHash_(std::move(loadHash)),
      storeHash_(std::move(storeHash)) {}

void ClipboardImportCoordinator::check() {
  if (detected_) return;  // an offer is open: the clipboard is not read again
  auto text = clipboard_.text();
  if (!text) return;
  QString trimmed = QString::fromStdString(trimmedUnicode(text->toStdString(), true));
  if (trimmed.isEmpty()) return;
  static const QRegularExpression separators(QStringLiteral("[\n\v\f\r\u0085\u2028\u2029 ]"));
  QString token = trimmed.split(separators, Qt::SkipEmptyParts).value(0);
  if (token.isEmpty()) return;
  QByteArray digest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(digest[i]);
  const auto hash = static_cast<std::int64_t>(bits);
  // The user already answered this very link.
  if (loadHash_ && loadHash_() == hash) return;
  try {
    ProxyServer server = URIParser::parse(token.toStdString());
    if (imports_.isStored(server)) return;  // nothing to offer: it is on the list
    pendingHash_ = hash;
    detected_ = std::move(server);
    emit changed();
  } catch (const std::exception&) {
    // Not a link: nothing is offered and nothing is said.
  }
}

void ClipboardImportCoordinator::accept() {
  if (!detected_) return;
  if (storeHash_) storeHash_(pendingHash_);
  ProxyServer server = std::move(*detected_);
  detected_.reset();
  emit changed();
  imports_.importServer(server, true);
}

void ClipboardImportCoordinator::dismiss() {
  if (!detected_) return;
  if (storeHash_) storeHash_(pendingHash_);
  detected_.reset();
  emit changed();
}

QString ClipboardImportCoordinator::displayName() const {
  return detected_ ? shownServerName(*detected_) : QString();
}

}  // namespace vindle::app
