#include "rewrites/remote_script_store.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "net/subscription_networking.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/text.h"

namespace vindle::rewrites {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hexEncode(digest, sizeof digest);
}

std::string remoteScriptFileName(std::string_view url) {
  std::string prefix = sha256Hex(url).substr(0, 16);
  std::size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  last = last.substr(0, last.find('?'));
  std::string name;
  for (char c : last) {
    auto u = static_cast<unsigned char>(c);
    // Letters and digits of any script: the bytes of UTF-8 sequences stay.
    if (std::isalnum(u) || u >= 0x80 || c == '.' || c == '-' || c == '_') name.push_back(c);
  }
  std::string lowered = ascii::toLower(name);
  if (lowered.size() < 3 || lowered.compare(lowered.size() - 3, 3, ".js") != 0) name += ".js";
  if (name.size() > 40) name = name.substr(name.size() - 40);
  return prefix + "-" + name;
}

std::filesystem::path remoteScriptPath(const std::filesystem::path& storeDirectory, std::string_view url) {
  return storeDirectory / "Scripts" / "remote" / remoteScriptFileName(url);
}

bool isRemoteScript(std::string_view path) {
  return ascii::startsWithIgnoringCase(path, "http://") || ascii::startsWithIgnoringCase(path, "https://");
}

Download downloadHTTPS(net::SubscriptionNetworking& network, const std::string& url, std::size_t cap) {
  // The scheme in any case ("HTTPS://"), of the address and of where the
  // download ended.
  auto isHTTPS = [](std::string_view address) {
    return ascii::startsWithIgnoringCase(address, "https://");
  };
  if (!isHTTPS(url)) return {std::nullopt, "only https addresses are accepted"};
  net::FetchRequest request;
  request.url = url;
  request.maxBodyBytes = cap;
  request.timeout = std::chrono::seconds(30);
  net::FetchResult result = network.data(request);
  if (!result.response) return {std::nullopt, result.error ? result.error->stored() : net::FetchError{}.stored()};
  if (result.response->status < 200 || result.response->status > 299)
    return {std::nullopt, "HTTP " + std::to_string(result.response->status)};
  if (!result.response->finalURL.empty() && !isHTTPS(result.response->finalURL))
    return {std::nullopt, "only https addresses are accepted"};
  return {std::move(result.response->body), {}};
}

std::optional<std::filesystem::path> writeRemoteScript(const std::filesystem::path& storeDirectory,
                                                       std::string_view url, std::string_view body) {
  auto path = remoteScriptPath(storeDirectory, url);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec && !std::filesystem::is_directory(path.parent_path())) return std::nullopt;
  if (writeFileAtomically(path, body, {.mode = 0640})) return std::nullopt;
  return path;
}

}  // namespace vindle::rewrites
