// The HTTP side of one intercepted connection, without any I/O: decrypted
// bytes from the client and from the server go in, the bytes to send on come
// out. Messages are followed across chunks (a head is gathered up to 64 KiB,
// bodies are followed by their framing), so every head is checked, rewritten
// and judged once, and body bytes that belong to no head pass unchanged.
//
// A request head in a refused form is answered "400 Bad Request" and nothing
// of it goes upstream; a response in a refused form closes both sides. A
// script's `reject` drops the message and closes the client.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http1_codec/chunk.h"
#include "interception/http_message.h"
#include "interception/rewrite.h"
#include "interception/script_engine.h"

namespace vindle::interception {

// A logged body keeps at most this many bytes.
inline constexpr std::size_t kMaxLoggedBody = 100000;
// A body with a known length up to this size is held until whole when body
// rules or a script may change it (so its Content-Length can be set right).
inline constexpr std::size_t kMaxHeldBody = 1 << 20;

// One request and its response, as the request log stores them; header texts
// have credentials and cookies masked.
struct Exchange {
  std::string method;
  std::string url;
  std::string request_headers;
  Bytes request_body;  // at most kMaxLoggedBody bytes
  int status_code = 0;
  std::string response_headers;
  Bytes response_body;
};

struct InterceptorServices {
  const RewriteEngine* rewrite = nullptr;  // not owned; may be null
  ScriptingEngine* script = nullptr;       // not owned; may be null
  std::function<void(const Exchange&)> on_exchange;
  // File-log lines: level ("INFO", "WARN", "ERROR") and text.
  std::function<void(std::string_view, const std::string&)> log;
};

struct ChunkOutcome {
  enum class End { none, close_client, close_both };
  Bytes forward;  // toward the other side
  Bytes reply;    // back to the sender (the 400 answer)
  End end = End::none;
};

class HttpInterceptor {
 public:
  explicit HttpInterceptor(InterceptorServices services);

  ChunkOutcome from_client(std::span<const std::uint8_t> bytes);
  ChunkOutcome from_server(std::span<const std::uint8_t> bytes);

  // Bytes held (a head or a body still incomplete), both directions.
  std::size_t held_bytes() const { return up_.held.size() + down_.held.size(); }

 private:
  enum class Mode { head, hold, length, chunked, until_close, tunnel, dead };

  struct Direction {
    Mode mode = Mode::head;
    Bytes held;
    Bytes head_bytes;  // the head as received, while its body is held
    std::uint64_t remaining = 0;
    vc::http1::ChunkScanner chunks;
    std::optional<HttpRequest> request;    // head being held
    std::optional<HttpResponse> response;  // head being held
    Framing framing;
  };

  struct Pending {
    std::string method;
    std::string url;
    std::string headers;
    Bytes body;
  };

  void run(bool client, std::span<const std::uint8_t> in, ChunkOutcome& out);
  bool on_head(bool client, ChunkOutcome& out, std::span<const std::uint8_t>& rest);
  void emit_request(HttpRequest request, Bytes original, bool complete, ChunkOutcome& out);
  void emit_response(HttpResponse response, Bytes original, bool complete, ChunkOutcome& out);
  void follow_body(Direction& d, const Framing& framing);
  void note(std::string_view level, const std::string& text);

  InterceptorServices services_;
  Direction up_;    // client to server
  Direction down_;  // server to client
  std::deque<Pending> pending_;  // requests waiting for their responses
  Bytes after_head_;             // bytes after the last head read, fed back to run()
  Bytes preview_;                // the first body bytes of a streamed message, for the log
};

}  // namespace vindle::interception
