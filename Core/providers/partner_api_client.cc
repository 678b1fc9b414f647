#include "providers/partner_api_client.h"

#include <openssl/bytestring.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <chrono>

#include "providers/provider_support.h"
#include "support/base64.h"
#include "support/url.h"

namespace vindle::providers {

namespace {

bool pinnableKey(const EVP_PKEY* key) {
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA: {
      const unsigned bits = EVP_PKEY_bits(key);
      return bits == 2048 || bits == 4096;
    }
    case EVP_PKEY_EC: {
      const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
      const int curve = ec ? EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) : NID_undef;
      return curve == NID_X9_62_prime256v1 || curve == NID_secp384r1;
    }
    default: return false;
  }
}

}  // namespace

std::optional<std::string> spkiPin(std::string_view spkiDER) {
  CBS cbs;
  CBS_init(&cbs, reinterpret_cast<const uint8_t*>(spkiDER.data()), spkiDER.size());
  EVP_PKEY* key = EVP_parse_public_key(&cbs);
  if (key == nullptr) return std::nullopt;
  const bool pinnable = CBS_len(&cbs) == 0 && pinnableKey(key);
  EVP_PKEY_free(key);
  if (!pinnable) return std::nullopt;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(spkiDER.data()), spkiDER.size(), digest);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool chainMatchesPins(const std::set<std::string>& pins, const std::vector<std::string>& chainKeys) {
  if (pins.empty()) return true;
  for (const auto& key : chainKeys) {
    if (auto pin = spkiPin(key); pin && pins.count(*pin) > 0) return true;
  }
  return false;
}

PartnerAPIClient::PartnerAPIClient(PartnerAPIConfiguration configuration, TokenProvider token,
                                   std::optional<std::filesystem::path> caFile)
    : configuration_(std::move(configuration)), token_(std::move(token)), caFile_(std::move(caFile)) {}

net::HttpResult PartnerAPIClient::send(const std::string& method, std::string_view path, const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers) const {
  auto base = httpsBaseURL(configuration_.baseURL);
  auto parsed = base ? parseURL(*base) : std::nullopt;
  if (!parsed) {
    return net::HttpResult{std::nullopt,
                           net::HttpError{net::HttpErrorCode::invalidURL, {}, net::HttpErrorCause::notHttpsBase}};
  }
  net::HttpRequest request;
  request.method = method;
  request.url = joinPath(*base, path);
  request.body = body;
  request.headers = headers;
  request.timeout = std::chrono::milliseconds(static_cast<long long>(configuration_.timeout * 1000));
  if (auto token = token_ ? token_() : std::nullopt) {
    if (auto* custom = std::get_if<PartnerAPIConfiguration::CustomHeader>(&configuration_.tokenHeader)) {
      request.headers.emplace_back(custom->name, *token);
    } else {
      request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
  }
  net::HttpClientOptions options;
  options.caFile = caFile_;
  // The pins of the base address's host; every request goes to that host,
  // since a redirect is handed back rather than followed.
  std::set<std::string> pins;
  if (auto it = configuration_.pinnedSPKIHashes.find(parsed->host()); it != configuration_.pinnedSPKIHashes.end()) {
    pins = it->second;
  }
  options.acceptChain = [pins](const std::vector<std::string>& chainKeys) { return chainMatchesPins(pins, chainKeys); };
  return net::httpFetch(request, options);
}

}  // namespace vindle::providers
