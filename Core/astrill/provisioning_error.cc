#include "astrill/provisioning_error.h"

namespace vindle::astrill {

std::string ProvisioningError::describe() const {
  switch (kind_) {
    case Kind::http:
      return "The server returned an error (HTTP " + std::to_string(status_) + ").";
    case Kind::server: {
      std::string text = message_ && !message_->empty() ? *message_ : "The server rejected the request.";
      if (code_) text += " (error " + *code_ + ")";
      return text;
    }
    case Kind::insecureEndpoint:
      return "The provisioning endpoint must use https.";
    case Kind::invalidRecipientKey:
      return "The server's public key isn't a valid RSA key.";
    case Kind::sealingFailed:
      return "Couldn't encrypt your credentials.";
    case Kind::unauthorized:
      return "The server didn't accept those credentials.";
    case Kind::timedOut:
      return "The server took too long to respond.";
    case Kind::responseTooLarge:
      return "The server's response was too large.";
    case Kind::invalidResponse:
      return "The server's response couldn't be read as a WireGuard profile.";
    case Kind::notConfigured:
      return "not configured";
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
