// The plaintext HTTP/1.1 between an intercepted client and its origin.
//
// Two modes, chosen anew at each pump between messages. The fast relay
// copies pieces of at most 16 KiB each way through a streaming framer (each
// head held until it is whole and checked, bodies counted or scanned, so a
// request hidden in a body stays body and an ambiguous stream is refused)
// and captures exchanges on the side. The parsing mode
// runs each direction as a small state machine over whole message headers,
// used while header, body or script rules exist: it answers requests locally,
// rewrites headers and bodies, and parks messages for scripts. Messages held
// whole count against the limits of the relay's interception state (its
// engine's: a message cap and a capture budget); what does not fit is
// relayed unchanged.
//
// The relay knows nothing of TLS: it reads and writes two Endpoints, so
// tests and the fuzzer drive it with plain buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "common/relay_direction.h"
#include "http1_codec/stream_framer.h"
#include "mitm/intercept_state.h"
#include "mitm/rules.h"
#include "vindlecore/vindlecore.h"

namespace vc::mitm {

// One side's plaintext. read: bytes, 0 for nothing now, kEndClean when the
// peer ended its side cleanly, kEndFailed on an error. write: bytes taken
// (possibly fewer), 0 for no room now, kEndFailed on an error.
class Endpoint {
 public:
  static constexpr ssize_t kEndFailed = -1;
  static constexpr ssize_t kEndClean = -2;
  virtual ssize_t read(uint8_t* buffer, size_t capacity) = 0;
  virtual ssize_t write(const uint8_t* bytes, size_t length) = 0;

 protected:
  ~Endpoint() = default;
};

enum class DirState { kHead, kBody, kCollect, kCollectChunked, kParked, kSend, kRaw };

// Actions a script result asks for. kScriptReject comes from a message
// script only: a rejected request goes nowhere and the client is closed; a
// rejected response closes both sides. kScriptPending, from a message script
// only, holds the message until its owner hands the result to
// take_message_result (the script runs on a thread of its own).
enum ScriptAction { kScriptPass = 0, kScriptModify = 1, kScriptMock = 2, kScriptReject = 3, kScriptPending = 4 };

struct ScriptResult {
  int action = kScriptPass;
  int status = 0;
  std::string url;
  std::string method;
  std::string headers;  // a JSON object; empty when none was posted
  bool has_headers = false;
  std::string body;
  bool has_body = false;
};

// A script its owner runs at once on every message, instead of parking the
// messages that script rules match for the host (the diagnostic server's
// form). It sees each message held whole within the state's limits, after
// the header and body rules; messages that do not fit pass unscripted. The
// views are valid during run only: a script that answers later copies them.
class MessageScript {
 public:
  struct Message {
    bool response = false;
    std::string_view url;     // the request's, "https://" + host + target
    std::string_view method;  // the request's
    std::string_view head;    // the header as it goes on, its empty line included
    std::string_view body;    // whole, de-chunked
  };
  virtual ScriptResult run(const Message& message) = 0;

 protected:
  ~MessageScript() = default;
};

class HttpRelay {
 public:
  // Rules, limits, counters and the script sink come from `state`.
  HttpRelay(std::string host, InterceptState& state);
  ~HttpRelay();
  HttpRelay(const HttpRelay&) = delete;
  HttpRelay& operator=(const HttpRelay&) = delete;

  // Where captured exchanges go (none: nothing is captured).
  void set_http_log(vc_http_log_cb cb, void* ud) {
    log_cb_ = cb;
    log_ud_ = ud;
  }
  // Every message goes through `script` (not owned; null: none), whatever
  // the script rules say.
  void set_message_script(MessageScript* script) { message_script_ = script; }
  // Run when a script result resumed a message, so that it moves at once.
  void set_resume(void (*fn)(void*), void* arg) {
    resume_fn_ = fn;
    resume_arg_ = arg;
  }

  // Moves what can move now, both ways.
  void pump(Endpoint& client, Endpoint& origin);

  bool failed() const { return failed_; }
  // The session ends once the bytes queued for the client are read.
  bool closing() const { return closing_; }
  // A local answer went to the client: nothing more is relayed.
  bool answered() const { return answered_; }
  // The client ended its side cleanly.
  bool client_ended() const { return client_ended_; }
  const std::string& host() const { return host_; }

  // Script hooks (loop thread). The script pump asks a parked relay to look
  // for its result: true while it still waits.
  bool script_poll(uint64_t now_ms);
  // A script result posted to the loop: applied when a message of this relay
  // waits for `id` (false otherwise).
  bool take_posted_result(uint64_t id, ScriptResult& result);
  // The message script's result for the message it answered kScriptPending
  // for (a response when `response`): applied, and true, when that message
  // still waits.
  bool take_message_result(bool response, const ScriptResult& result);
  // Memory shedding: sends parked messages on unchanged; how many were released.
  size_t shed_parked();
  void resume_owner() {
    if (resume_fn_ != nullptr) resume_fn_(resume_arg_);
  }
  DirState state(bool response) const { return (response ? response_ : request_).state; }

  // Reports a captured exchange whose response header is complete (also done at destruction).
  void report_exchange();

  // One direction's message state (the request direction reads the client
  // and writes the origin; the response direction the other way round).
  struct Direction {
    bool is_response = false;
    DirState state = DirState::kHead;
    std::string data;    // the held message (header, and its body while collecting)
    size_t counted = 0;  // capacity counted in the held bytes
    size_t head_len = 0;
    int64_t body_left = 0;  // -2 chunked, -1 until the end, else bytes (still to relay in kBody)
    uint8_t relay[16384];
    size_t relay_len = 0, relay_off = 0;
    uint64_t script_id = 0;
    uint64_t deadline_ms = 0;
    size_t send_off = 0;
    bool to_client = false;    // kSend answers the client (a mock or a redirect)
    bool close_after = false;  // the session ends after kSend
    int64_t after = -3;        // after kSend: -3 the next message, -1/-2 raw, else body bytes
    std::string carry;         // bytes read past a collected message: the next one's
    vc::http1::ChunkScanner chunks;  // a chunked body passed on as it comes
    const char* refusal = nullptr;   // set when the message may not go on
    InterceptState* limits = nullptr;  // where held bytes are counted

    bool idle() const { return state == DirState::kHead && data.empty() && carry.empty(); }
    // Room for n more bytes; beyond 64 KiB only within the capture budget.
    bool grow(size_t n);
    // Counts a message that was replaced or edited in place.
    void recount();
    void release();
  };

 private:
  struct Capture;

  // One direction of the fast relay: the engine's relay pump (pieces of at
  // most 16 KiB, read again only once the last one left) with the framer
  // between its read and its write. What the pump holds is read and not yet
  // written: its first `framed` bytes the framer already took, their framed
  // form `out` not yet all written (a head the framer holds, a rewritten head,
  // or those bytes themselves when `out_is_input`).
  struct Piece {
    static constexpr size_t kSize = 16384;
    explicit Piece(bool response) : framer(response) {}
    RelayDirection relay{kSize};
    std::string_view out;
    size_t framed = 0;
    bool out_is_input = false;
    vc::http1::StreamFramer framer;
    bool at_boundary() const { return relay.held() == 0 && out.empty() && framer.at_boundary(); }
  };
  using Span = vc::http1::StreamFramer::Span;
  template <class Seen>
  void fast_direction(Piece& p, Endpoint& from, Endpoint& to, bool& ended, Seen seen);
  // The pump's sink: frames `n` read bytes and writes them on to `to`; the
  // bytes taken (written, or held whole by the framer), -1 once the
  // direction stops.
  template <class Seen>
  ssize_t frame_and_write(Piece& p, Endpoint& to, const uint8_t* bytes, size_t n, Seen& seen);
  void fast_relay(Endpoint& client, Endpoint& origin);
  bool fast_url_check(Endpoint& client, std::string_view head);
  void fast_refuse(bool response, Endpoint& client, const char* reason);
  void process(Direction& d, Endpoint& reader, Endpoint& writer, Endpoint& client);
  bool step_head(Direction& d, Endpoint& reader, Endpoint& client);
  void decide(Direction& d, bool scripted, bool body_rule);
  void finish_collected(Direction& d);
  bool step_collect(Direction& d, Endpoint& reader);
  bool step_collect_chunked(Direction& d, Endpoint& reader);
  bool step_send(Direction& d, Endpoint& writer, Endpoint& client);
  // Writes data[off, len) on to `to`, moving off: true once all went, false
  // while `to` takes no more or when the write failed (the relay fails).
  bool write_on(Endpoint& to, const uint8_t* data, size_t len, size_t& off);
  bool step_body(Direction& d, Endpoint& reader, Endpoint& writer);
  int64_t frame_held_chunks(Direction& d);
  void switch_request_to_raw();
  void pass_through(Direction& d);
  void send_unchanged(Direction& d, int64_t after);
  void answer_locally(Direction& d, Endpoint& client, const std::string& response);
  // A head the strict reader refused: a request is answered 400, a response
  // ends the exchange; either way the connection closes.
  void refuse_message(Direction& d, Endpoint& client, const char* reason);
  void park(Direction& d, const ScriptRule& rule);
  void apply_script_result(Direction& d, const ScriptResult& r, uint64_t id);
  void run_message_script(Direction& d);
  void apply_message_result(Direction& d, const ScriptResult& r);
  void capture_request(const Span& span);
  void capture_response(const Span& span);
  void capture_head(Direction& d, std::string_view head);
  void fail() { failed_ = true; }
  ssize_t take(Direction& d, Endpoint& reader, uint8_t* buffer, size_t capacity);
  // Reads one piece more onto the end of d.data (the caller made room in the
  // budget); take's result.
  ssize_t take_piece(Direction& d, Endpoint& reader);
  // One more piece of a message being collected: true when bytes came and
  // collecting goes on. Otherwise *go is what the step returns: over the
  // budget ("what" is logged) the rest goes on unscripted after over_budget
  // bytes, a clean end sends what came after at_end, a failed read fails the
  // relay, and nothing yet waits.
  bool collect_piece(Direction& d, Endpoint& reader, const char* what, int64_t over_budget, int64_t at_end, bool* go);
  bool scripts_active() const;

  std::string host_;
  InterceptState& state_;
  std::shared_ptr<const Rules> rules_;
  vc_http_log_cb log_cb_ = nullptr;
  void* log_ud_ = nullptr;
  MessageScript* message_script_ = nullptr;
  void (*resume_fn_)(void*) = nullptr;
  void* resume_arg_ = nullptr;
  bool failed_ = false;
  bool closing_ = false;
  bool answered_ = false;
  bool client_ended_ = false;
  bool parked_ = false;

  Piece up_{false}, down_{true};
  std::string rewritten_head_;  // a request head whose target a rule rewrote

  std::unique_ptr<Direction> request_owner_, response_owner_;
  Direction& request_;
  Direction& response_;
  std::unique_ptr<Capture> capture_;

  // The request being processed (parsing mode).
  std::string url_;
  std::string method_;
  // Whether each request read in parsing mode and not yet answered asked
  // with HEAD, oldest first.
  std::deque<bool> asked_head_;
};

}  // namespace vc::mitm
