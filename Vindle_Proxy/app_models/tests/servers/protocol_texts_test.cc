#include <gtest/gtest.h>

#include <vector>

#include "app_models/servers/protocol_texts.h"

namespace vindle::app {
namespace {

TEST(ProtocolTexts, EveryMaturityHasText) {
  for (auto m : {ProtocolMaturity::ga, ProtocolMaturity::beta, ProtocolMaturity::experimental,
                 ProtocolMaturity::unimplemented, ProtocolMaturity::meta})
    EXPECT_FALSE(protocolMaturityText(m).isEmpty()) << int(m);
}

TEST(ProtocolTexts, MaturityOfAProtocol) {
  struct Case {
    ProxyProtocol protocol;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {ProxyProtocol::subscribe, "Internal meta-protocol, not a transport."},
           {ProxyProtocol::vless, "Production-ready, stable transport protocol."},
           {ProxyProtocol::lua, "Protocol support is on the roadmap but not yet implemented."},
       }) {
    EXPECT_EQ(protocolMaturityText(c.protocol), QString::fromUtf8(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace vindle::app
