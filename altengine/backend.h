// The frame every listening backend of the alternative stream engine follows:
// start (bind the stack's listener), accept (target, tag, connection cap),
// the upstream connection, the proxy's exchange, the two-way relay, counting,
// the end-of-connection record and stop. A member supplies its frame values,
// its log texts and a Session (exchange plus optional byte transforms); the
// dial road hands the same exchange's result to a caller as a ByteStream.
//
// start, stop, dial and accept handling run on the loop thread or a
// connection's strand; `lock_` guards the list of open upstreams.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "alt_types.h"
#include "byte_stream.h"
#include "stack.h"
#include "upstream.h"

namespace vc::alt {

// What a backend is built with.
struct BackendContext {
  boost::asio::io_context& io;
  Stack& stack;
  Upstream& upstream;
  Sinks sinks;
};

// Contracts of the family.
class ProtocolBackend {
 public:
  virtual ~ProtocolBackend() = default;
  virtual std::optional<Error> start() = 0;
  virtual void stop() = 0;
};

using DialDone = std::function<void(std::optional<Error>, ByteStreamPtr)>;

class ProxyDialer {
 public:
  virtual ~ProxyDialer() = default;
  // done runs exactly once, with a stream that carries the target's bytes
  // (every exchange done) or an error.
  virtual void dial(const std::string& host, std::uint16_t port, DialDone done) = 0;
  // The same with done and the stream's completions on the given executor
  // (the strand of the connection that asked).
  virtual void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                       DialDone done) = 0;
};

// Ends a dial that is refused before it opens anything: done runs with the
// error on the executor, never inside the call.
void post_dial_error(const boost::asio::any_io_executor& executor, Error error, DialDone done);

// A failed exchange: the error a dial reports, and the line the accept road
// logs ("%s" stands for the connection tag).
struct HandshakeFailure {
  Error error;
  std::string line;
};
using HandshakeDone = std::function<void(std::optional<HandshakeFailure>, Bytes surplus)>;

enum class CodecResult { ok, failed };

// One connection's protocol part beyond plain TCP.
class Session {
 public:
  virtual ~Session() = default;
  // The exchange on the connected upstream; surplus is what the server sent
  // after its last reply, for the client. Plain TCP has none.
  virtual void handshake(ByteStream&, HandshakeDone done) { done(std::nullopt, {}); }
  // Client bytes to wire bytes, and back. Identity unless overridden.
  virtual CodecResult encode(std::span<const std::uint8_t> in, Bytes& out);
  virtual CodecResult decode(std::span<const std::uint8_t> in, Bytes& out);
  // True when encode and decode change the bytes.
  virtual bool transforms_bytes() const { return false; }
  // True for plain TCP itself (this class, not one derived from it), whose
  // encode and decode are the identity: callers may skip them.
  bool plain() const { return typeid(*this) == typeid(Session); }
};

// The facts of one accepted connection.
struct ConnectionInfo {
  std::string ip;    // dotted quad the client addressed
  std::string host;  // fake-IP domain or ip
  std::uint16_t port = 0;
  std::string tag;  // "ip:port → host:port"
};

// The lines a member writes at each step of a connection, as data: the
// default log_stop, log_accepted, log_upstream_failed and log_upstream_ready
// write them; a member whose lines differ in form overrides those.
struct ConnectionLines {
  std::string stopped;  // the whole line at stop; empty: none
  std::string via;      // "[tag] Proxying via <via>" on accept; empty: none
  // Starts every line to the file log ("Trojan: "); empty: no file line on
  // accept ("<file>new connection <tag>").
  std::string file;
  // After "[tag] ", before the error text: the error line when the server
  // connection fails.
  std::string failed = "NWConnection to proxy failed: ";
  std::string failed_file;  // "<file>[tag] <failed_file><error>"; empty: none
  std::string ready;        // "[tag] <ready>" at debug level; empty: none
  std::string ready_file;   // "<file>[tag] <ready_file>"; empty: none
};

struct FrameValues {
  std::string class_name;  // error domain and log category
  int backlog = 32;
  std::optional<std::size_t> cap;
  ConnectionLines lines;
};

// Where the accept road's upstream goes.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

class ListeningBackend : public ProtocolBackend, public std::enable_shared_from_this<ListeningBackend> {
 public:
  ListeningBackend(BackendContext context, FrameValues values);
  ~ListeningBackend() override;

  std::optional<Error> start() override;
  void stop() override;

  // Upstreams registered now (accept and dial roads).
  std::size_t active_count() const;

 protected:
  class Connection;
  friend class Connection;

  // Member texts and values.
  virtual void log_start() = 0;
  virtual void log_listening() {}
  virtual void log_stop();
  virtual void log_limit(const ConnectionInfo& info, std::size_t count);
  virtual void log_accepted(const ConnectionInfo& info);
  virtual void log_upstream_failed(const ConnectionInfo& info, const Error& error);
  virtual void log_upstream_ready(const ConnectionInfo& info);
  virtual void log_send_error(const ConnectionInfo& info, const Error& error);
  virtual void log_relay_end(const ConnectionInfo& info, const std::optional<Error>& error);
  virtual void log_encrypt_failed(const ConnectionInfo&) {}
  virtual void log_decrypt_failed(const ConnectionInfo&, std::size_t) {}
  virtual void log_decrypted(const ConnectionInfo&, std::size_t) {}
  virtual Endpoint upstream_endpoint(const ConnectionInfo& info) const = 0;
  virtual std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) = 0;
  // The dial road's session; the accept road's unless a member differs.
  virtual std::unique_ptr<Session> make_dial_session(const std::string& host, std::uint16_t port) {
    return make_session(host, port);
  }
  // The record's fields that differ between members.
  virtual void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const = 0;

  // The dial road for members that are dialers: connects to `server`, runs
  // the session's exchange, hands the stream over (transforming when the
  // session does) and unregisters it from the open upstreams.
  void dial_through(boost::asio::any_io_executor executor, const Endpoint& server, const std::string& host,
                    std::uint16_t port, DialDone done);
  // What opens connections to the server: the context's upstream unless a
  // member wraps it (TLS to the proxy).
  virtual Upstream& connector() { return context_.upstream; }
  // Opens the accept road's upstream; connect_server to upstream_endpoint
  // unless a member differs.
  virtual void open_upstream(const ConnectionInfo& info, boost::asio::any_io_executor executor, ConnectDone done,
                             std::function<void()>& cancel);
  // The connection to a server, both roads: through the connector unless a
  // member adds its transport layers (TLS, WebSocket, a disguise) on top.
  virtual void connect_server(boost::asio::any_io_executor executor, const Endpoint& server, ConnectDone done,
                              std::function<void()>& cancel);

  void log(LogLevel level, const std::string& text) const;
  void file_log(std::string_view level, const std::string& text) const;
  // The usual start lines: "Starting NAME backend → HOST:PORT" to the log
  // and, given a file tag, "TAG: starting backend → HOST:PORT" followed by
  // the details to the file log.
  void log_starting(const std::string& name, const std::string& host, std::uint16_t port,
                    const std::string& file_tag = {}, const std::string& file_details = {}) const;
  const Sinks& sinks() const { return context_.sinks; }
  const std::string& class_name() const { return values_.class_name; }
  boost::asio::io_context& io() { return context_.io; }

  struct Active {
    std::function<void()> cancel;
  };
  using ActivePtr = std::shared_ptr<Active>;
  void add_active(const ActivePtr& entry);
  // Removes the entry; true when it was there (the first end of a connection).
  bool drop_active(const ActivePtr& entry);

 private:
  void accept(StackConnectionPtr client);

  BackendContext context_;
  FrameValues values_;
  std::unique_ptr<StackListener> listener_;
  mutable std::mutex lock_;
  std::vector<ActivePtr> active_;
};

// A listening backend that also dials: dial() runs dial_on() on a new strand.
class EgressChannel;
class EgressHandler;
struct EgressKind;

class DialingBackend : public ListeningBackend, public ProxyDialer {
 public:
  using ListeningBackend::ListeningBackend;
  void dial(const std::string& host, std::uint16_t port, DialDone done) final;

  // The upstream road: dials host:port for an interception channel and hands
  // attach an egress handler on the dialled connection (on its executor); the
  // channel delivers its events to it. A failed dial closes the channel and
  // lowers the open count. The connection is the caller's once handed over.
  void relay_upstream(std::shared_ptr<EgressChannel> channel, const std::string& host, std::uint16_t port,
                      std::function<void(std::shared_ptr<EgressHandler>)> attach);

 protected:
  // Why the settings refuse every dial, checked on each one before anything
  // opens; none unless a backend says so.
  virtual std::optional<Error> dial_refusal() const { return std::nullopt; }
  // The handler kind of the upstream road; its bytes pass unchanged, since
  // the dialled stream already speaks the protocol.
  virtual EgressKind upstream_egress() const;
  virtual void log_upstream_road(const std::optional<Error>& error);
};

// A backend whose flows all go to one proxy server: a dial goes there, the
// accept road's upstream is that server, and its records name the server
// with the policy "proxy". A dial the settings refuse (dial_refusal) ends
// with that error.
class ServerBackend : public DialingBackend {
 public:
  // A stream to host:port through the backend, every exchange done.
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;

 protected:
  ServerBackend(BackendContext context, FrameValues frame, Endpoint server);
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;

 private:
  Endpoint server_;
};

// A member whose request rides in front of the client's first bytes on the
// accept road and goes out alone as soon as the server is reached on the
// dial road: session() makes both roads' sessions.
template <class Base>
class RequestFirstBackend : public Base {
 protected:
  using Base::Base;
  virtual std::unique_ptr<Session> session(const std::string& host, std::uint16_t port, bool request_at_once) = 0;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override {
    return session(host, port, false);
  }
  std::unique_ptr<Session> make_dial_session(const std::string& host, std::uint16_t port) override {
    return session(host, port, true);
  }
};

// Removes every entry that is this very object, keeping the others in order.
template <typename T>
void drop_identical(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& entry) {
  std::erase_if(list, [&](const std::shared_ptr<T>& e) { return e.get() == entry.get(); });
}

// Replaces the first "%s" of a line with the tag.
std::string with_tag(const std::string& line, const std::string& tag);

}  // namespace vc::alt
