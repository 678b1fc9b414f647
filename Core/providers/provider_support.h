#pragma once

// Pieces every provider client and session shares: strict base64, JSON reads
// with a depth cap (members are read with support/json.h), redaction of secrets in texts,
// base-URL handling, the outcome type of the vendor calls, and the JSON
// credential records kept in the credential file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "model/proxy_server.h"
#include "net/subscription_networking.h"
#include "storage/mullvad_credential_storing.h"
#include "storage/server_repository.h"
#include "support/json.h"

namespace vindle::providers {

// Vendor JSON replies are read up to this size; the AirVPN profile and the
// directory have smaller caps of their own.
inline constexpr std::size_t kVendorReplyCap = 4u << 20;
// Deepest nesting a reply may have before it is refused unread.
inline constexpr std::size_t kMaxReplyDepth = 64;
inline constexpr std::chrono::milliseconds kVendorTimeout{60000};

// RFC 4648 base64 with the standard alphabet, canonical "=" padding, no white
// space and no unused bits set: the text must be exactly what encoding the
// result gives back.
std::optional<std::string> strictBase64Decode(std::string_view text);

// parseJSON with the nesting refused above `maxDepth`; nullopt for anything
// unreadable. Never throws.
std::optional<Json> parseReply(std::string_view text, std::size_t maxDepth = kMaxReplyDepth);

// Stored credentials of text fields only: one table names each key and its
// field. Every key is written, in table order; a read gives a record only
// when every key holds a string.
template <class R>
struct StringField {
  const char* key;
  std::string R::*member;
};
template <class R, std::size_t N>
Json stringFieldsToJSON(const R& record, const StringField<R> (&fields)[N]) {
  Json out = Json::object();
  for (const auto& f : fields) out[f.key] = record.*f.member;
  return out;
}
template <class R, std::size_t N>
std::optional<R> stringFieldsFromJSON(const Json& object, const StringField<R> (&fields)[N]) {
  R record;
  for (const auto& f : fields) {
    auto value = stringMember(object, f.key);
    if (!value) return std::nullopt;
    record.*f.member = std::move(*value);
  }
  return record;
}
// Every occurrence of `secret` in `text` replaced by "[redacted]" (nothing
// when the secret is empty).
std::string redact(std::string text, std::string_view secret);

// Trims spaces, tabs and line breaks at both ends.
std::string trimmed(std::string_view text);

// A vendor's base URL: an https URL with a host, with no query or fragment
// ("https://api.example/v1"). nullopt for anything else.
std::optional<std::string> httpsBaseURL(std::string_view text);
// The base URL with `path` ("/a/b") appended as path components.
std::string joinPath(const std::string& base, std::string_view path);
// Scheme, host, port and path of a URL: what a log line may show.
std::string loggableURL(const std::string& url);

// The one request form the vendor clients send through.
net::FetchRequest vendorRequest(std::string method, std::string url, bool carriesCredentials);
// Gives the request a JSON text as its body, with the header that says so.
void setJSONBody(net::FetchRequest& request, std::string json);

// What a vendor call gives: a value, a vendor error, or the transport's own
// failure passed on unchanged.
template <class T, class E>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  Outcome(net::FetchError error) : state_(std::in_place_index<2>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const E* error() const { return std::get_if<1>(&state_); }
  const net::FetchError* transport() const { return std::get_if<2>(&state_); }

  // The same failure for a call with another result type.
  template <class U>
  Outcome<U, E> failure() const {
    if (auto* e = error()) return *e;
    return *transport();
  }

 private:
  std::variant<T, E, net::FetchError> state_;
};

struct Done {};

// A sign-in record kept as JSON bytes under one credential item.
class CredentialItem {
 public:
  CredentialItem(storage::MullvadCredentialStoring& store, std::string name) : store_(store), name_(std::move(name)) {}
  std::optional<Json> load() const;
  // The stored record read back with R::fromJSON; nullopt when none is kept
  // or it does not read.
  template <class R>
  std::optional<R> loadRecord() const {
    auto json = load();
    if (!json) return std::nullopt;
    return R::fromJSON(*json);
  }
  // True when the credential store holds the change.
  bool save(const Json& record) const;
  bool remove() const { return store_.remove(name_); }
  const std::string& name() const { return name_; }

 private:
  storage::MullvadCredentialStoring& store_;
  std::string name_;
};

// Where a server made from an account goes: the server repository in the
// product (its secrets into the credential file), a list in tests.
using ServerSink = std::function<void(const ProxyServer&)>;
// A server the list cannot take is logged at error level.
ServerSink repositorySink(storage::ServerRepository& servers);

// The saved WireGuard server a vendor account gives for one of its hosts:
// named (and remarked) `name`, the peer's key in both key fields, the
// account's private key as the identity, keepalive 25 s.
struct AccountWireGuardPeer {
  std::string name;
  std::string host;
  std::int64_t port = 0;
  std::string peerPublicKey;
  std::string privateKey;
  std::string clientIP;
  std::string dns;
};
ProxyServer accountWireGuardServer(const AccountWireGuardPeer& peer);

// A WireGuard key pair as standard base64 of the raw 32-byte X25519 keys.
struct WireGuardKeyPair {
  std::string privateKey;
  std::string publicKey;
  static WireGuardKeyPair generate();
};

}  // namespace vindle::providers
