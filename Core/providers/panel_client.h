#pragma once

// Sign-in to V2Board and Xboard panels: an e-mail address and a password
// become the account's https subscription link. Nothing is stored; the
// panel's token lives between the two requests of one sign-in.

#include <optional>
#include <string>

#include "providers/provider_support.h"

namespace vindle::providers {

struct PanelSession {
  std::string authorization;  // sent back unchanged in "Authorization"
};

struct PanelError {
  enum class Code { insecureSubscriptionURL, http, network, invalidPanelURL, invalidCredentials, unauthorized,
                    malformedResponse, rejectedInput };
  Code code = Code::malformedResponse;
  std::string text;  // the link (insecureSubscriptionURL), or the failure in its stored form (network)
  int status = 0;    // with http
  bool operator==(const PanelError&) const = default;
};

template <class T>
using PanelOutcome = Outcome<T, PanelError>;

// The panel's base URL from what the user typed: https only ("http://" is
// refused, no scheme gets "https://"), a host required, path, query and
// fragment dropped.
std::optional<std::string> normalizedPanelURL(std::string_view typed);

class XboardClient {
 public:
  static constexpr std::string_view kID = "v2board";
  explicit XboardClient(net::SubscriptionNetworking& network) : network_(network) {}

  PanelOutcome<PanelSession> signIn(const std::string& panelURL, const std::string& email,
                                    const std::string& password) const;
  PanelOutcome<std::string> subscriptionURL(const std::string& panelURL, const PanelSession& session) const;

  // The checks of one reply (fuzzing too): the top-level object or the error.
  static PanelOutcome<Json> readReply(int status, std::string_view body);
  static PanelOutcome<std::string> validatedSubscriptionURL(const std::string& text);

 private:
  PanelOutcome<Json> send(const std::string& panelURL, const std::string& path, const std::string& method,
                          std::optional<std::string> body, const std::string* authorization) const;

  net::SubscriptionNetworking& network_;
};

}  // namespace vindle::providers
