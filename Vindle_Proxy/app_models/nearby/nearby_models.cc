#include "app_models/nearby/nearby_models.h"

#include <QChar>

#include "nearby/nearby_wire.h"

namespace vindle::app {

using nearby::NearbyPhase;
using Kind = NearbyPhase::Kind;

QString formattedPin(const QString& pin) {
  if (pin.size() != 6) return pin;
  return pin.left(3) + QLatin1Char(' ') + pin.right(3);
}

QString sanitizedPinInput(const QString& text) {
  QString out;
  for (QChar c : text) {
    // Every character with a numeric value (ASCII and other scripts' digits).
    if (c.isNumber()) out += c;
    if (out.size() == 6) break;
  }
  return out;
}

QString nearbyFailureText(const NearbyPhase& phase) {
  using F = NearbyPhase::Failure;
  switch (phase.failure) {
    case F::pinMismatch: return QObject::tr("PIN did not match");
    case F::malformedData: return QObject::tr("Received malformed data");
    case F::noResponse: return QObject::tr("No response from device");
    case F::tooManyAttempts:
      return QObject::tr("Stopped receiving after too many incorrect PINs. Try again to show a new PIN.");
    case F::rejected:
      if (phase.detail == nearby::kTooManyAttemptsMessage) {
        return QObject::tr("The device is waiting after incorrect PINs. Try again in a moment.");
      }
      return phase.detail.empty() ? QObject::tr("Transfer rejected") : QString::fromStdString(phase.detail);
    case F::network: return QString::fromStdString(phase.detail);
    case F::none: return {};
  }
  return {};
}

// ---- receive ----

NearbyReceiveModel::NearbyReceiveModel(nearby::NearbyTransfer& transfer, Store store, QObject* parent)
    : QObject(parent), transfer_(transfer), store_(std::move(store)) {
  transfer_.setOnChanged([this] { emit changed(); });
}

NearbyReceiveModel::~NearbyReceiveModel() {
  transfer_.setOnChanged(nullptr);
  transfer_.setOnReceive(nullptr);
}

void NearbyReceiveModel::start() {
  storeFailed_ = false;
  transfer_.setOnReceive([this](std::vector<ProxyServer> servers) {
    storeFailed_ = store_ && !store_(servers);
    importedNames_.clear();
    for (const auto& server : servers) importedNames_ << QString::fromStdString(server.name);
    emit imported();
  });
  transfer_.startReceiving();
}

void NearbyReceiveModel::stop() { transfer_.stop(); }

void NearbyReceiveModel::tryAgain() {
  storeFailed_ = false;
  transfer_.startReceiving();
}

void NearbyReceiveModel::finish() {
  transfer_.stop();
  emit closeRequested();
}

NearbyReceiveModel::Face NearbyReceiveModel::face() const {
  switch (transfer_.phase().kind) {
    case Kind::done: return storeFailed_ ? Face::failure : Face::success;
    case Kind::failed: return Face::failure;
    default: return Face::pairing;
  }
}

QString NearbyReceiveModel::pairingText() const {
  if (transfer_.pin().empty()) return {};
  return QString::fromStdString(nearby::pairingURL(transfer_.deviceName(), transfer_.pin()));
}

QStringList NearbyReceiveModel::stepTexts() const {
  return {tr("On your other device, open Vindle Proxy → Servers and choose “Send to Nearby Device.”"),
          tr("Pick “%1” from the list.").arg(QString::fromStdString(transfer_.deviceName())),
          tr("Enter the PIN shown below.")};
}

QString NearbyReceiveModel::statusText() const {
  switch (transfer_.phase().kind) {
    case Kind::transferring: return tr("Receiving…");
    case Kind::connecting: return tr("A device is connecting…");
    default: return tr("Waiting for a nearby device…");
  }
}

QString NearbyReceiveModel::failureMessage() const {
  if (storeFailed_ && transfer_.phase().kind == Kind::done) {
    return tr("The servers arrived but could not be saved. Nothing was added.");
  }
  return nearbyFailureText(transfer_.phase());
}

QString NearbyReceiveModel::successTitle() const {
  auto count = transfer_.phase().count;
  return count == 1 ? tr("1 Server Added") : tr("%1 Servers Added").arg(count);
}

QString NearbyReceiveModel::bottomButtonText() const {
  return face() == Face::pairing ? tr("Cancel") : tr("Done");
}

// ---- send ----

NearbySendModel::NearbySendModel(nearby::NearbyTransfer& transfer, std::vector<ProxyServer> servers, QObject* parent)
    : QObject(parent), transfer_(transfer), servers_(std::move(servers)) {
  transfer_.setOnChanged([this] {
    if (transfer_.peers() != seenPeers_) {
      seenPeers_ = transfer_.peers();
      tryPendingPairing();
    }
    emit changed();
  });
}

NearbySendModel::~NearbySendModel() { transfer_.setOnChanged(nullptr); }

void NearbySendModel::start() { transfer_.startBrowsing(); }

void NearbySendModel::stop() { transfer_.stop(); }

void NearbySendModel::close() {
  transfer_.stop();
  emit closeRequested();
}

NearbySendModel::Face NearbySendModel::face() const {
  switch (transfer_.phase().kind) {
    case Kind::done: return Face::success;
    case Kind::failed: return Face::failure;
    case Kind::connecting:
    case Kind::transferring: return Face::sending;
    default: return selected_ ? Face::pin : Face::receivers;
  }
}

QString NearbySendModel::sendingSummary() const {
  if (servers_.size() == 1) return QString::fromStdString(servers_[0].name);
  if (servers_.empty()) return tr("No servers selected");
  return tr("%1 servers").arg(servers_.size());
}

QString NearbySendModel::pinPrompt() const {
  return tr("Type the 6-digit PIN shown on “%1”.").arg(selected_ ? QString::fromStdString(selected_->name) : QString());
}

QString NearbySendModel::successTitle() const {
  auto count = transfer_.phase().count;
  return count == 1 ? tr("Sent 1 Server") : tr("Sent %1 Servers").arg(count);
}

void NearbySendModel::choosePeer(int index) {
  const auto& list = transfer_.peers();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  selected_ = list[static_cast<std::size_t>(index)];
  emit changed();
}

bool NearbySendModel::setPinInput(const QString& text) {
  QString clean = sanitizedPinInput(text);
  bool rewritten = clean != text;
  if (clean != pinInput_) {
    pinInput_ = clean;
    emit changed();
  }
  return rewritten;
}

void NearbySendModel::send() {
  if (!selected_ || !canSend()) return;
  transfer_.send(servers_, *selected_, pinInput_.toStdString());
}

void NearbySendModel::chooseDifferentDevice() {
  pinInput_.clear();
  selected_.reset();
  emit changed();
}

void NearbySendModel::tryAgain() {
  pinInput_.clear();
  selected_.reset();
  transfer_.startBrowsing();
  emit changed();
}

void NearbySendModel::handleScanResult(const QString& text) {
  auto pair = nearby::parsePairingURL(text.toStdString());
  if (!pair) {
    scanError_ = tr("That QR code isn't a Vindle Proxy pairing code.");
    emit changed();
    return;
  }
  pendingName_ = QString::fromStdString(pair->first);
  pendingPin_ = QString::fromStdString(pair->second);
  tryPendingPairing();
}

void NearbySendModel::clearScanError() {
  scanError_.clear();
  emit changed();
}

void NearbySendModel::tryPendingPairing() {
  if (!pendingName_ || !pendingPin_) return;
  for (const auto& peer : transfer_.peers()) {
    if (QString::fromStdString(peer.name) != *pendingName_) continue;
    QString pin = *pendingPin_;
    pendingName_.reset();
    pendingPin_.reset();
    selected_ = peer;
    pinInput_ = pin;
    transfer_.send(servers_, peer, pin.toStdString());
    emit changed();
    return;
  }
}

}  // namespace vindle::app
