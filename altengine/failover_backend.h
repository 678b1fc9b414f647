// A group of dialing backends with one active member: the one whose server
// opened a TCP connection fastest in the latest health check. The group owns
// the one listener and relays each accepted connection through the active
// member's dial road, so a failover moves every new connection; members
// never listen themselves. Health checks run at start and then every
// interval; a probe that does not connect within 5 s counts as 999 s.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace vc::alt {

// Seconds to open a TCP connection to host:port; kUnreachable when it fails
// or takes longer than the limit.
class LatencyProbe {
 public:
  static constexpr double kUnreachable = 999.0;
  virtual ~LatencyProbe() = default;
  virtual void measure(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                       std::function<void(double)> done) = 0;
};

class TcpLatencyProbe final : public LatencyProbe {
 public:
  explicit TcpLatencyProbe(Upstream& upstream, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : upstream_(upstream), limit_(limit) {}
  void measure(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               std::function<void(double)> done) override;

 private:
  Upstream& upstream_;
  std::chrono::milliseconds limit_;
};

struct FailoverMember {
  std::string server_address;  // probed
  std::uint16_t server_port = 0;
  std::shared_ptr<DialingBackend> backend;
};

class FailoverBackend final : public DialingBackend {
 public:
  // Fails (domain "HABackend", code -1) for an empty list or when no member
  // is usable.
  static std::shared_ptr<FailoverBackend> create(BackendContext context, std::vector<FailoverMember> members,
                                                 std::chrono::milliseconds interval, LatencyProbe& probe,
                                                 Error* error);

  std::optional<Error> start() override;
  void stop() override;
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;

  std::size_t active_index() const;
  std::map<std::size_t, double> latencies() const;
  // Health checks finished since start.
  std::size_t checks_done() const;

  FailoverBackend(BackendContext context, std::vector<FailoverMember> members, std::chrono::milliseconds interval,
                  LatencyProbe& probe);

 protected:
  void log_start() override {}
  void log_stop() override;
  void log_accepted(const ConnectionInfo& info) override;
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  void open_upstream(const ConnectionInfo& info, boost::asio::any_io_executor executor, ConnectDone done,
                     std::function<void()>& cancel) override;
  std::unique_ptr<Session> make_session(const std::string&, std::uint16_t) override;
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;

 private:
  void schedule_check(std::chrono::milliseconds after);
  void run_check();
  void finish_check(const std::vector<std::pair<std::size_t, double>>& results);

  std::vector<FailoverMember> members_;
  std::chrono::milliseconds interval_;
  LatencyProbe& probe_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  mutable std::mutex state_lock_;
  bool running_ = false;
  std::size_t active_ = 0;
  std::map<std::size_t, double> latencies_;
  std::size_t checks_done_ = 0;
  bool checking_ = false;
};

}  // namespace vc::alt
