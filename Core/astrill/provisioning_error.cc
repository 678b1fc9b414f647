#include "astrill/provisioning_error.h"

namespace vindle::astrill {

// A line for the log: the kind and its data, never shown to the person (the
// application and the command line word each kind themselves).
std::string ProvisioningError::describe() const {
  switch (kind_) {
    case Kind::http: return "provisioning: HTTP status " + std::to_string(status_);
    case Kind::server: {
      std::string text = "provisioning: server refused";
      if (code_) text += ", error " + *code_;
      if (message_ && !message_->empty()) text += ": " + *message_;
      return text;
    }
    case Kind::insecureEndpoint: return "provisioning: endpoint not https";
    case Kind::invalidRecipientKey: return "provisioning: recipient RSA key does not import";
    case Kind::sealingFailed: return "provisioning: sealing the credentials failed";
    case Kind::unauthorized: return "provisioning: unauthorized";
    case Kind::timedOut: return "provisioning: timed out";
    case Kind::responseTooLarge: return "provisioning: reply too large";
    case Kind::invalidResponse: return "provisioning: reply does not read as a WireGuard profile";
    case Kind::notConfigured: return "not configured";
  }
  return {};
}

std::string ServerAuthError::describe() const {
  switch (kind_) {
    case Kind::invalidParameters:
      return "WireGuard auth: " + message_;
    case Kind::socket:
      return "WireGuard auth: socket error " + std::to_string(value_);
    case Kind::rejected:
      return "WireGuard auth rejected (status " + std::to_string(value_) + ")";
    case Kind::sealingFailed:
      return "WireGuard auth: could not encrypt the request";
    case Kind::timedOut:
      return "Timed out waiting for auth reply";
    case Kind::corruptedReply:
      return "Auth reply is corrupted";
  }
  return {};
}

}  // namespace vindle::astrill
