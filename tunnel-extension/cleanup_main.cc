// vindleproxy-tunnel --cleanup: removes what a crashed tunnel helper left on
// this host (policy rules, its routing table, the DNS takeover, the TUN).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "network_platform.h"
#include "support/process_role.h"

namespace {

class StderrLog final : public vindle::tunnel::TunnelLog {
 public:
  void log(std::string_view line, vindle::tunnel::TunnelLogLevel) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

int usage() {
  std::fprintf(stderr, "usage: vindleproxy-tunnel --cleanup [--state-dir DIR] [--resolv-conf FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vindle::setProcessRole(vindle::ProcessRole::tunnelHelper);
  vindle::tunnel::NetworkPlatformOptions options;
  bool cleanup = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--cleanup") {
      cleanup = true;
    } else if (argument == "--state-dir" && i + 1 < argc) {
      options.stateDirectory = argv[++i];
    } else if (argument == "--resolv-conf" && i + 1 < argc) {
      options.resolvConfPath = argv[++i];
    } else {
      return usage();
    }
  }
  if (!cleanup) return usage();
  StderrLog log;
  if (auto error = vindle::tunnel::cleanupLeftovers(options, log)) {
    std::fprintf(stderr, "cleanup failed: %s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
