#include "app_models/servers/qr_scan_model.h"

#include "app_models/profiles/link_texts.h"
#include "app_models/servers/server_labels.h"

#include <QCoreApplication>

#include <cctype>

#include "links/uri_parser.h"

namespace vindle::app {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("QrScanModel", text); }

}  // namespace

QrScanDecision evaluateScanText(const QString& text) {
  std::string link = text.toStdString();
  auto scheme = URIParser::detectScheme(link);
  if (scheme && scheme->isSubscription) {
    return {true, tr("Detected %1").arg(QString::fromStdString(scheme->displayName)),
            tr("Importing your subscription…")};
  }
  try {
    ProxyServer server = URIParser::parse(link);
    QString name;
    if (scheme && !scheme->displayName.empty()) {
      name = QString::fromStdString(scheme->displayName);
    } else if (scheme) {
      name = QString::fromStdString(scheme->scheme).toUpper();
    } else {
      name = protocolName(server.type);
    }
    return {true, tr("Detected %1").arg(name),
            QString::fromStdString(server.host) + QLatin1Char(':') + QString::number(server.port)};
  } catch (const URIParserError& error) {
    const QString title = shareLinkErrorText(error);
    return {false, title.isEmpty() ? tr("Couldn't read this code") : title, shareLinkRecoveryText(error)};
  } catch (const std::exception&) {
    return {false, tr("Couldn't read this code"), tr("This QR code doesn't contain a supported server link.")};
  }
}

QrScanModel::QrScanModel(Validate validate, bool cancellable, QObject* parent)
    : QObject(parent), validate_(std::move(validate)), cancellable_(cancellable) {}

void QrScanModel::setError(QString text) {
  errorText_ = std::move(text);
  emit changed();
}

void QrScanModel::fileNotAnImage() { setError(tr("That file could not be opened as an image.")); }

void QrScanModel::imageUnreadable() { setError(tr("That image could not be read.")); }

void QrScanModel::detected(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return setError(tr("No QR code was found in that image."));
  errorText_.clear();
  if (!validate_) {
    emit changed();
    emit completed(*text);
    return;
  }
  QrScanDecision decision = validate_(*text);
  if (!decision.accept) {
    QString message = decision.title;
    if (!decision.subtitle.isEmpty()) message += QStringLiteral(" — ") + decision.subtitle;
    return setError(message);
  }
  pending_ = Pending{*text, decision.title, decision.subtitle};
  emit changed();
}

void QrScanModel::scanAnother() {
  pending_.reset();
  emit changed();
}

void QrScanModel::useThis() {
  if (pending_) emit completed(pending_->value);
}

void QrScanModel::cancel() {
  if (cancellable_) emit cancelRequested();
}

}  // namespace vindle::app
