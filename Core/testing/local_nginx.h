#pragma once

// nginx on loopback for tests of HTTP clients: plain and TLS listeners on
// free ports, a throw-away CA made with the openssl tool, and a few fixed
// answers. A third port accepts connections and never answers.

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
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/unique_fd.h"
#include "testing/child_process.h"
#include "testing/loopback.h"

namespace vindle::testing {

class LocalNginx {
 public:
  static bool available() { return ::access("/usr/sbin/nginx", X_OK) == 0 && ::access("/usr/bin/openssl", X_OK) == 0; }

  // Before start(): serve the files of `root` under /files/ on both listeners.
  void serveFiles(const std::filesystem::path& root) { filesRoot_ = root; }
  // Before start(): more lines for the server block (locations of a test).
  void addServerConfig(const std::string& lines) { extraConfig_ += lines; }

  // Starts nginx; false (with `why`) when it could not.
  bool start(std::string* why) {
    char pattern[] = "/tmp/vindle-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return fail(why, "mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    if (!makeCertificates()) return fail(why, "openssl could not make the test certificates");
    {
      // Both held bound at once, so the kernel cannot hand out one port twice
      // (a duplicate listen stops nginx).
      UniqueFd http = bindLoopback(SOCK_STREAM), https = bindLoopback(SOCK_STREAM);
      if (!http || !https) return fail(why, "no free loopback ports");
      httpPort_ = boundPort(http.get());
      httpsPort_ = boundPort(https.get());
    }
    std::ofstream conf(dir_ / "nginx.conf");
    std::string d = dir_.string();
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n access_log off;\n default_type text/plain;\n client_body_temp_path " << d << "/tmp;\n"
         << " proxy_temp_path " << d << "/tmp;\n fastcgi_temp_path " << d << "/tmp;\n uwsgi_temp_path " << d
         << "/tmp;\n scgi_temp_path " << d << "/tmp;\n"
         << " server {\n  listen 127.0.0.1:" << httpPort_ << ";\n  listen 127.0.0.1:" << httpsPort_ << " ssl;\n"
         << "  ssl_certificate " << d << "/leaf.pem;\n  ssl_certificate_key " << d << "/leaf.key;\n"
         << "  location = /ip { return 200 \"198.51.100.7\\n\"; }\n"
         << "  location = /blank { return 200 \"  \\n\"; }\n"
         << "  location = /busy { return 503; }\n"
         << "  location = /generate_204 { return 204; }\n"
         << "  location = /hotspot-detect.html { return 200 \"Success\"; }\n"
         << "  location = /moved { return 302 /ip; }\n"
         << (filesRoot_.empty() ? std::string() : "  location /files/ { alias " + filesRoot_.string() + "/; }\n")
         << extraConfig_ << "  location / { return 404; }\n }\n}\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
              (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (canConnect(httpPort_) && canConnect(httpsPort_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!canConnect(httpPort_)) return fail(why, "nginx did not start: " + readFile(dir_ / "error.log"));
    // The silent port: the kernel completes connections in the backlog, nobody reads.
    std::uint16_t silentPort = 0;
    silent_ = listenLoopback(silentPort);
    if (!silent_ || silentPort == 0) return fail(why, "silent listener");
    silentPort_ = silentPort;
    return true;
  }

  ~LocalNginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }
  std::string https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
  }
  std::string silent(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(silentPort_) + path;
  }
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }

  static int freePort() { return unusedLoopbackPort(); }

 private:
  static bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
  }
  static bool canConnect(int port) { return connectLoopback(static_cast<std::uint16_t>(port)).valid(); }
  bool makeCertificates() {
    std::string d = dir_.string();
    std::ofstream(dir_ / "leaf.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::string script =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=vindle-test-ca >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout leaf.key "
        "-out leaf.csr -subj /CN=localhost >/dev/null 2>&1 && openssl x509 -req -in leaf.csr -CA ca.pem "
        "-CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
  }

  std::filesystem::path dir_;
  std::filesystem::path filesRoot_;
  std::string extraConfig_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  int silentPort_ = 0;
  pid_t pid_ = -1;
  UniqueFd silent_;
};

}  // namespace vindle::testing
