#include "intercepting_egress.h"

#include <utility>

#include "interception/http_interceptor.h"

namespace vc::alt {

namespace {

using vindle::interception::ChunkOutcome;

class InterceptingCodec final : public EgressCodec {
 public:
  InterceptingCodec(std::unique_ptr<EgressCodec> inner, const vindle::interception::InterceptorServices& services,
                    std::weak_ptr<EgressChannel> channel)
      : inner_(std::move(inner)), http_(services), channel_(std::move(channel)) {}

  bool outbound(std::span<const std::uint8_t> in, Bytes& out) override {
    if (closed_) return true;  // the channel is closing: nothing more goes up
    ChunkOutcome o = http_.from_client(in);
    answer(o);
    if (!o.forward.empty() && !inner_->outbound(o.forward, out)) return false;
    end(o);
    return true;
  }

  bool inbound(std::span<const std::uint8_t> in, std::vector<Bytes>& chunks) override {
    std::vector<Bytes> plain;
    if (!inner_->inbound(in, plain)) return false;
    for (const auto& p : plain) {
      if (closed_) break;
      ChunkOutcome o = http_.from_server(p);
      if (!o.forward.empty()) chunks.push_back(std::move(o.forward));
      end(o);
    }
    return true;
  }

 private:
  void answer(ChunkOutcome& o) {
    if (o.reply.empty()) return;
    if (auto channel = channel_.lock()) channel->write_to_peer(std::move(o.reply));
  }
  void end(const ChunkOutcome& o) {
    if (o.end == ChunkOutcome::End::none || closed_) return;
    closed_ = true;
    if (auto channel = channel_.lock()) channel->close();
  }

  std::unique_ptr<EgressCodec> inner_;
  vindle::interception::HttpInterceptor http_;
  std::weak_ptr<EgressChannel> channel_;
  bool closed_ = false;
};

}  // namespace

EgressKind intercepting_egress(EgressKind inner, const vindle::interception::InterceptorServices& services,
                               std::weak_ptr<EgressChannel> channel) {
  EgressKind kind;
  kind.class_name = std::move(inner.class_name);
  kind.protocol = std::move(inner.protocol);
  kind.codec = std::make_unique<InterceptingCodec>(std::move(inner.codec), services, std::move(channel));
  return kind;
}

}  // namespace vc::alt
