// How often a client of another machine may try the local proxy's username
// and password: after each wrong answer its address waits longer before the
// next one is even checked (doubling from one second, at most a minute), and
// an address gets at most a few wrong answers a minute. Pure bookkeeping: the
// caller passes the clock and decides what a refusal looks like on the wire.
#pragma once

#include <stddef.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace vc::localproxy {

// The key of a client's address (not its port): an IPv4-mapped IPv6 address
// is the IPv4 address it carries.
std::string login_source_key(const struct sockaddr_storage& address);

struct LoginThrottleLimits {
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds max_delay{60000};
  size_t failures_per_minute = 10;
  size_t max_sources = 4096;  // addresses remembered; the stalest go first
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(LoginThrottleLimits limits = {}) : limits_(limits) {}

  // Whether a login from `source` (an address, without its port) may be
  // checked at `now`. A refused one counts as nothing.
  bool allows(std::string_view source, Clock::time_point now) const;
  // The outcome of a login that was checked.
  void record(std::string_view source, bool succeeded, Clock::time_point now);

 private:
  struct Entry {
    size_t consecutive = 0;           // wrong answers since the last right one
    Clock::time_point blocked_until;  // no check before this
    Clock::time_point window_start;   // the current minute's start
    size_t window_failures = 0;
    Clock::time_point last_seen;
  };
  void forget_stalest();

  LoginThrottleLimits limits_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vc::localproxy
