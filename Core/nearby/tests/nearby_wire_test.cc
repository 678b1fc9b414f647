// Frames, messages, pairing texts and the PIN channel, without sockets.
#include <gtest/gtest.h>

#include <string>

#include "nearby/nearby_transfer_service.h"
#include "nearby/nearby_wire.h"
#include "nearby/pin_channel.h"

namespace {

using namespace vindle::nearby;

std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(NearbyFrame, LengthsFromOneToTheCapAreRead) {
  struct Case {
    const char* name;
    std::uint32_t length;
    FrameReader::State state;
  } cases[] = {
      {"empty body", 0, FrameReader::State::refused},
      {"one byte", 1, FrameReader::State::body},
      {"largest", kMaxBodyLength, FrameReader::State::body},
      {"one above the cap", kMaxBodyLength + 1, FrameReader::State::refused},
      {"all ones", 0xffffffffu, FrameReader::State::refused},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    EXPECT_EQ(reader.feed(header(c.length)), 4u) << c.name;
    EXPECT_EQ(reader.state(), c.state) << c.name;
    if (c.state == FrameReader::State::body) {
      EXPECT_EQ(reader.wanted(), c.length) << c.name;
    }
  }
}

TEST(NearbyFrame, ByteByByteStopsAtTheFrameEnd) {
  std::string bytes = encodeFrame("{\"ok\":true,\"count\":2}") + "next";
  FrameReader reader;
  std::size_t used = 0;
  for (char c : bytes) used += reader.feed(std::string_view(&c, 1));
  EXPECT_EQ(reader.state(), FrameReader::State::done);
  EXPECT_EQ(used, bytes.size() - 4);
  EXPECT_EQ(reader.body(), "{\"ok\":true,\"count\":2}");
}

TEST(NearbyMessages, AckForms) {
  EXPECT_EQ(encodeAck(NearbyAck::accepted(3)), "{\"ok\":true,\"count\":3}");
  EXPECT_EQ(encodeAck(NearbyAck::refused(kIncorrectPinMessage)),
            "{\"ok\":false,\"count\":0,\"message\":\"Incorrect PIN\"}");
  struct Case {
    const char* body;
    std::optional<NearbyAck> ack;
  } cases[] = {
      {"{\"count\":1,\"ok\":true}", NearbyAck::accepted(1)},
      {"{\"ok\":false,\"count\":0}", NearbyAck{false, 0, std::nullopt}},
      {"{\"ok\":true}", std::nullopt},
      {"{\"count\":1}", std::nullopt},
      {"{\"ok\":\"yes\",\"count\":1}", std::nullopt},
      {"[1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAck(c.body), c.ack) << c.body;
}

TEST(NearbyMessages, PayloadNeedsEveryKeyAndEveryServer) {
  auto ok = decodePayload(R"({"pin":"000042","senderName":"desk","servers":[],"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pin, "000042");
  EXPECT_TRUE(ok->servers.empty());
  for (const char* bad : {R"({"senderName":"desk","servers":[]})", R"({"pin":"1","servers":[]})",
                          R"({"pin":"1","senderName":"d"})", R"({"pin":1,"senderName":"d","servers":[]})",
                          R"({"pin":"1","senderName":"d","servers":[{"nonsense":true}]})", "not json"}) {
    EXPECT_FALSE(decodePayload(bad)) << bad;
  }
}

TEST(NearbyPairing, ReadsBackWhatItWrites) {
  auto text = pairingURL("Living room & den=+", "004217");
  EXPECT_EQ(parsePairingURL(text), std::make_pair(std::string("Living room & den=+"), std::string("004217")));
  EXPECT_EQ(parsePairingURL("  \n" + text + "\r\n "), std::make_pair(std::string("Living room & den=+"),
                                                                   std::string("004217")));
  for (const char* bad : {"vindleproxy://pair?name=a&pin=", "vindleproxy://pear?name=a&pin=1",
                          "https://pair?name=a&pin=1", "vindleproxy://pair?pin=1", "plain text"}) {
    EXPECT_FALSE(parsePairingURL(bad)) << bad;
  }
}

TEST(NearbyPin, SixDigitsWithLeadingZeros) {
  EXPECT_EQ(formatPinNumber(42), "000042");
  EXPECT_EQ(formatPinNumber(999999), "999999");
  for (int i = 0; i < 50; ++i) {
    auto pin = newPin();
    ASSERT_EQ(pin.size(), 6u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
  }
}

TEST(NearbyPinChannel, SamePinOpensOtherPinDoesNot) {
  for (bool samePin : {true, false}) {
    PinChannel sender(PinChannel::Role::sender, "000042");
    PinChannel receiver(PinChannel::Role::receiver, samePin ? "000042" : "42");
    ASSERT_TRUE(receiver.accept(sender.ownMessage()));
    ASSERT_TRUE(sender.accept(receiver.ownMessage()));
    auto sealed = sender.seal("{\"secret\":1}");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    EXPECT_EQ(receiver.open(*sealed).has_value(), samePin);
    EXPECT_FALSE(sender.seal("again")) << "one message per direction";
  }
}

TEST(NearbyPinChannel, RefusesWhatIsNotAnExchangeMessage) {
  PinChannel receiver(PinChannel::Role::receiver, "123456");
  EXPECT_FALSE(receiver.accept("short"));
  EXPECT_FALSE(receiver.ready());
  EXPECT_FALSE(receiver.open("anything at all, sixteen+ bytes"));
}

TEST(NearbyPeers, NamedByTxtAndSortedWithoutCase) {
  using Txt = std::map<std::string, std::string>;
  std::vector<BrowseResult> results = {
      {"1", "svc-beta", Txt{{"name", "beta"}}, "10.0.0.1", 1},
      {"2", "svc-a", Txt{{"name", "Alpha"}}, "10.0.0.2", 2},
      {"3", "alpha2", Txt{{"name", ""}}, "10.0.0.3", 3},
      {"4", "Zed", std::nullopt, "10.0.0.4", 4},
  };
  auto peers = peersFromResults(results);
  ASSERT_EQ(peers.size(), 4u);
  EXPECT_EQ(peers[0].name, "Alpha");
  EXPECT_EQ(peers[1].name, "alpha2");
  EXPECT_EQ(peers[2].name, "beta");
  EXPECT_EQ(peers[3].name, "Zed");
  EXPECT_EQ(peers[0].endpoint, (NearbyEndpoint{"10.0.0.2", 2}));
}

}  // namespace
