// One QUIC connection of the native transport (vindlecore/transport/quic:
// ngtcp2 and GnuTLS, no I/O of its own) driven on an Asio strand: a UDP
// socket connected to the server, one timer at the connection's expiry, and
// its bidirectional streams as ByteStreams.
//
// Back-pressure: a stream's write completes once its bytes not yet
// acknowledged by the server are below kWriteHighMark; received bytes wait
// in the stream, and the server's flow-control credit comes back only as the
// reader takes them. The connection closes (CONNECTION_CLOSE) once its last
// stream is closed or destroyed.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "alt_types.h"
#include "byte_stream.h"
#include "upstream.h"

namespace vc::alt {

class QuicLink {
 public:
  static constexpr std::size_t kWriteHighMark = 1 << 20;

  struct Options {
    std::string host;
    std::uint16_t port = 0;
    // TLS: the name sent and checked (none: the certificate must carry the
    // server's address), the ALPN list, a PEM bundle to trust instead of
    // the system's, and no certificate check at all.
    std::optional<std::string> server_name;
    std::vector<std::string> alpn;
    std::string ca_file;
    bool allow_insecure = false;
    // Errors carry this domain.
    std::string domain = "QUIC";
    // Close the connection once its last stream is closed (one per flow);
    // a shared connection stays until close().
    bool close_when_idle = true;
  };
  using Ready = std::function<void(std::optional<Error>, std::shared_ptr<QuicLink>)>;

  // Resolves the server, connects and completes the handshake; done runs
  // once on executor (a strand the link then lives on) with the link or an
  // error. cancel is set to a function that aborts the attempt.
  static void connect(boost::asio::any_io_executor executor, Options options, Ready done,
                      std::function<void()>& cancel);

  virtual ~QuicLink() = default;
  // A new bidirectional stream (on the link's strand), or an error when the
  // server allows no more or the connection has failed.
  virtual std::optional<Error> open_stream(ByteStreamPtr& out) = 0;
  // A new unidirectional stream (ours to write; reads end at once).
  virtual std::optional<Error> open_uni_stream(ByteStreamPtr& out) = 0;
  // Closes the connection and fails its streams.
  virtual void close() = 0;
  // The strand the link and its streams live on.
  virtual boost::asio::any_io_executor executor() const = 0;
  // The connection failed or was closed (on the strand).
  virtual void on_closed(std::function<void(const Error&)> handler) = 0;
};

// The upstream of backends that give each flow a QUIC connection of its own:
// connect() makes the connection (options as given, the host and port of
// the call) and hands over its one bidirectional stream; closing the stream
// closes the connection.
class QuicStreamUpstream final : public Upstream {
 public:
  explicit QuicStreamUpstream(QuicLink::Options base) : base_(std::move(base)) {}
  void connect(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port, ConnectDone done,
               std::function<void()>& cancel) override;

 private:
  QuicLink::Options base_;
};

// A stream used from another strand than its own: each operation is posted
// to the stream's strand and each completion back to the caller's.
ByteStreamPtr across_strands(ByteStreamPtr inner, boost::asio::any_io_executor caller);

}  // namespace vc::alt
