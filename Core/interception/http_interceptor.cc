#include "interception/http_interceptor.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include "interception/relay_services.h"
#include "mitm/intercept_services.h"
#include "mitm/intercept_state.h"

namespace vindle::interception {

namespace {

// Passes of the relay per chunk at most: each pass moves what it can, and
// the relay changes mode only between passes.
constexpr int kMaxPasses = 64;

// One side's plaintext in memory: reads serve what an earlier chunk left
// unread, then the chunk at hand (read in place); writes collect what goes
// out.
class MemoryEnd final : public vc::mitm::Endpoint {
 public:
  void offer(std::span<const std::uint8_t> bytes) { fresh_ = bytes; }
  // Keeps what the relay left unread of the chunk at hand, for the next call.
  void keep_unread() {
    if (!fresh_.empty()) left_.append(reinterpret_cast<const char*>(fresh_.data()), fresh_.size());
    fresh_ = {};
  }
  std::size_t pending() const { return left_.size() - taken_ + fresh_.size(); }
  void collect_into(Bytes* out) { out_ = out; }

  ssize_t read(uint8_t* buffer, size_t capacity) override {
    if (taken_ < left_.size()) {
      std::size_t n = std::min(capacity, left_.size() - taken_);
      memcpy(buffer, left_.data() + taken_, n);
      taken_ += n;
      if (taken_ == left_.size()) {
        left_.clear();
        taken_ = 0;
      }
      return static_cast<ssize_t>(n);
    }
    std::size_t n = std::min(capacity, fresh_.size());
    if (n == 0) return 0;
    memcpy(buffer, fresh_.data(), n);
    fresh_ = fresh_.subspan(n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* bytes, size_t length) override {
    out_->insert(out_->end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }

 private:
  std::string left_;
  std::size_t taken_ = 0;
  std::span<const std::uint8_t> fresh_;
  Bytes* out_ = nullptr;
};

// The server's script on every message the relay holds whole, at once.
class EngineScript final : public vc::mitm::MessageScript {
 public:
  explicit EngineScript(ScriptingEngine& engine) : engine_(engine) {}
  vc::mitm::ScriptResult run(const Message& m) override {
    std::optional<ScriptedMessage> message = ScriptedMessage::of(m);
    return message ? message->judge(engine_) : vc::mitm::ScriptResult{};
  }

 private:
  ScriptingEngine& engine_;
};

}  // namespace

struct HttpInterceptor::Impl {
  Impl(const InterceptorServices& s, std::string host) : services(s), relay(std::move(host), state) {
    log_to(log, services);
  }

  ChunkOutcome run(bool from_client, std::span<const std::uint8_t> bytes) {
    vc::LogScope scope(services.log ? &log : vc::thread_log_sink());
    MemoryEnd& sender = from_client ? client : origin;
    sender.offer(bytes);
    Bytes to_client, to_server;
    // Most of a chunk goes on at once: room for it, and for a rewrite's growth.
    (from_client ? to_server : to_client).reserve(sender.pending() + 4096);
    client.collect_into(&to_client);
    origin.collect_into(&to_server);
    for (int pass = 0; pass < kMaxPasses && !relay.failed() && !relay.answered(); ++pass) {
      std::size_t pending = client.pending() + origin.pending(), sent = to_client.size() + to_server.size();
      relay.pump(client, origin);
      if (client.pending() + origin.pending() == pending && to_client.size() + to_server.size() == sent) break;
    }
    sender.keep_unread();
    ChunkOutcome out;
    out.forward = std::move(from_client ? to_server : to_client);
    out.reply = std::move(from_client ? to_client : to_server);
    if (relay.failed()) {
      out.end = ChunkOutcome::End::close_both;
    } else if (relay.answered()) {
      out.end = ChunkOutcome::End::close_client;
    }
    return out;
  }

  InterceptorServices services;
  vc::LogSink log;
  // Its own: a relay of plain HTTP uses no root and parks nothing for the host.
  vc::mitm::InterceptServices interception;
  vc::mitm::InterceptState state{interception};
  std::optional<EngineScript> script;
  vc::mitm::HttpRelay relay;
  MemoryEnd client, origin;
};

HttpInterceptor::HttpInterceptor(const InterceptorServices& services, std::string host)
    : impl_(std::make_unique<Impl>(services, std::move(host))) {
  apply_services(impl_->services, impl_->state);
  if (services.script != nullptr) {
    impl_->script.emplace(*services.script);
    impl_->relay.set_message_script(&*impl_->script);
  }
  impl_->relay.set_http_log(impl_->state.http_log.load(), impl_->state.http_log_ud.load());
}

HttpInterceptor::~HttpInterceptor() = default;

ChunkOutcome HttpInterceptor::from_client(std::span<const std::uint8_t> bytes) { return impl_->run(true, bytes); }

ChunkOutcome HttpInterceptor::from_server(std::span<const std::uint8_t> bytes) { return impl_->run(false, bytes); }

std::size_t HttpInterceptor::held_bytes() const {
  return impl_->client.pending() + impl_->origin.pending() + static_cast<std::size_t>(impl_->state.held());
}

}  // namespace vindle::interception
