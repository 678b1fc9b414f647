#include "stack_dns.h"

#include <atomic>

#include "lwip_stack.h"

namespace vc::alt {

struct StackDnsServer::State {
  Answer answer;
  std::unique_ptr<StackUdp> udp;
  // Set once the bind has returned; a datagram that comes sooner is dropped
  // (the resolver asks again).
  std::atomic<StackUdp*> sender{nullptr};
};

std::optional<Error> StackDnsServer::start(LwipStack& stack, Answer answer) {
  stop();
  auto state = std::make_shared<State>();
  state->answer = std::move(answer);
  // The endpoint's handler holds the state weakly: the state owns the endpoint.
  std::weak_ptr<State> weak = state;
  auto on_datagram = [weak](Bytes data, StackEndpoint source, StackEndpoint destination) {
    auto held = weak.lock();
    if (!held || destination.port != kPort) return;
    StackUdp* sender = held->sender.load();
    if (sender == nullptr) return;
    if (auto reply = held->answer(data)) sender->send_to(*reply, destination, source);
  };
  if (auto error = stack.bind_udp_port(boost::asio::ip::address_v4::any(), kPort, std::move(on_datagram), state->udp))
    return error;
  state->sender = state->udp.get();
  state_ = std::move(state);
  return std::nullopt;
}

void StackDnsServer::stop() {
  if (!state_) return;
  state_->udp->close();
  state_.reset();
}

}  // namespace vc::alt
