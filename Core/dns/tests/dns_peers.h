#pragma once

// Real resolver peers for the client tests, on loopback and ephemeral ports:
// a throw-away CA and leaf made with the openssl tool, child processes that die
// with the test, and waits for a port to answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/loopback.h"
#include "testing/test_directory.h"

namespace vindle::dns::testing {

inline bool have(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A folder the peers (which may drop privileges) can read.
class TempDir : public vindle::testing::TempDirectory {
 public:
  TempDir() : TempDirectory("vindle-dns") { std::filesystem::permissions(path(), std::filesystem::perms(0755)); }
  std::string file(const std::string& name) const { return (path() / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path() / name) << text; }
};

// ca.pem/ca.key, leaf.pem/leaf.key for `sans` ("DNS:dot.test,IP:127.0.0.1"),
// and other-ca.pem, a CA that signed nothing here.
inline bool makeCertificates(const TempDir& dir, const std::string& sans) {
  dir.write("leaf.ext", "subjectAltName=" + sans + "\n");
  std::string d = dir.path().string();
  std::string script = "cd " + d +
                       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                       "-out ca.pem -days 2 -subj /CN=vindle-dns-test-ca >/dev/null 2>&1"
                       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other-ca.key "
                       "-out other-ca.pem -days 2 -subj /CN=vindle-other-ca >/dev/null 2>&1"
                       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key "
                       "-out leaf.csr -subj /CN=resolver >/dev/null 2>&1"
                       " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem "
                       "-days 2 -extfile leaf.ext >/dev/null 2>&1 && chmod 644 *.key";
  return std::system(script.c_str()) == 0;
}

// A child process that is killed when the test ends (or dies).
class Child {
 public:
  Child() = default;
  explicit Child(std::vector<std::string> argv, const std::string& log = "/dev/null") { start(std::move(argv), log); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ~Child() { stop(); }
  void start(std::vector<std::string> argv, const std::string& log = "/dev/null") {
    pid_ = vindle::testing::spawnLogged(argv, log);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // An ended child is reaped here, and never signalled after.
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
};

inline int freePort(int type) { return vindle::testing::unusedLoopbackPort(type); }

inline bool tcpAccepts(int port) {
  return vindle::testing::connectLoopback(static_cast<std::uint16_t>(port)).valid();
}

// Whether something holds this UDP port on 127.0.0.1 (our bind is refused).
inline bool udpBound(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = vindle::testing::loopbackAddress(static_cast<std::uint16_t>(port));
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
}

// Up to 20 s, while `peer` runs: until it has bound its UDP port.
inline bool waitUdpBound(int port, Child& peer) {
  for (int i = 0; i < 800 && peer.running(); ++i) {
    if (udpBound(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Up to 20 s: a peer starting on a loaded machine may need many seconds,
// and a peer given up on turns its tests into skips.
inline bool waitTcp(int port) {
  for (int i = 0; i < 800; ++i) {
    if (tcpAccepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

using vindle::testing::readFile;

// Runs a shell command and returns its standard output and exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace vindle::dns::testing
