#include "app_models/settings/onboarding_model.h"

#include "app_models/profiles/link_texts.h"
#include "links/uri_parser.h"
#include "model/text.h"

namespace vindle::app {

OnboardingModel::OnboardingModel(OnboardingServices services, QObject* parent)
    : QObject(parent), services_(services) {
  services_.connection.addObserver(this, [this] { onConnectionChanged(); });
}

OnboardingModel::~OnboardingModel() {
  *alive_ = false;
  if (celebrationTimer_) services_.scheduler.cancel(*celebrationTimer_);
}

void OnboardingModel::mainButton() {
  if (lastPage()) completeOnboarding();
  else goToNextPage();
}

void OnboardingModel::goToNextPage() {
  ++page_;
  emit changed();
}

void OnboardingModel::goToNextPageAfterImport() {
  page_ = std::min(kPages - 1, page_ + 1);
  emit changed();
}

void OnboardingModel::completeOnboarding() {
  services_.preferences.setBoolean(QStringLiteral("hasCompletedOnboarding"), true);
  emit completed();
}

QString OnboardingModel::freeNodesSubtitle() const {
  if (!importingFreeNodes_) return tr("Community servers, ready in seconds");
  return importStatus_.value_or(tr("Importing\u2026"));
}

void OnboardingModel::startFreeNodeImport() {
  // One import at a time: taps while it runs are ignored rather than
  // racing another import against the same store.
  if (importingFreeNodes_) return;
  importingFreeNodes_ = true;
  importError_.reset();
  importStatus_ = tr("Preparing\u2026");
  emit changed();
  services_.freeNodes.run(
      [this, alive = alive_](QString status) {
        if (!*alive) return;
        importStatus_ = std::move(status);
        emit changed();
      },
      [this, alive = alive_](int stored, std::optional<QString> error) {
        if (!*alive) return;
        importingFreeNodes_ = false;
        importStatus_.reset();
        if (stored > 0) {
          // The servers are there; a default that could not be stored is
          // told, as an import does.
          if (error) services_.toasts.show(Toast(Toast::Style::warning, tr("Free servers added"), *error, 6));
          emit changed();
          goToNextPageAfterImport();
          return;
        }
        importError_ = error.value_or(tr("No free servers were found. Try again later."));
        emit changed();
      });
}

void OnboardingModel::toggleLinkField() {
  showingLinkField_ = !showingLinkField_;
  emit changed();
}

bool OnboardingModel::importPastedLink(const QString& text) {
  std::string trimmed = trimmedUnicode(text.toStdString(), true);
  if (trimmed.empty()) return false;
  return importLink(trimmed, tr("Couldn't read that link"));
}

bool OnboardingModel::importLink(const std::string& text, const QString& fallbackTitle) {
  try {
    ProxyServer server = URIParser::parse(text);
    services_.imports.importServer(server, true, [this, alive = alive_](const ProxyServer&) {
      if (*alive) goToNextPageAfterImport();
    });
    return true;
  } catch (const URIParserError& error) {
    const QString title = shareLinkErrorText(error);
    services_.toasts.show(
        Toast(Toast::Style::error, title.isEmpty() ? fallbackTitle : title, shareLinkRecoveryText(error), 4));
  } catch (const std::exception& error) {
    services_.toasts.show(Toast(Toast::Style::error, fallbackTitle, QString::fromUtf8(error.what()), 4));
  }
  return false;
}

void OnboardingModel::scanQRCode() {
  showingScanner_ = true;
  emit changed();
  emit scanRequested();
}

void OnboardingModel::scanCancelled() {
  if (!showingScanner_) return;
  showingScanner_ = false;
  emit changed();
}

void OnboardingModel::handleScanResult(const std::optional<QString>& text) {
  showingScanner_ = false;
  emit changed();
  if (!text) {
    services_.toasts.show(Toast(Toast::Style::error, tr("Scanning failed"), tr("No QR code was found in the picture."), 4));
    return;
  }
  // The reader trims the text itself.
  importLink(text->toStdString(), tr("Couldn't import that link"));
}

QString OnboardingModel::serversReadyText() const {
  auto count = services_.servers.servers().size();
  if (count == 0) return {};
  return count == 1 ? tr("1 server ready!") : tr("%1 servers ready!").arg(count);
}

QString OnboardingModel::adBlockSubtitle() const {
  if (adBlockRules_) return tr("Active \u2014 %1 block rules loaded").arg(*adBlockRules_);
  if (adBlockActivating_) return tr("Downloading latest rules\u2026");
  if (adBlockError_) return *adBlockError_;
  return tr("Click to activate community-maintained rules");
}

void OnboardingModel::activateAdBlock() {
  if (adBlockRules_ || adBlockActivating_) return;
  adBlockActivating_ = true;
  adBlockError_.reset();
  emit changed();
  services_.adBlock.activate([this, alive = alive_](std::optional<int> rules, std::optional<QString> error) {
    if (!*alive) return;
    adBlockActivating_ = false;
    adBlockRules_ = rules;
    if (!rules) adBlockError_ = error.value_or(tr("Couldn't download rules \u2014 check your connection and try again."));
    emit changed();
  });
}

QString OnboardingModel::dnsPresetSubtitle(const DnsPreset& preset) {
  if (preset.adBlocking) return tr("Blocks ads & trackers at the DNS level");
  if (preset.id == QLatin1String("cloudflare")) return tr("Fast & privacy-focused");
  if (preset.id == QLatin1String("google")) return tr("Reliable & widely used");
  return preset.firstServer;
}

QString OnboardingModel::dnsPresetBadge(const DnsPreset& preset) {
  return preset.id == QLatin1String("cloudflare") ? tr("RECOMMENDED") : QString();
}

void OnboardingModel::selectDnsPreset(const QString& id) {
  if (!services_.dns.select(id)) {
    services_.toasts.show(Toast(Toast::Style::error, tr("DNS not changed"),
                                tr("The settings file could not be written; the DNS choice is as it was."), 6));
  }
  emit changed();
}

QString OnboardingModel::readyHeadline() const {
  const bool connected = services_.connection.status() == ConnectionStatus::connected;
  const bool hasServers = !services_.servers.servers().empty();
  if (connected) return hasServers ? tr("Ready to Go! \U0001F680") : tr("Ad-Block Active! \U0001F6E1\uFE0F");
  return hasServers ? tr("%1 to Connect").arg(tr("Click")) : tr("Zero-Config Start");
}

QString OnboardingModel::readyExplanation() const {
  const bool connected = services_.connection.status() == ConnectionStatus::connected;
  const bool hasServers = !services_.servers.servers().empty();
  if (connected) {
    return hasServers ? tr("Your connection is now secure and encrypted.")
                      : tr("Browse safely with local ad-blocking and DNS protection.");
  }
  return hasServers ? tr("Secure your traffic with one %1.").arg(tr("click"))
                    : tr("No proxy? No problem. Connect now to activate local ad-blocking and privacy features.");
}

bool OnboardingModel::showAddServersLaterNote() const {
  return services_.connection.status() != ConnectionStatus::connected && services_.servers.servers().empty();
}

ConnectPhase OnboardingModel::readyButtonState() const {
  if (services_.connection.status() == ConnectionStatus::connected) return ConnectPhase::connected;
  return services_.connection.isLoading() ? ConnectPhase::connecting : ConnectPhase::disconnected;
}

void OnboardingModel::connectFromReadyPage() {
  const ConnectionStatus before = services_.connection.status();
  const bool disconnects = before == ConnectionStatus::connecting || before == ConnectionStatus::connected ||
                           before == ConnectionStatus::reasserting;
  awaitingConnect_ = !disconnects;
  attemptSeen_ = false;
  services_.connection.toggle();
  if (awaitingConnect_ && services_.connection.status() == ConnectionStatus::connected) {
    awaitingConnect_ = false;
    celebrate();
  }
}

void OnboardingModel::onConnectionChanged() {
  if (awaitingConnect_) {
    const ConnectionStatus status = services_.connection.status();
    if (status == ConnectionStatus::connected) {
      awaitingConnect_ = false;
      celebrate();
      return;  // celebrate() told the page
    }
    if (services_.connection.isLoading() || status == ConnectionStatus::connecting ||
        status == ConnectionStatus::reasserting) {
      attemptSeen_ = true;
    } else if (attemptSeen_) {
      awaitingConnect_ = false;  // the attempt ended without a tunnel
    }
  }
  emit changed();
}

void OnboardingModel::celebrate() {
  if (celebrationTimer_) services_.scheduler.cancel(*celebrationTimer_);
  showCelebration_ = true;
  emit changed();
  celebrationTimer_ = services_.scheduler.after(kCelebrationMs, [this, alive = alive_] {
    if (!*alive) return;
    celebrationTimer_.reset();
    showCelebration_ = false;
    emit changed();
  });
}

}  // namespace vindle::app
