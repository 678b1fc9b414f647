// Gallery pictures of the nearby transfer's screens and the QR panel.
#include <QDir>
#include <QLabel>
#include <QListWidget>

#include <memory>

#include "app/gallery/gallery_pictures.h"
#include "app/nearby/nearby_receive_page.h"
#include "app/nearby/nearby_send_page.h"
#include "app/servers/qr_scan_panel.h"
#include "app_models/servers/qr_scan_model.h"
#include "app_models/testing/fake_nearby_transfer.h"

namespace vindle::app {

namespace {

using nearby::NearbyPhase;
using testing::FakeNearbyTransfer;

ProxyServer named(const char* name) {
  ProxyServer server;
  server.name = name;
  return server;
}

}  // namespace

bool renderNearbyScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  const QSize receiveSize(720, 900);
  const QSize sendSize(560, 620);

  // Receive: waiting with the PIN and pairing code, a device connecting, the
  // outcome both ways.
  struct ReceiveCase {
    const char* name;
    std::function<void(FakeNearbyTransfer&)> after;
  } receiveCases[] = {
      {"nearby-receive-waiting", {}},
      {"nearby-receive-connecting", [](FakeNearbyTransfer& t) { t.set(NearbyPhase::of(NearbyPhase::Kind::connecting)); }},
      {"nearby-receive-done",
       [](FakeNearbyTransfer& t) {
         t.onReceive({named("Tokyo 2"), named("Oslo")});
         t.set(NearbyPhase::done(2));
       }},
      {"nearby-receive-failed",
       [](FakeNearbyTransfer& t) { t.set(NearbyPhase::failed(NearbyPhase::Failure::pinMismatch)); }},
  };
  for (const auto& c : receiveCases) {
    auto owned = std::make_unique<FakeNearbyTransfer>();
    FakeNearbyTransfer& transfer = *owned;
    NearbyReceivePage page(std::move(owned), {});
    page.resize(receiveSize);
    page.show();  // starts advertising with the fake's PIN
    if (c.after) c.after(transfer);
    ok &= writePagePicture(page, receiveSize, out, QString::fromUtf8(c.name) + suffix, rendered);
  }

  // Send: looking, the receivers found, the PIN typed, sending, the outcome.
  struct SendCase {
    const char* name;
    std::function<void(FakeNearbyTransfer&, NearbySendModel&)> after;
  } sendCases[] = {
      {"nearby-send-looking", {}},
      {"nearby-send-receivers", [](FakeNearbyTransfer& t, NearbySendModel&) { t.setPeers({"Living room", "Study desk"}); }},
      {"nearby-send-pin",
       [](FakeNearbyTransfer& t, NearbySendModel& m) {
         t.setPeers({"Study desk"});
         m.choosePeer(0);
         m.setPinInput(QStringLiteral("0421"));
       }},
      {"nearby-send-sending",
       [](FakeNearbyTransfer& t, NearbySendModel& m) {
         t.setPeers({"Study desk"});
         m.choosePeer(0);
         m.setPinInput(QStringLiteral("042117"));
         m.send();
       }},
      {"nearby-send-done", [](FakeNearbyTransfer& t, NearbySendModel&) { t.set(NearbyPhase::done(1)); }},
      {"nearby-send-failed",
       [](FakeNearbyTransfer& t, NearbySendModel&) {
         t.set(NearbyPhase::failed(NearbyPhase::Failure::rejected, "Incorrect PIN"));
       }},
  };
  for (const auto& c : sendCases) {
    auto owned = std::make_unique<FakeNearbyTransfer>();
    FakeNearbyTransfer& transfer = *owned;
    NearbySendPage page(std::move(owned), {named("Tokyo 2")});
    page.resize(sendSize);
    page.show();
    if (c.after) c.after(transfer, page.model());
    ok &= writePagePicture(page, sendSize, out, QString::fromUtf8(c.name) + suffix, rendered);
  }

  // The QR panel: its drop face with an error, and the confirm face.
  {
    QrScanModel model(evaluateScanText);
    QrScanPanel panel(model);
    model.detected(std::nullopt);
    ok &= writePagePicture(panel, QSize(520, 420), out, QStringLiteral("qr-panel-drop") + suffix, rendered);
    model.detected(QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo"));
    ok &= writePagePicture(panel, QSize(520, 420), out, QStringLiteral("qr-panel-confirm") + suffix, rendered);
    // A code that is no server link: the judgement's reason and hint.
    model.scanAnother();
    model.detected(QStringLiteral("ftp://files.example/readme"));
    ok &= writePagePicture(panel, QSize(520, 420), out, QStringLiteral("qr-panel-rejected") + suffix, rendered);
    model.detected(QStringLiteral("sub://aHR0cHM6Ly9zdWIuZXhhbXBsZS5jb20vbGlzdA"));
    ok &= writePagePicture(panel, QSize(520, 420), out, QStringLiteral("qr-panel-subscription") + suffix, rendered);
  }
  // The same panel as each place that reads a QR picture opens it, with the
  // judge that place hands it and a code of the kind people scan there. The
  // import sheet and the routing tab hand no judge: what the code says goes
  // to their link field, so they show the panel as it opens.
  struct EntryPoint {
    const char* name;
    QrScanModel::Validate validate;
    const char* code;
  };
  const EntryPoint entryPoints[] = {
      {"qr-panel-server-list", evaluateScanText, "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo"},
      {"qr-panel-add-server", evaluateScanText, "trojan://secret@198.51.100.9:443?sni=osaka.example#Osaka"},
      {"qr-panel-server-editor", evaluateScanText, "ss://YWVzLTEyOC1nY206cGFzcw@198.51.100.8:8388#Seoul"},
      {"qr-panel-onboarding", evaluateScanText, "sub://aHR0cHM6Ly9zdWIuZXhhbXBsZS5jb20vbGlzdA"},
      {"qr-panel-profile-import", {}, nullptr},
      {"qr-panel-routing", {}, nullptr},
  };
  for (const auto& entry : entryPoints) {
    QrScanModel model(entry.validate);
    QrScanPanel panel(model);
    if (entry.code != nullptr) model.detected(QString::fromUtf8(entry.code));
    ok &= writePagePicture(panel, QSize(520, 420), out, QString::fromUtf8(entry.name) + suffix, rendered);
  }
  return ok;
}

}  // namespace vindle::app
