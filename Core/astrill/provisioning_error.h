#pragma once

// The errors of the Astrill account exchange: one enumeration for the
// provisioning service (sign-in, sealed payloads, replies) and one for the
// per-server UDP authentication. Each carries its kind and data; what() is a
// line for the log, and the application and the command line word the kinds.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vindle::astrill {

class ProvisioningError final : public std::exception {
 public:
  enum class Kind {
    http,                 // a status other than 200, 401 and 403
    server,               // the reply's "result" is not OK
    insecureEndpoint,     // the endpoint is not https with a host
    invalidRecipientKey,  // the service's RSA key does not import
    sealingFailed,        // no random secret, or sealing failed
    unauthorized,         // 401 or 403, or no usable credentials
    timedOut,             // the transport timed out
    responseTooLarge,     // a body over 1,048,576 bytes
    invalidResponse,      // anything that cannot be opened or decoded
    notConfigured,        // the service's settings are missing
  };

  explicit ProvisioningError(Kind kind) : kind_(kind), text_(describe()) {}
  static ProvisioningError http(int status) {
    ProvisioningError e(Kind::http, status, std::nullopt, std::nullopt);
    return e;
  }
  static ProvisioningError server(std::optional<std::string> code, std::optional<std::string> message) {
    return ProvisioningError(Kind::server, 0, std::move(code), std::move(message));
  }

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  // The log line of what() (not for the person).
  const char* what() const noexcept override { return text_.c_str(); }

  bool operator==(const ProvisioningError& other) const {
    return kind_ == other.kind_ && status_ == other.status_ && code_ == other.code_ && message_ == other.message_;
  }

 private:
  ProvisioningError(Kind kind, int status, std::optional<std::string> code, std::optional<std::string> message)
      : kind_(kind), status_(status), code_(std::move(code)), message_(std::move(message)), text_(describe()) {}
  std::string describe() const;

  Kind kind_;
  int status_ = 0;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::string text_;
};

class ServerAuthError final : public std::exception {
 public:
  enum class Kind { invalidParameters, socket, rejected, sealingFailed, timedOut, corruptedReply };

  explicit ServerAuthError(Kind kind) : kind_(kind), text_(describe()) {}
  static ServerAuthError invalidParameters(std::string message) {
    return ServerAuthError(Kind::invalidParameters, 0, std::move(message));
  }
  static ServerAuthError socket(int errorNumber) { return ServerAuthError(Kind::socket, errorNumber, {}); }
  static ServerAuthError rejected(int status) { return ServerAuthError(Kind::rejected, status, {}); }

  Kind kind() const { return kind_; }
  // The errno of `socket`, the status of `rejected`.
  int value() const { return value_; }
  const std::string& parameterMessage() const { return message_; }
  // The log line of what() (not for the person).
  const char* what() const noexcept override { return text_.c_str(); }

  bool operator==(const ServerAuthError& other) const {
    return kind_ == other.kind_ && value_ == other.value_ && message_ == other.message_;
  }

 private:
  ServerAuthError(Kind kind, int value, std::string message)
      : kind_(kind), value_(value), message_(std::move(message)), text_(describe()) {}
  std::string describe() const;

  Kind kind_;
  int value_ = 0;
  std::string message_;
  std::string text_;
};

// The record the session hands to the provisioning client.
struct ProvisioningCredentials {
  std::string username;
  std::string password;
  std::optional<std::string> deviceName;  // stands in for the computer name when not empty
  bool operator==(const ProvisioningCredentials&) const = default;
};

}  // namespace vindle::astrill
