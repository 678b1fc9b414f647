#pragma once

// What the mock provisioning service answers to a sign-in: it opens the
// sealed request with its own code, checks the account, and seals a reply
// whose server addresses and keys it masks itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mock_provisioning_service.h"
#include "mock_service_crypto.h"

namespace vindle::astrill::testing {

inline constexpr std::uint32_t kTestMaskLow = 0x1234abcd;
inline constexpr std::uint32_t kTestMaskHigh = 0x0badf00d;
inline constexpr const char* kTestSessionID = "00112233445566778899aabbccddeeff";

struct MockServer {
  std::int64_t sid;
  std::string name;
  std::string proto;  // "wg" or "openweb"
  std::string ip;
  std::string ports;
  std::string pskHex;  // unmasked
  int cipher = 1;      // 1: AES-128-GCM transport, 0: the standard one
};

class MockLoginService {
 public:
  enum class Mode { good, shortBody, flippedToken, flippedDigest, inflateAtLimit, inflateOverLimit, hugeBody };

  std::string username = "alice@example.test";
  std::string password = "pa ss";
  std::vector<MockServer> servers;
  Mode mode = Mode::good;
  int status = 200;
  std::string userID = "u-77";

  MockResponse answer(const MockRequest& request);
  // The fields of the last opened request text, and its raw message.
  std::map<std::string, std::string> lastFields;
  std::optional<OpenedRequest> lastOpened;
  std::string lastReplyPlain;
  std::string lastReplyBody;
};

std::string maskAddress(const std::string& ip, std::int64_t sid, std::uint64_t key);
std::string maskPSK(const std::string& hex, std::int64_t sid, std::uint64_t key);
std::uint64_t mockUnmaskingKey(const std::string& sessionID);

}  // namespace vindle::astrill::testing
