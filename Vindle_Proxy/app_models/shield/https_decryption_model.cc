#include "app_models/shield/https_decryption_model.h"

#include "app_models/shell/assign_changed.h"

#include <QRegularExpression>

#include <algorithm>

namespace vindle::app {

HttpsDecryptionModel::HttpsDecryptionModel(HttpsDecryptionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  reload();
}

void HttpsDecryptionModel::reload() {
  record_ = services_.load ? services_.load() : HttpsDecryptionRecord{};
  emit changed();
}

// A change the store refuses is said and undone: the record shown is the
// stored one.
void HttpsDecryptionModel::store() {
  const QString notSaved = tr("Couldn't save the change: the configuration could not be written.");
  if (services_.save && !services_.save(record_)) {
    errorMessage_ = notSaved;
    record_ = services_.load ? services_.load() : HttpsDecryptionRecord{};
  } else if (errorMessage_ == notSaved) {
    errorMessage_.reset();
  }
  emit changed();
}

void HttpsDecryptionModel::setEnabled(bool on) {
  if (record_.enabled == on) return;
  record_.enabled = on;
  store();
}

void HttpsDecryptionModel::setNewHostname(const QString& text) {
  if (!assignChanged(newHostname_, text)) return;
  validationError_.reset();
  emit changed();
}

void HttpsDecryptionModel::addHostname() {
  const QString host = services_.normalize ? services_.normalize(newHostname_) : newHostname_.trimmed().toLower();
  // Letters, digits, '-', '_' and '*' in dot-separated labels (a '*' may
  // stand for part of a label, as the interception patterns allow).
  static const QRegularExpression valid(QStringLiteral("^[a-z0-9_*-]+(\\.[a-z0-9_*-]+)*$"));
  if (!host.isEmpty() && !valid.match(host).hasMatch()) {
    validationError_ = tr("“%1” is not a host name.").arg(newHostname_.trimmed());
    emit changed();
    return;
  }
  validationError_.reset();
  newHostname_.clear();
  if (host.isEmpty() || record_.hostnames.contains(host)) {
    emit changed();
    return;
  }
  record_.hostnames.push_back(host);
  store();
}

void HttpsDecryptionModel::deleteHostnames(QList<int> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<>());
  bool removed = false;
  for (int row : rows) {
    if (row < 0 || row >= record_.hostnames.size()) continue;
    record_.hostnames.removeAt(row);
    removed = true;
  }
  if (removed) store();
}

void HttpsDecryptionModel::exportRoot(const QString& path) {
  errorMessage_.reset();
  if (path.isEmpty()) {  // the dialog was cancelled
    emit changed();
    return;
  }
  std::optional<QString> error = services_.saveRoot ? services_.saveRoot(path) : std::optional(tr("unavailable"));
  if (error) {
    errorMessage_ = tr("Failed to export: ") + *error;
  } else if (services_.reveal) {
    services_.reveal(path);
  }
  emit changed();
}

QStringList HttpsDecryptionModel::trustArguments(const QString& cli, const QString& pemFile) {
  return {cli, QStringLiteral("ca"), QStringLiteral("trust"), QStringLiteral("--from"), pemFile};
}

QStringList HttpsDecryptionModel::untrustArguments(const QString& cli) {
  return {cli, QStringLiteral("ca"), QStringLiteral("untrust")};
}

void HttpsDecryptionModel::setTrustOutcome(std::optional<QString> error, const QString& success) {
  trustFailed_ = error.has_value();
  trustMessage_ = error ? *error : success;
  emit changed();
}

void HttpsDecryptionModel::trustInSystem() {
  std::optional<QString> pem = services_.rootPemFile ? services_.rootPemFile() : std::nullopt;
  if (!pem || !services_.run) {
    setTrustOutcome(tr("The root certificate could not be prepared."), {});
    return;
  }
  services_.run(QStringLiteral("pkexec"), trustArguments(services_.cli, *pem), [this](int code) {
    setTrustOutcome(code == 0 ? std::nullopt : std::optional(tr("Trusting the root failed (exit code %1).").arg(code)),
                    tr("The root is trusted system-wide. Restart browsers and other programs to pick it up."));
  });
}

void HttpsDecryptionModel::untrustInSystem() {
  if (!services_.run) return;
  services_.run(QStringLiteral("pkexec"), untrustArguments(services_.cli), [this](int code) {
    setTrustOutcome(code == 0 ? std::nullopt : std::optional(tr("Removing the root failed (exit code %1).").arg(code)),
                    tr("The root is no longer trusted system-wide."));
  });
}

void HttpsDecryptionModel::trustInBrowsers() {
  std::optional<QString> error =
      services_.trustInBrowsers ? services_.trustInBrowsers() : std::optional(tr("certutil is unavailable."));
  setTrustOutcome(error, tr("Firefox and Chromium trust the root after their next start."));
}

}  // namespace vindle::app
