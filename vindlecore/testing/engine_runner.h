// A running engine for tests: its tunnel descriptor is one end of a socket
// pair whose other end the test keeps, and its log lines (engine and
// process-wide) go to a LogCapture.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/log.h"
#include "testing/log_capture.h"
#include "vindlecore/vindlecore.h"
#include "testing/services.h"

namespace vc::testing {

class EngineRunner {
 public:
  EngineRunner() = default;
  EngineRunner(const EngineRunner&) = delete;
  ~EngineRunner() { stop(); }

  // False when the socket pair or the engine's start failed.
  bool start(const std::string& document, LogCapture& log) {
    stop();
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_) != 0) return false;
    engine_ = vc_engine_new_in(vc::testing::test_services());
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log);
    vc_engine_set_log_level(engine_, VC_LOG_TRACE);  // tests read every line
    // The resolver thread's lines too.
    vc_services_set_log_callback(vc::testing::test_services(), &LogCapture::sink, &log, VC_LOG_TRACE);
    if (vc_engine_start(engine_, tun_[0], document.c_str()) != 0) return false;
    return true;
  }
  void stop() {
    if (engine_ != nullptr) vc_engine_free(engine_);
    engine_ = nullptr;
    vc_services_set_log_callback(vc::testing::test_services(), nullptr, nullptr, VC_LOG_INFO);
    if (tun_[0] >= 0) {
      ::close(tun_[0]);
      ::close(tun_[1]);
      tun_[0] = tun_[1] = -1;
    }
  }
  // The tunnel client's end.
  int tun_fd() const { return tun_[1]; }
  // The running engine, or null.
  vc_engine_t* engine() const { return engine_; }

 private:
  int tun_[2] = {-1, -1};
  vc_engine_t* engine_ = nullptr;
};

}  // namespace vc::testing
