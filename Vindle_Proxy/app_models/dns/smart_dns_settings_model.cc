#include "app_models/dns/smart_dns_settings_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>

#include "app_models/dns/resolver_picker_model.h"

namespace vindle::app {

const std::vector<SmartDnsSettingsModel::Sample>& SmartDnsSettingsModel::transportSamples() {
  static const std::vector<Sample> samples = {
      {QStringLiteral("1.1.1.1"), "Plain"},
      {QStringLiteral("https://1.1.1.1/dns-query"), "DoH"},
      {QStringLiteral("tls://1.1.1.1"), "DoT"},
      {QStringLiteral("quic://94.140.14.140"), "DoQ"},
  };
  return samples;
}

SmartDnsSettingsModel::SmartDnsSettingsModel(SmartDnsServices& services, QObject* parent)
    : QObject(parent), services_(services), enabled_(services.enabled()), provider_(services.provider()) {}

void SmartDnsSettingsModel::shown() {
  // A value that differs from the store goes through its change handler,
  // as when the person changed it.
  if (assignChanged(enabled_, services_.enabled())) enabledChanged();
  if (assignChanged(provider_, services_.provider())) providerChanged();
  loadServers();
  refreshHint();
  emit changed();
}

void SmartDnsSettingsModel::setEnabled(bool on) {
  if (!assignChanged(enabled_, on)) return;
  enabledChanged();
  emit changed();
}

void SmartDnsSettingsModel::enabledChanged() {
  if (!saved(services_.setEnabled(enabled_))) return;
  applyLive();
  refreshHint();
}

void SmartDnsSettingsModel::setProvider(const QString& id) {
  if (!assignChanged(provider_, id)) return;
  providerChanged();
  emit changed();
}

void SmartDnsSettingsModel::providerChanged() {
  if (!saved(services_.selectPreset(provider_))) return;
  primaryResult_.reset();
  secondaryResult_.reset();
  loadServers();
  applyLive();
  refreshHint();
}

void SmartDnsSettingsModel::loadServers() {
  const QStringList servers = services_.activeServers();
  primary_ = servers.value(0);
  secondary_ = servers.value(1);
}

void SmartDnsSettingsModel::refreshHint() {
  hintResolver_ = ResolverPickerModel::activeSmartDNSLabel(services_).value_or(tr("Off"));
}

void SmartDnsSettingsModel::setServer(Row row, const QString& text) {
  if (row == Row::primary) {
    primary_ = text;
    primaryResult_.reset();
  } else {
    secondary_ = text;
    secondaryResult_.reset();
  }
  emit changed();
}

std::optional<QString> SmartDnsSettingsModel::badge(Row row) const {
  const QString& text = server(row);
  if (text.isEmpty()) return std::nullopt;
  return services_.scheme(text).toUpper();
}

void SmartDnsSettingsModel::applyCustomServers() {
  QStringList servers;
  if (!primary_.isEmpty()) servers << primary_;
  if (!secondary_.isEmpty()) servers << secondary_;
  if (!saved(services_.setCustomServers(servers))) {
    emit changed();
    return;
  }
  if (assignChanged(provider_, services_.provider())) providerChanged();
  loadServers();
  applyLive();
  emit changed();
}

bool SmartDnsSettingsModel::saved(bool written) {
  if (written) return true;
  enabled_ = services_.enabled();
  provider_ = services_.provider();
  loadServers();
  refreshHint();
  emit notSaved(tr("The Smart DNS setting could not be saved: the settings file could not be written. "
                   "The setting is as it was."));
  return false;
}

void SmartDnsSettingsModel::selectTransportSample(std::size_t index) {
  if (index >= transportSamples().size()) return;
  primary_ = transportSamples()[index].server;
  primaryResult_.reset();
  applyCustomServers();
}

bool SmartDnsSettingsModel::sampleChecked(std::size_t index) const {
  return index < transportSamples().size() && transportSamples()[index].server == primary_;
}

void SmartDnsSettingsModel::runServerTest(Row row) {
  const QString text = server(row).trimmed();
  if (text.isEmpty()) return;
  bool& testing = row == Row::primary ? testingPrimary_ : testingSecondary_;
  std::optional<DnsTestResult>& result = row == Row::primary ? primaryResult_ : secondaryResult_;
  if (testing) return;
  testing = true;
  result.reset();
  emit changed();
  QPointer<SmartDnsSettingsModel> self(this);
  services_.testResolver(text, [self, row](DnsTestResult outcome) {
    if (!self) return;
    (row == Row::primary ? self->testingPrimary_ : self->testingSecondary_) = false;
    (row == Row::primary ? self->primaryResult_ : self->secondaryResult_) = std::move(outcome);
    emit self->changed();
  });
}

void SmartDnsSettingsModel::testActiveResolver() {
  const QStringList servers = services_.activeServers();
  if (servers.isEmpty() || testingActive_) return;
  testingActive_ = true;
  activeResult_.reset();
  emit changed();
  QPointer<SmartDnsSettingsModel> self(this);
  services_.testResolver(servers.front(), [self](DnsTestResult outcome) {
    if (!self) return;
    self->testingActive_ = false;
    self->activeResult_ = std::move(outcome);
    emit self->changed();
  });
}

void SmartDnsSettingsModel::applyLive() {
  QPointer<SmartDnsSettingsModel> self(this);
  services_.applyLive([self](bool applied) {
    if (!self) return;
    // Each change sends its own; the last answer decides.
    self->appliedLive_ = applied;
    emit self->changed();
  });
}

QString SmartDnsSettingsModel::applyStatusText() const {
  if (!appliedLive_) return tr("A connected tunnel takes a change at once; otherwise the next connection does.");
  return *appliedLive_ ? tr("Applied to the running tunnel.") : tr("Takes effect when the tunnel next connects.");
}

bool SmartDnsSettingsModel::showsAdblockNote() const {
  return services_.provider() == QLatin1String("adguard") && services_.adblockEnabled();
}

QString SmartDnsSettingsModel::resultText(const DnsTestResult& result) {
  if (result.success) return tr("%1 ms").arg(result.latencyMs);
  if (result.error && !result.error->isEmpty()) return *result.error;
  return tr("Failed");
}

}  // namespace vindle::app
