#pragma once

#include <QPointer>

#include <cstdint>
#include <utility>

namespace vindle::app {

// A service reply that reaches `body` only while `model` lives and its
// `generation` counter (a member of the model, raised by a sign-out) still
// has the value it had at the request: an answer that comes after the screen
// closed, or for an earlier session, is dropped.
//   service_.devices(currentReply(this, generation_, [this](Outcome result) { ... }));
template <typename Model, typename Body>
auto currentReply(Model* model, const std::uint64_t& generation, Body body) {
  return [alive = QPointer<Model>(model), &generation, asked = generation, body = std::move(body)](auto&&... reply) {
    if (!alive || generation != asked) return;
    body(std::forward<decltype(reply)>(reply)...);
  };
}

}  // namespace vindle::app
