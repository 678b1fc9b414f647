#pragma once

// What the connection controller reports to the person, as codes and the
// details the words need; never the words. The application and the command
// line turn them into text (vpn_texts/vpn_texts.h).

#include <optional>
#include <string>

namespace vindle::vpn {

// Why the last load or connect failed.
struct ConnectionProblem {
  enum class Kind {
    helperActivationFailed,   // detail: the activation's own description
    helperNeedsApproval,      // the system asks for an administrator password first
    helperNeedsRelogin,       // the account joined the helper's group: log out and in
    helperFailed,             // detail: the helper manager's failure message
    helperNotReady,
    configurationLoadFailed,  // detail: why the stored tunnel could not be read
    tunnelBlocked,            // the system refused the tunnel (permissions)
    startFailed,              // detail: the tunnel's error message
  };
  Kind kind = Kind::startFailed;
  std::string detail;
  friend bool operator==(const ConnectionProblem&, const ConnectionProblem&) = default;
};

// A connected tunnel through which no probe got an answer.
struct TrafficWarning {
  std::optional<std::string> serverName;  // the server connected to, when known
  friend bool operator==(const TrafficWarning&, const TrafficWarning&) = default;
};

// How the connectivity test ended.
struct ConnectivityResult {
  enum class Kind {
    address,       // detail: the address the echo service saw
    invalidURL,
    timedOut,
    notHTTP,
    failed,        // detail: the request's failure in its stored form (net::HttpError::stored)
    httpStatus,    // status: the status code other than 200
    emptyAnswer,
  };
  Kind kind = Kind::failed;
  std::string detail;
  int status = 0;
  friend bool operator==(const ConnectivityResult&, const ConnectivityResult&) = default;
};

}  // namespace vindle::vpn
