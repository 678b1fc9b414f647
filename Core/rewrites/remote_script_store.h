#pragma once

// Local copies of scripts that rules name by URL. A copy lives in the store's
// "Scripts/remote" folder under a name made from the URL alone, so the
// configuration builder finds it without any record. Downloads are https
// only and at most 1 MiB; nothing here writes without being asked to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::net {
class SubscriptionNetworking;
}

namespace vindle::rewrites {

inline constexpr std::size_t kMaxRemoteScriptBytes = 1u << 20;

// The first 16 hex digits of the URL's SHA-256, "-", and its last path
// component (query cut, only letters, digits and ".-_" kept, ".js" added,
// at most its last 40 characters).
std::string remoteScriptFileName(std::string_view url);
// "Scripts/remote/<file name>" under the store directory.
std::filesystem::path remoteScriptPath(const std::filesystem::path& storeDirectory, std::string_view url);

// Whether a script path names a remote script ("http://" or "https://" in
// any case).
bool isRemoteScript(std::string_view path);

std::string sha256Hex(std::string_view bytes);

struct Download {
  std::optional<std::string> body;
  // When body is absent: the download's failure in its stored form
  // (net::FetchError), or why the answer was refused.
  std::string error;
};
// One GET of an https URL, at most 1 MiB (`cap`), 2xx only. "http" URLs are
// refused.
Download downloadHTTPS(net::SubscriptionNetworking& network, const std::string& url,
                       std::size_t cap = kMaxRemoteScriptBytes);

// Writes the copy atomically (a temporary file, flushed with its folder,
// renamed over the target; mode 0640); the path, or nothing when it could not
// be written.
std::optional<std::filesystem::path> writeRemoteScript(const std::filesystem::path& storeDirectory,
                                                       std::string_view url, std::string_view body);

}  // namespace vindle::rewrites
