#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "dns_broker.h"
#include "support/json.h"

namespace {

// Stands in for the resolv.conf takeover: what the broker asks of it.
class RecordingBackend final : public vindle::tunnel::DnsBackend {
 public:
  std::string_view name() const override { return "recording"; }
  std::error_code apply(const vindle::tunnel::DnsTakeoverRequest& request) override {
    // Only address literals ever reach root's file.
    for (const auto& server : request.servers)
      if (server.empty() || server.find_first_of(" \t\r\n#;") != std::string::npos) __builtin_trap();
    active_ = true;
    return {};
  }
  std::error_code restore() override {
    active_ = false;
    return {};
  }
  vindle::Json record() const override { return vindle::Json{{"backend", "recording"}, {"active", active_}}; }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace

// The root process of the resolv.conf takeover reads one record at a time
// from the helper, which runs as the service user and parses the network:
// whatever it sends is answered with one record, and the broker restores
// before it returns once the helper's end closes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  if (::send(pair[0], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
  }
  ::shutdown(pair[0], SHUT_WR);
  RecordingBackend backend;
  vindle::tunnel::serveDnsBroker(pair[1], backend);
  if (backend.active()) __builtin_trap();
  char reply[65536];
  ssize_t n = ::recv(pair[0], reply, sizeof reply, MSG_DONTWAIT);
  if (n > 0) {
    auto parsed = vindle::parseJSON(std::string_view(reply, static_cast<size_t>(n)));
    if (!parsed || !parsed->is_object() || !parsed->contains("error")) __builtin_trap();
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
