// Test helper: a listener of the binding that echoes every connection it
// accepts. Each chunk goes back through send; its receive window reopens
// once the copy is in the stack's send queue; end of stream closes once the
// echo is acknowledged.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "LwIP/tcp.h"

namespace vc::lwip::testing {

inline void echo(const std::shared_ptr<TCPConnection>& connection, Queue queue) {
  std::weak_ptr<TCPConnection> weak = connection;
  connection->setRecvHandler([weak](Bytes bytes, std::function<void()> done) {
    auto c = weak.lock();
    if (!c) return;
    if (bytes.empty()) {
      c->requestCancel();
      return;
    }
    c->send(bytes, std::move(done));
  });
  connection->setQueue(std::move(queue));
}

struct EchoServer {
  // A catch-all listener on 0.0.0.0:port bound to interface. With hold,
  // accepted connections are kept without a queue (they count against the
  // backlog).
  EchoServer(boost::asio::io_context& io, const NetworkInterface& interface, std::uint16_t port, std::uint8_t backlog,
             bool hold = false)
      : io_(io) {
    listener = TCPListener::create(IP4Address(), port, true);
    listener->bindInterface(interface);
    listener->setAcceptHandler([this, hold](std::shared_ptr<TCPConnection> c) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        locals.emplace_back(c->localAddress().value_or(IP4Address()), c->localPort().value_or(0));
        remotes.emplace_back(c->remoteAddress().value_or(IP4Address()), c->remotePort().value_or(0));
        if (hold) held.push_back(c);
      }
      ++accepted;
      if (!hold) echo(c, boost::asio::make_strand(io_));
    });
    listener->listen(backlog);
    listener->setQueue(queue_);
  }
  ~EchoServer() {
    listener->requestCancel();
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& c : held) c->requestCancel();
    }
    // An accept handed to the listener's queue before the cancel still runs
    // there and reads this server: let the queue pass it first.
    auto drained = std::make_shared<std::promise<void>>();
    boost::asio::post(queue_, [drained] { drained->set_value(); });
    drained->get_future().wait_for(std::chrono::seconds(10));
  }

  boost::asio::io_context& io_;
  Queue queue_ = boost::asio::make_strand(io_);
  std::shared_ptr<TCPListener> listener;
  std::mutex mutex;
  std::vector<std::pair<IP4Address, std::uint16_t>> locals;
  std::vector<std::pair<IP4Address, std::uint16_t>> remotes;
  std::vector<std::shared_ptr<TCPConnection>> held;
  std::atomic<int> accepted{0};
};

}  // namespace vc::lwip::testing
