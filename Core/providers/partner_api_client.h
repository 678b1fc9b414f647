#pragma once

// A client of a partner service's HTTPS API: requests under a base address
// carrying an access token, answered only by servers whose verified chain
// holds a pinned public key (when the host has pins), and never redirected.
// A pin is the standard Base64 SHA-256 of a certificate's DER
// SubjectPublicKeyInfo (RFC 7469 pin-sha256); only RSA 2048/4096 and EC
// P-256/P-384 keys are pinnable, so other keys never match.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_client.h"

namespace vindle::providers {

struct PartnerAPIConfiguration {
  struct CustomHeader {
    std::string name;
  };
  struct AuthorizationBearer {};

  std::string baseURL;  // https
  std::variant<CustomHeader, AuthorizationBearer> tokenHeader = AuthorizationBearer{};
  std::map<std::string, std::set<std::string>> pinnedSPKIHashes;  // by host, exact text
  double timeout = 30;
};

// The pin of one DER SubjectPublicKeyInfo; nullopt for keys of other types
// or sizes, and for bytes that are not one.
std::optional<std::string> spkiPin(std::string_view spkiDER);

// Whether a verified chain (keys leaf first) passes the host's pins: any
// certificate's pin in the set, or no pins for the host at all.
bool chainMatchesPins(const std::set<std::string>& pins, const std::vector<std::string>& chainKeys);

class PartnerAPIClient final {
 public:
  // Supplies the access token; nullopt sends the request without one.
  using TokenProvider = std::function<std::optional<std::string>()>;

  PartnerAPIClient(PartnerAPIConfiguration configuration, TokenProvider token,
                   std::optional<std::filesystem::path> caFile = std::nullopt);

  // `path` is joined to the base address. A redirect comes back as the
  // response itself; its target is never requested. A base that is not https
  // fails with invalidURL before anything is sent.
  net::HttpResult send(const std::string& method, std::string_view path, const std::string& body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  const PartnerAPIConfiguration& configuration() const { return configuration_; }

 private:
  PartnerAPIConfiguration configuration_;
  TokenProvider token_;
  std::optional<std::filesystem::path> caFile_;
};

}  // namespace vindle::providers
