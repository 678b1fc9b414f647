#include "app_models/profiles/import_sheet_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "profiles/format_sniffer.h"
#include "subscriptions/subscription_manager.h"

namespace vindle::app {

namespace {

profiles::InputKind kindOf(const QString& text) {
  return profiles::ConfigSourceSniffer::inputKind(text.toStdString());
}

}  // namespace

bool ProfileImportReport::hasErrors() const {
  for (const auto& d : diagnostics)
    if (d.severity == ReaderFinding::Severity::error) return true;
  return false;
}

ImportSheetModel::ImportSheetModel(ProfileService& service, QString prefilledLink,
                                   std::function<void(const ProfileImportReport&)> onImported, QObject* parent)
    : QObject(parent),
      service_(service),
      prefilledLink_(std::move(prefilledLink)),
      onImported_(std::move(onImported)),
      userAgent_(userAgentPresets().front().second) {
  service_.addObserver(this, [this] { emit changed(); });
}

QString ImportSheetModel::normalizedLink(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return text;
  static const QStringList schemes = {QStringLiteral("clash"), QStringLiteral("stash"), QStringLiteral("vindle"),
                                      QStringLiteral("vazededazevo"), QStringLiteral("sub")};
  if (!schemes.contains(url.scheme().toLower())) return text;
  const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  for (const auto& [name, value] : items) {
    if (name != QLatin1String("url")) continue;
    return value.isEmpty() ? text : value;
  }
  return text;
}

QString ImportSheetModel::stageText(const std::optional<ImportProgress>& stage) {
  if (!stage) return tr("Working\u2026");
  using Kind = ImportProgress::Kind;
  switch (stage->kind) {
    case Kind::detecting: return tr("Detecting format\u2026");
    case Kind::resolvingProviders:
      if (stage->total < 1) return tr("Resolving providers\u2026");
      return tr("Resolving providers %1 of %2\u2026").arg(stage->completed + 1).arg(stage->total);
    case Kind::downloading: return tr("Downloading\u2026");
    case Kind::parsing: return tr("Parsing\u2026");
    case Kind::converting: return tr("Building\u2026");
    case Kind::done: return tr("Done");
  }
  return {};
}

double ImportSheetModel::progressFraction(const std::optional<ImportProgress>& stage) {
  if (!stage) return 0;
  using Kind = ImportProgress::Kind;
  switch (stage->kind) {
    case Kind::detecting: return 0.35;
    case Kind::resolvingProviders:
      if (stage->total < 1) return 0.7;
      return double(stage->completed) / double(stage->total) * 0.35 + 0.5;
    case Kind::downloading: return 0.2;
    case Kind::parsing: return 0.5;
    case Kind::converting: return 0.9;
    case Kind::done: return 1.0;
  }
  return 0;
}

QString ImportSheetModel::progressLabel(const std::optional<ImportProgress>& stage) {
  return stage ? stageText(stage) : tr("Importing");
}

QString ImportSheetModel::notALinkMessage() {
  return tr("That doesn't look like a link. Paste the subscription URL your provider gave you.");
}

const std::vector<std::pair<QString, QString>>& ImportSheetModel::userAgentPresets() {
  static const std::vector<std::pair<QString, QString>> presets = [] {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [label, value] : subscriptions::userAgentPresets())
      out.emplace_back(QString::fromStdString(label), QString::fromStdString(value));
    return out;
  }();
  return presets;
}

QString ImportSheetModel::emptyConfigurationTemplate() {
  return QStringLiteral(
      "# Created in Vindle Proxy.\n"
      "# Add proxies, groups and rules here, or use the editors under Routing.\n"
      "proxies: []\n"
      "proxy-groups: []\n"
      "rules:\n"
      "  - MATCH,DIRECT");
}

std::optional<ImportSheetModel::ClipboardCandidate> ImportSheetModel::clipboardCandidate(const QString& clipboard) {
  const QString text = clipboard.trimmed();
  if (text.isEmpty()) return std::nullopt;
  const auto kind = kindOf(text);
  if (kind == profiles::InputKind::unusable) return std::nullopt;
  static const QRegularExpression breaks(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{85}]"));
  const QStringList lines = text.split(breaks, Qt::SkipEmptyParts);
  const QString first = lines.isEmpty() ? text : lines.front();
  return ClipboardCandidate{text, kind == profiles::InputKind::link, first.left(48)};
}

void ImportSheetModel::setLink(const QString& link) {
  if (assignChanged(link_, link)) emit changed();
}

void ImportSheetModel::setPastedText(const QString& text) {
  if (assignChanged(pastedText_, text)) emit changed();
}

void ImportSheetModel::setUserAgent(const QString& userAgent) { assignAndNotify(this, userAgent_, userAgent); }

void ImportSheetModel::setFetchVia(const QString& tag) { assignAndNotify(this, fetchVia_, tag); }

void ImportSheetModel::setShowReport(bool show) {
  if (assignChanged(showReport_, show)) emit changed();
}

bool ImportSheetModel::canImportLink() const {
  // Blanks and tabs only keep the button off; line breaks do not (pressing
  // it then does nothing).
  bool content = false;
  for (QChar c : link_)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) content = true;
  return content && !isImporting();
}

void ImportSheetModel::appeared() {
  if (link_.isEmpty() && !prefilledLink_.isEmpty()) setLink(prefilledLink_);
}

void ImportSheetModel::importLink() {
  const QString trimmed = link_.trimmed();
  if (trimmed.isEmpty()) return;
  const QString normalized = normalizedLink(trimmed);
  const QUrl url(normalized, QUrl::StrictMode);
  if (kindOf(normalized) != profiles::InputKind::link || !url.isValid() || url.scheme().isEmpty()) {
    errorMessage_ = notALinkMessage();
    emit changed();
    return;
  }
  startImport(ImportRequest{ImportRequest::Kind::url, normalized, std::nullopt});
}

void ImportSheetModel::importPasted() {
  if (pastedText_.isEmpty()) return;
  startImport(ImportRequest{ImportRequest::Kind::text, pastedText_, std::nullopt});
}

void ImportSheetModel::importClipboard(const QString& clipboard) {
  auto candidate = clipboardCandidate(clipboard);
  if (!candidate) return;
  if (candidate->isLink) {
    setLink(candidate->text);
    importLink();
    return;
  }
  setPastedText(candidate->text);
  startImport(ImportRequest{ImportRequest::Kind::text, candidate->text, std::nullopt});
}

void ImportSheetModel::importScanned(const std::optional<QString>& text) {
  if (!text) return;
  setLink(*text);
  importLink();
}

void ImportSheetModel::importFile(const std::optional<QString>& path) {
  if (!path || path->isEmpty()) return;
  startImport(ImportRequest{ImportRequest::Kind::file, *path, std::nullopt});
}

void ImportSheetModel::createEmptyConfiguration(const QString& name) {
  QString chosen = name.trimmed();
  if (chosen.isEmpty()) chosen = tr("New Configuration");
  startImport(ImportRequest{ImportRequest::Kind::text, emptyConfigurationTemplate(), chosen});
}

void ImportSheetModel::clearError() {
  errorMessage_.reset();
  link_.clear();
  emit changed();
}

void ImportSheetModel::startImport(const ImportRequest& request) {
  errorMessage_.reset();
  emit changed();
  std::optional<QString> via;
  if (fetchVia_ != QLatin1String("DIRECT")) via = fetchVia_;
  QPointer<ImportSheetModel> self(this);
  service_.importProfile(request, userAgent_, via, [self](std::optional<ProfileImportReport> report, QString error) {
    if (!self) return;
    if (!report) {
      self->errorMessage_ = error;
      emit self->changed();
      return;
    }
    self->report_ = std::move(report);
    self->showReport_ = true;
    emit self->changed();
    if (self->onImported_) self->onImported_(*self->report_);
  });
}

void ImportSheetModel::setProvider(const QString& name, const std::optional<QString>& urlHint) {
  providerName_ = name;
  providerHint_ = urlHint && !urlHint->isEmpty() ? urlHint : std::nullopt;
  emit changed();
}

QString ImportSheetModel::title() const {
  return providerName_ ? tr("Add %1").arg(*providerName_) : tr("Add a Subscription");
}

QString ImportSheetModel::linkPlaceholder() const {
  return providerHint_.value_or(QString::fromUtf8("clash:// \u00b7 https://\u2026 \u00b7 ss://\u2026"));
}

}  // namespace vindle::app
