#include "failover_backend.h"

#include <boost/asio/post.hpp>

#include <cstdio>

namespace vc::alt {

namespace asio = boost::asio;

void TcpLatencyProbe::measure(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                              std::function<void(double)> done) {
  struct Probe {
    explicit Probe(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    std::function<void()> cancel;
    std::function<void(double)> done;
    bool resolved = false;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  };
  auto probe = std::make_shared<Probe>(executor);
  probe->done = std::move(done);
  auto resolve = [probe](double seconds) {
    if (probe->resolved) return;
    probe->resolved = true;
    probe->timer.cancel();
    if (probe->cancel) probe->cancel();
    auto finish = std::move(probe->done);
    probe->cancel = nullptr;
    finish(seconds);
  };
  probe->timer.expires_after(limit_);
  probe->timer.async_wait([resolve](const boost::system::error_code& ec) {
    if (!ec) resolve(kUnreachable);
  });
  upstream_.connect(
      executor, host, port,
      [probe, resolve](std::optional<Error> error, ByteStreamPtr stream) {
        if (stream) stream->close();
        if (error) return resolve(kUnreachable);
        resolve(std::chrono::duration<double>(std::chrono::steady_clock::now() - probe->begun).count());
      },
      probe->cancel);
}

std::shared_ptr<FailoverBackend> FailoverBackend::create(BackendContext context, std::vector<FailoverMember> members,
                                                         std::chrono::milliseconds interval, LatencyProbe& probe,
                                                         Error* error) {
  if (members.empty()) {
    if (error) *error = Error{"HABackend", -1, "No servers provided for HA group"};
    return nullptr;
  }
  std::erase_if(members, [](const FailoverMember& m) { return m.backend == nullptr; });
  if (members.empty()) {
    if (error) *error = Error{"HABackend", -1, "All servers failed to initialize"};
    return nullptr;
  }
  return std::make_shared<FailoverBackend>(std::move(context), std::move(members), interval, probe);
}

FailoverBackend::FailoverBackend(BackendContext context, std::vector<FailoverMember> members,
                                 std::chrono::milliseconds interval, LatencyProbe& probe)
    : DialingBackend(context, FrameValues{"HABackend", 32, std::nullopt, {}}),
      members_(std::move(members)),
      interval_(interval),
      probe_(probe),
      strand_(asio::make_strand(context.io)),
      timer_(strand_) {}

std::optional<Error> FailoverBackend::start() {
  if (auto error = ListeningBackend::start()) {
    log(LogLevel::error, "HA: Backend start failed " + error->text);
    return error;
  }
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    running_ = true;
  }
  asio::post(strand_, [weak = std::weak_ptr<ListeningBackend>(weak_from_this())] {
    if (auto self = weak.lock()) static_cast<FailoverBackend*>(self.get())->run_check();
  });
  log(LogLevel::info, "Started HA Backend with " + std::to_string(members_.size()) + " nodes");
  file_log("INFO", "HA: started with " + std::to_string(members_.size()) + " backends");
  return std::nullopt;
}

void FailoverBackend::stop() {
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    running_ = false;
  }
  asio::post(strand_, [weak = std::weak_ptr<ListeningBackend>(weak_from_this())] {
    if (auto self = weak.lock()) static_cast<FailoverBackend*>(self.get())->timer_.cancel();
  });
  for (auto& m : members_) m.backend->stop();
  ListeningBackend::stop();
}

void FailoverBackend::log_stop() { log(LogLevel::info, "Stopped HA Backend"); }

void FailoverBackend::schedule_check(std::chrono::milliseconds after) {
  timer_.expires_after(after);
  timer_.async_wait([weak = std::weak_ptr<ListeningBackend>(weak_from_this())](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) static_cast<FailoverBackend*>(self.get())->run_check();
  });
}

void FailoverBackend::run_check() {
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    if (!running_ || checking_) return;
    if (members_.size() == 1) {
      active_ = 0;
      latencies_[0] = 0;
      ++checks_done_;
      schedule_check(interval_);
      return;
    }
    checking_ = true;
  }
  struct Results {
    std::vector<std::pair<std::size_t, double>> values;
    std::size_t pending;
  };
  auto results = std::make_shared<Results>();
  results->pending = members_.size();
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  for (std::size_t i = 0; i < members_.size(); ++i) {
    probe_.measure(strand_, members_[i].server_address, members_[i].server_port, [weak, results, i](double seconds) {
      results->values.emplace_back(i, seconds);
      if (--results->pending != 0) return;
      if (auto self = weak.lock()) static_cast<FailoverBackend*>(self.get())->finish_check(results->values);
    });
  }
}

void FailoverBackend::finish_check(const std::vector<std::pair<std::size_t, double>>& results) {
  std::size_t best = results.front().first;
  double best_latency = results.front().second;
  for (const auto& [index, latency] : results) {
    if (latency < best_latency) {
      best = index;
      best_latency = latency;
    }
  }
  std::size_t old;
  bool running;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    for (const auto& [index, latency] : results) latencies_[index] = latency;
    old = active_;
    active_ = best;
    running = running_;
  }
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", best_latency * 1000);
  std::string line = "HA: selected backend " + std::to_string(best) + " with latency " + ms + "ms";
  log(LogLevel::info, line);
  file_log("INFO", line);
  if (best != old) log(LogLevel::info, "HA failover triggered to node " + std::to_string(best));
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    checking_ = false;
    ++checks_done_;
  }
  if (running) schedule_check(interval_);
}

void FailoverBackend::dial_on(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                              DialDone done) {
  std::size_t index = active_index();
  members_[index].backend->dial_on(std::move(executor), host, port, std::move(done));
}

std::size_t FailoverBackend::active_index() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return active_;
}

std::map<std::size_t, double> FailoverBackend::latencies() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return latencies_;
}

std::size_t FailoverBackend::checks_done() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return checks_done_;
}

void FailoverBackend::log_accepted(const ConnectionInfo& info) {
  log(LogLevel::info, "[" + info.tag + "] Relaying through node " + std::to_string(active_index()));
}

Endpoint FailoverBackend::upstream_endpoint(const ConnectionInfo& info) const { return {info.host, info.port}; }

// The accept road dials through the active member on the connection's strand.
void FailoverBackend::open_upstream(const ConnectionInfo& info, asio::any_io_executor executor, ConnectDone done,
                                    std::function<void()>& cancel) {
  cancel = nullptr;
  dial_on(std::move(executor), info.host, info.port, std::move(done));
}

std::unique_ptr<Session> FailoverBackend::make_session(const std::string&, std::uint16_t) {
  return std::make_unique<Session>();
}

void FailoverBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = info.ip;
  std::size_t index = active_index();
  record.destination_ip = members_[index].server_address;
  record.policy = "proxy";
}

}  // namespace vc::alt
