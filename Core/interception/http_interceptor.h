// The HTTP side of one intercepted connection for the alternative engine's
// intercepting egress (the interception server runs the engine's sessions
// whole), with the interception server's services, without any I/O:
// decrypted bytes from the client and from the server go in, the bytes to
// send on come out. It is the engine's HTTP relay (vindlecore/mitm), which
// the tunnel's interception runs too, over two memory endpoints: messages
// are framed and refused, rewritten, scripted and captured as there.
//
// A request head in a refused form is answered "400 Bad Request" and the
// connection ends; a response in a refused form closes both sides. A
// script's `reject` drops the message and closes the client (a request) or
// both sides (a response).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "interception/rewrite.h"
#include "interception/script_engine.h"

namespace vindle::interception {

// One request and its response, as the relay captured them: the heads as
// they went on (credentials and cookies masked), the first body bytes.
struct Exchange {
  std::string method;
  std::string url;  // "https://" + host + target
  std::string request_headers;
  Bytes request_body;
  int status_code = 0;
  std::string response_headers;
  Bytes response_body;
};

struct InterceptorServices {
  const RewriteEngine* rewrite = nullptr;  // not owned; may be null
  ScriptingEngine* script = nullptr;       // not owned; may be null: runs on every message
  std::function<void(const Exchange&)> on_exchange;
  // Captured heads keep credential and cookie values (default: masked).
  bool reveal_credentials = false;
  // The server's file-log lines: level ("INFO", "WARN", "ERROR") and text.
  // The relay's own lines go there too (none given: to the calling thread's
  // sink).
  std::function<void(std::string_view, const std::string&)> log;
};

struct ChunkOutcome {
  enum class End { none, close_client, close_both };
  Bytes forward;  // toward the other side
  Bytes reply;    // back to the sender (the 400 answer, a local answer)
  End end = End::none;
};

class HttpInterceptor {
 public:
  // `host`: the name the client asked for (its SNI), for URLs of requests
  // without a Host header.
  explicit HttpInterceptor(const InterceptorServices& services, std::string host = {});
  ~HttpInterceptor();
  HttpInterceptor(const HttpInterceptor&) = delete;
  HttpInterceptor& operator=(const HttpInterceptor&) = delete;

  ChunkOutcome from_client(std::span<const std::uint8_t> bytes);
  ChunkOutcome from_server(std::span<const std::uint8_t> bytes);

  // Bytes held (a head or a message still incomplete), both directions.
  std::size_t held_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::interception
