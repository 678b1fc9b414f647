// The engine's outbound connections: a connector resolves a host (off the loop
// thread, inside Asio's resolver) and opens a TCP connection on the caller's
// strand. Backends hold the connector by reference; tests may substitute one.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "byte_stream.h"

namespace vc::alt {

using ConnectDone = std::function<void(std::optional<Error>, ByteStreamPtr)>;

class Upstream {
 public:
  virtual ~Upstream() = default;
  // Connects to host:port; done runs once, on executor. cancel is set to a
  // function that aborts the attempt (done then sees an error).
  virtual void connect(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                       ConnectDone done, std::function<void()>& cancel) = 0;
};

class TcpUpstream final : public Upstream {
 public:
  void connect(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port, ConnectDone done,
               std::function<void()>& cancel) override;
};

}  // namespace vc::alt
