// Replies of the provider accounts' services. The first byte picks the reader
// (0 Mullvad, 1 IVPN, 2 AirVPN, 3 panel) and the second an HTTP status; the
// rest is the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "providers/airvpn_client.h"
#include "providers/ivpn_client.h"
#include "providers/mullvad_client.h"
#include "providers/panel_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::providers;
  if (size < 2) return 0;
  const int statuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 422, 500, 503};
  int status = statuses[data[1] % (sizeof statuses / sizeof statuses[0])];
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto json = parseReply(body);
  switch (data[0] % 4) {
    case 0: {
      (void)MullvadClient::apiError(status, body);
      if (json) {
        (void)MullvadClient::readToken(*json);
        (void)MullvadClient::readAccount(*json);
        (void)MullvadClient::readDevices(*json);
        if (auto list = MullvadRelayList::fromJSON(*json)) {
          for (const auto& relay : list->relays) (void)list->displayName(relay);
        }
      }
      (void)normalizedMullvadAccountNumber(body);
      break;
    }
    case 1: {
      auto reply = IVPNClient::readPostReply(status, body);
      (void)reply.error();
      if (reply) (void)IVPNClient::readSession(reply.value());
      if (json) {
        if (auto list = IVPNServerList::fromJSON(*json)) {
          (void)list->preferredPort();
          for (const auto& g : list->gateways) {
            for (const auto& h : g.hosts) (void)g.hostLabel(h), (void)h.localDNS();
          }
        }
      }
      break;
    }
    case 2: {
      (void)AirVPNClient::parseStatus(body).error();
      const std::string key = "fuzz-key";
      if (auto error = AirVPNClient::checkReply(body, key)) {
        if (error->message.find(key) != std::string::npos) __builtin_trap();
      }
      if (AirVPNClient::parseDevices(body).empty()) __builtin_trap();
      break;
    }
    case 3: {
      auto reply = XboardClient::readReply(status, body);
      (void)reply.error();
      (void)XboardClient::validatedSubscriptionURL(std::string(body));
      (void)normalizedPanelURL(body);
      break;
    }
  }
  return 0;
}
