#pragma once

// The provisioning service's texts: the sign-in request (key=value lines) and
// the reply (key=value lines, form-decoded), decoded into LoginReply with the
// servers of its embedded XML list.
//
// Request: "mobileapi=2", the device lines, "function", "username",
// "password", "did", "instanceid" (when set), "hid", then the extra fields;
// lines joined by LF, no escaping. CR and LF are removed from every value so
// no value can add a line of its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "astrill/device_info.h"
#include "astrill/provisioning_error.h"
#include "astrill/server_list.h"
#include "model/proxy_server.h"

namespace vindle::astrill {

inline constexpr std::string_view kLoginFunction = "ioslogin";
inline constexpr std::string_view kNeedProfileKey = "needprofile";

using ExtraFields = std::vector<std::pair<std::string, std::string>>;

std::string composeMessage(std::string_view function, std::string_view username,
                           const std::optional<std::string>& password, const DeviceInfo& device,
                           const ExtraFields& extraFields);
// The sign-in text: a non-empty deviceName replaces the computer name.
std::string loginMessage(const DeviceInfo& device, const ProvisioningCredentials& credentials);

using ReplyFields = std::map<std::string, std::string>;

// One pair a line (LF, CRLF or CR); key before the first "=", trimmed and
// lower-cased; value "+"-to-space and percent-decoded (kept with only the "+"
// change when an escape is malformed). Later keys win.
ReplyFields parseFields(std::string_view text);
// The value of the (lower-case) `key`; nothing when the reply has no such field.
std::optional<std::string> replyField(const ReplyFields& fields, std::string_view key);
// Throws the service's own error (its "error" and "errormsg") when the reply
// has a "result" other than "OK" in any letter case.
void throwIfRefused(const ReplyFields& fields);

// The two fixed words of the service's masking scheme (settings).
struct UnmaskingMasks {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

std::uint64_t unmaskingKey(std::string_view sessionID, UnmaskingMasks masks);
std::map<std::int64_t, std::string> parseRSAKeys(std::string_view text);

struct LoginReply {
  std::string sessionID;
  std::optional<std::string> userID;
  std::optional<std::string> instanceID;
  std::optional<std::string> apiURL;
  std::optional<double> expiry;  // Unix seconds
  std::optional<std::string> accountType;
  std::optional<std::int64_t> wireGuardKeepalive;
  std::optional<std::string> message;
  std::vector<ProvisioningServer> servers;
  std::map<std::int64_t, std::string> rsaKeys;
  ReplyFields fields;

  bool operator==(const LoginReply&) const = default;

  // Throws ProvisioningError (server or invalidResponse).
  static LoginReply fromFields(const ReplyFields& fields, UnmaskingMasks masks);
  static LoginReply fromData(std::string_view bytes, UnmaskingMasks masks);

  std::vector<ProvisioningServer> wireGuardServers() const;
  // One copy of a WireGuard template per WireGuard server with an address.
  std::vector<ProxyServer> wireGuardProxyServers(const ProxyServer& templateServer) const;
};

}  // namespace vindle::astrill
