// Peers for protocol tests and benchmarks: a process started and stopped by
// the caller, and a loopback echo server.
#pragma once

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/net_helpers.h"

namespace vc::testing {

// A peer program started by the test and stopped when this goes away.
using Peer = ChildProcess;

inline bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Empty when every program in `paths` is installed, else why a test that
// needs them cannot run, naming them all without their folders: "a, b and c
// are needed (scripts/install-deps.sh)".
inline std::string programs_missing(std::initializer_list<const char*> paths) {
  bool all_there = true;
  for (const char* p : paths) all_there = all_there && executable(p);
  if (all_there) return "";
  std::string names;
  size_t i = 0;
  for (const char* p : paths) {
    if (i > 0) names += i + 1 == paths.size() ? " and " : ", ";
    const char* slash = strrchr(p, '/');
    names += slash != nullptr ? slash + 1 : p;
    ++i;
  }
  return names + (paths.size() == 1 ? " is" : " are") + " needed (scripts/install-deps.sh)";
}

// Skips the test (from its body) unless every program named is installed.
#define VC_SKIP_UNLESS_INSTALLED(...)                                                                     \
  if (const std::string vc_missing = ::vc::testing::programs_missing({__VA_ARGS__}); !vc_missing.empty()) \
  GTEST_SKIP() << vc_missing

// ss-server on a free port with `password`, `method` and `more` of its
// options (UDP, an MTU, a plugin), its output in `log`, stopped when this goes
// away; port() once it accepts connections, else 0.
class SsServer {
 public:
  SsServer(const std::string& log, const std::string& password, const std::string& method,
           const std::vector<std::string>& more = {}) {
    int port = free_port();
    std::vector<std::string> args = {"/usr/bin/ss-server", "-s", "127.0.0.1", "-p", std::to_string(port),
                                     "-k", password, "-m", method};
    args.insert(args.end(), more.begin(), more.end());
    if (peer_.start(args, log) && wait_until_listening(port)) port_ = port;
  }
  int port() const { return port_; }

 private:
  Peer peer_;
  int port_ = 0;
};

// The outbound document of a Shadowsocks server on 127.0.0.1:port; `extra`,
// when given, is more fields of the object (without a leading comma).
inline std::string ss_outbound(int port, const std::string& password, const std::string& method,
                               const std::string& extra = "") {
  std::string doc = R"({"type":"shadowsocks","server":"127.0.0.1","port":)" + std::to_string(port) +
                    R"(,"password":")" + password + R"(","method":")" + method + '"';
  if (!extra.empty()) doc += "," + extra;
  return doc + "}";
}

// Echoes every connection until the client ends its side. Reads never time
// out: a slow peer may pause as long as it likes.
class EchoServer : public ScriptedServer {
 public:
  EchoServer() : ScriptedServer(&echo, Options{.receive_timeout_ms = 0}) {}

 private:
  static void echo(int c) {
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(c, SHUT_WR);
  }
};

}  // namespace vc::testing
