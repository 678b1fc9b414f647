#include "app_models/routing/rule_sets/override_modules_model.h"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include "app_models/shell/toast_center.h"

namespace vindle::app {

namespace {

// A module, like its hook code, is at most 1 MiB.
constexpr qint64 kMaxModuleBytes = 1 << 20;

QString trimBlanks(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
  while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
  return text.mid(from, to - from);
}

}  // namespace

OverrideModulesModel::OverrideModulesModel(ModuleService& service, ToastCenter& toasts, QObject* parent)
    : QObject(parent), service_(service), toasts_(toasts) {}

std::optional<QString> OverrideModulesModel::fetchableURL(const QString& text) {
  const QString trimmed = trimBlanks(text);
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  return trimmed;
}

void OverrideModulesModel::importFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxModuleBytes) {
    error_ = tr("The file could not be read.");
    emit changed();
    return;
  }
  const QByteArray bytes = file.read(kMaxModuleBytes + 1);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError() || bytes.size() > kMaxModuleBytes) {
    error_ = tr("The file could not be read.");
    emit changed();
    return;
  }
  prepare(text, path);
}

void OverrideModulesModel::fetch(const QString& urlText) {
  const auto url = fetchableURL(urlText);
  if (!url) {
    error_ = tr("Enter a valid https URL.");
    emit changed();
    return;
  }
  ++fetching_;
  emit changed();
  QPointer<OverrideModulesModel> self(this);
  service_.fetch(*url, [self](Prepared prepared) {
    if (!self) return;
    --self->fetching_;
    self->answer(std::move(prepared));
  });
}

void OverrideModulesModel::parse(const QString& text) { prepare(text, tr("pasted text")); }

void OverrideModulesModel::prepare(const QString& text, const QString& source) {
  ++fetching_;
  emit changed();
  QPointer<OverrideModulesModel> self(this);
  service_.prepare(text, source, [self](Prepared prepared) {
    if (!self) return;
    --self->fetching_;
    self->answer(std::move(prepared));
  });
}

void OverrideModulesModel::answer(Prepared prepared) {
  if (auto* consent = std::get_if<InstallConsent>(&prepared)) {
    if (pending_) service_.discard(pending_->token);
    pending_ = std::move(*consent);
  } else {
    const QString& message = std::get<QString>(prepared);
    error_ = message.isEmpty() ? tr("The module could not be read.") : message;
  }
  emit changed();
}

QString OverrideModulesModel::previewTitle() const {
  if (!pending_ || pending_->name.isEmpty()) return tr("Module");
  return pending_->name;
}

void OverrideModulesModel::install() {
  if (!pending_) return;
  const InstallConsent module = std::move(*pending_);
  pending_.reset();
  if (service_.install(module.token) == EntryWrite::notWritten) {
    error_ = tr("The module could not be written to the configuration; nothing was changed.");
  } else {
    toasts_.show(Toast(Toast::Style::success,
                       tr("Imported %1").arg(module.name.isEmpty() ? tr("module") : module.name)));
  }
  emit changed();
}

void OverrideModulesModel::cancel() {
  if (!pending_) return;
  service_.discard(pending_->token);
  pending_.reset();
  emit changed();
}

void OverrideModulesModel::clearError() {
  error_.reset();
  emit changed();
}

}  // namespace vindle::app
