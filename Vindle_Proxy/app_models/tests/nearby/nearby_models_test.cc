// The receive and send screens' models over a scripted transfer service.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app_models/nearby/nearby_models.h"
#include "app_models/testing/fake_nearby_transfer.h"

namespace {

using namespace vindle::app;
using vindle::ProxyServer;
using vindle::nearby::NearbyPeer;
using vindle::nearby::NearbyPhase;
using Kind = NearbyPhase::Kind;
using Failure = NearbyPhase::Failure;

using FakeTransfer = vindle::testing::FakeNearbyTransfer;

ProxyServer named(std::string name) {
  ProxyServer s;
  s.name = std::move(name);
  return s;
}

TEST(NearbyPinText, GroupsAndSanitising) {
  EXPECT_EQ(formattedPin("042117"), "042 117");
  EXPECT_EQ(formattedPin(""), "");
  EXPECT_EQ(formattedPin("12345"), "12345");
  struct Case {
    const char* name;
    QString typed;
    QString kept;
  } cases[] = {
      {"eight pasted digits keep six", "12345678", "123456"},
      {"letters and spaces vanish", "12 a3-4b", "1234"},
      {"Arabic-Indic digits count", QString::fromUtf8("١٢٣456"), QString::fromUtf8("١٢٣456")},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedPinInput(c.typed), c.kept) << c.name;
}

TEST(NearbyReceiveModel, PhasesPickTheFaceStatusAndButton) {
  FakeTransfer transfer;
  NearbyReceiveModel model(transfer, {});
  model.start();
  EXPECT_EQ(model.pinText(), "042 117");
  EXPECT_EQ(model.pairingText(), "vindleproxy://pair?name=Study%20desk&pin=042117");
  EXPECT_EQ(model.stepTexts()[1], QString::fromUtf8("Pick “Study desk” from the list."));
  struct Case {
    NearbyPhase phase;
    NearbyReceiveModel::Face face;
    QString status;
    QString button;
  } cases[] = {
      {NearbyPhase::of(Kind::advertising), NearbyReceiveModel::Face::pairing, "Waiting for a nearby device…", "Cancel"},
      {NearbyPhase::of(Kind::connecting), NearbyReceiveModel::Face::pairing, "A device is connecting…", "Cancel"},
      {NearbyPhase::of(Kind::transferring), NearbyReceiveModel::Face::pairing, "Receiving…", "Cancel"},
      {NearbyPhase::done(1), NearbyReceiveModel::Face::success, "", "Done"},
      {NearbyPhase::failed(Failure::pinMismatch), NearbyReceiveModel::Face::failure, "", "Done"},
  };
  for (const auto& c : cases) {
    transfer.set(c.phase);
    EXPECT_EQ(model.face(), c.face);
    if (!c.status.isEmpty()) {
      EXPECT_EQ(model.statusText(), c.status);
    }
    EXPECT_EQ(model.bottomButtonText(), c.button);
  }
  EXPECT_EQ(model.failureMessage(), "PIN did not match");
  transfer.set(NearbyPhase::failed(Failure::tooManyAttempts));
  EXPECT_EQ(model.face(), NearbyReceiveModel::Face::failure);
  EXPECT_EQ(model.failureMessage(), "Stopped receiving after too many incorrect PINs. Try again to show a new PIN.");
}

TEST(NearbyReceiveModel, ReceivedServersAreStoredNamedAndCounted) {
  FakeTransfer transfer;
  std::vector<std::string> stored;
  NearbyReceiveModel model(transfer, [&](const std::vector<ProxyServer>& list) {
    for (auto& s : list) stored.push_back(s.name);
    return true;
  });
  QSignalSpy imported(&model, &NearbyReceiveModel::imported);
  model.start();
  struct Case {
    std::vector<std::string> names;
    QString title;
    QString namesLine;
  } cases[] = {
      {{"Tokyo"}, "1 Server Added", "Tokyo"},
      {{"Oslo", "", "Oslo"}, "3 Servers Added", "Oslo, , Oslo"},
      {{}, "0 Servers Added", ""},
  };
  for (const auto& c : cases) {
    stored.clear();
    std::vector<ProxyServer> list;
    for (auto& n : c.names) list.push_back(named(n));
    transfer.onReceive(list);
    transfer.set(NearbyPhase::done(static_cast<std::int64_t>(list.size())));
    EXPECT_EQ(stored, c.names);
    EXPECT_EQ(model.successTitle(), c.title);
    EXPECT_EQ(model.namesLine(), c.namesLine);
  }
  EXPECT_EQ(imported.count(), 3);

  transfer.nextPin = "999000";
  model.tryAgain();
  EXPECT_EQ(model.pinText(), "999 000");
  QSignalSpy close(&model, &NearbyReceiveModel::closeRequested);
  int stopsBefore = transfer.stops;
  model.finish();
  EXPECT_EQ(transfer.stops, stopsBefore + 1);
  EXPECT_EQ(close.count(), 1);
}

TEST(NearbyReceiveModel, ServersThatCouldNotBeStoredAreNotReportedAsAdded) {
  FakeTransfer transfer;
  bool storable = false;
  NearbyReceiveModel model(transfer, [&](const std::vector<ProxyServer>&) { return storable; });
  model.start();
  transfer.onReceive({named("Tokyo")});
  transfer.set(NearbyPhase::done(1));
  EXPECT_EQ(model.face(), NearbyReceiveModel::Face::failure);
  EXPECT_EQ(model.failureMessage(), "The servers arrived but could not be saved. Nothing was added.");
  EXPECT_EQ(model.bottomButtonText(), "Done");

  // Another try that stores them shows the count again.
  storable = true;
  model.tryAgain();
  transfer.onReceive({named("Tokyo")});
  transfer.set(NearbyPhase::done(1));
  EXPECT_EQ(model.face(), NearbyReceiveModel::Face::success);
  EXPECT_EQ(model.successTitle(), "1 Server Added");
}

TEST(NearbySendModel, ListPinSendingAndResult) {
  FakeTransfer transfer;
  NearbySendModel model(transfer, {named("Tokyo")});
  model.start();
  EXPECT_EQ(model.face(), NearbySendModel::Face::receivers);
  EXPECT_EQ(model.sendingSummary(), "Tokyo");
  transfer.setPeers({"Alpha", "beta"});
  model.choosePeer(1);
  EXPECT_EQ(model.face(), NearbySendModel::Face::pin);
  EXPECT_EQ(model.pinPrompt(), QString::fromUtf8("Type the 6-digit PIN shown on “beta”."));

  EXPECT_FALSE(model.setPinInput("12345")) << "nothing to rewrite";
  EXPECT_FALSE(model.canSend());
  model.send();
  EXPECT_TRUE(transfer.sent.empty()) << "five digits cannot send";
  EXPECT_TRUE(model.setPinInput("12345678"));
  EXPECT_EQ(model.pinInput(), "123456");
  EXPECT_TRUE(model.canSend());
  model.send();
  ASSERT_EQ(transfer.sent.size(), 1u);
  EXPECT_EQ(transfer.sent[0].peer, "beta");
  EXPECT_EQ(transfer.sent[0].pin, "123456");
  EXPECT_EQ(model.face(), NearbySendModel::Face::sending);

  transfer.set(NearbyPhase::done(1));
  EXPECT_EQ(model.successTitle(), "Sent 1 Server");
  transfer.set(NearbyPhase::done(3));
  EXPECT_EQ(model.successTitle(), "Sent 3 Servers");
  transfer.set(NearbyPhase::failed(Failure::rejected, "Incorrect PIN"));
  EXPECT_EQ(model.face(), NearbySendModel::Face::failure);
  EXPECT_EQ(model.failureMessage(), "Incorrect PIN");
  transfer.set(NearbyPhase::failed(Failure::rejected));
  EXPECT_EQ(model.failureMessage(), "Transfer rejected");
  transfer.set(NearbyPhase::failed(Failure::rejected, "Too many attempts"));
  EXPECT_EQ(model.failureMessage(), "The device is waiting after incorrect PINs. Try again in a moment.");

  model.tryAgain();
  EXPECT_EQ(model.face(), NearbySendModel::Face::receivers);
  EXPECT_EQ(model.pinInput(), "");
  EXPECT_EQ(transfer.browsing, 2);
}

TEST(NearbySendModel, SummaryCounts) {
  FakeTransfer transfer;
  EXPECT_EQ(NearbySendModel(transfer, {}).sendingSummary(), "No servers selected");
  EXPECT_EQ(NearbySendModel(transfer, {named("a"), named("b"), named("c")}).sendingSummary(), "3 servers");
}

TEST(NearbySendModel, ScannedCodeSendsWhenItsReceiverAppears) {
  FakeTransfer transfer;
  NearbySendModel model(transfer, {named("Tokyo")});
  model.start();
  model.handleScanResult("https://example.com/");
  EXPECT_EQ(model.scanError(), "That QR code isn't a Vindle Proxy pairing code.");
  model.clearScanError();

  model.handleScanResult("vindleproxy://pair?name=Den&pin=004217");
  EXPECT_TRUE(transfer.sent.empty()) << "not found yet: the code waits";
  transfer.setPeers({"Alpha"});
  model.choosePeer(0);
  model.chooseDifferentDevice();
  EXPECT_TRUE(transfer.sent.empty());
  transfer.setPeers({"Alpha", "Den", "Den"});
  ASSERT_EQ(transfer.sent.size(), 1u);
  EXPECT_EQ(transfer.sent[0].peer, "Den");
  EXPECT_EQ(transfer.sent[0].pin, "004217");
  EXPECT_EQ(model.selectedPeer()->id, transfer.peers()[1].id) << "the first of two with the name";
  EXPECT_EQ(model.face(), NearbySendModel::Face::sending);
}

}  // namespace
