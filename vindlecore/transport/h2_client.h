// The HTTP/2 client connection shared by the HTTP-family transports (gRPC,
// xHTTP): one nghttp2 client session driven on the loop thread through the
// inner layer it owns, with receive credit returned by hand.
//
// Received DATA is credited to the connection at once and to its stream only
// when the owner reads the payload (`consume`), so each stream holds at most
// its advertised window and a slow reader throttles its own sender. Request
// bodies come from an `OutQueue` through a data provider that defers while
// the queue is empty; the owner resumes it after appending.
#pragma once

#include <nghttp2/nghttp2.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "transport/socket_watch.h"

namespace vc::h2 {

// Bytes the owner wrote that nghttp2 has not taken yet: one request body.
struct OutQueue {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  // The owner sends no more: once the queue is drained the body ends
  // (END_STREAM) instead of waiting for more.
  bool end = false;

  size_t queued() const { return bytes.size() - pos; }
  // Drops what nghttp2 has taken, so that the vector holds only what waits.
  void compact();
};

// nghttp2's read callback for a body that comes from the OutQueue in
// source->ptr: what is queued, up to `length`; deferred while the queue is
// empty, ended (END_STREAM) once it is drained and `end` is set.
ssize_t body_from_queue(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                        nghttp2_data_source* source, void*);

// Received payload the owner has not read yet.
struct InQueue {
  std::vector<uint8_t> bytes;
  size_t pos = 0;

  size_t held() const { return bytes.size() - pos; }
  // Appends at the end (dropping the part already read when it is half of
  // the buffer or more); false when memory runs out.
  bool append(const uint8_t* data, size_t n) noexcept;
  size_t take(uint8_t* out, size_t cap);
};

// A header for nghttp2_submit_request; the texts must outlive the call.
nghttp2_nv header(const char* name, const std::string& value);

class Client {
 public:
  // What the owning transport hears from the session.
  class Handler {
   public:
    // DATA for a stream (already credited to the connection). 0, or
    // NGHTTP2_ERR_CALLBACK_FAILURE to fail the session.
    virtual int on_data(int32_t stream_id, const uint8_t* data, size_t len) = 0;
    virtual void on_stream_close(int32_t stream_id, uint32_t code) = 0;
    virtual void on_goaway() {}
    // The :status of a stream's response head.
    virtual void on_response_status(int32_t, int) {}

   protected:
    ~Handler() = default;
  };

  // `tag` prefixes the log lines ("[gRPC]").
  Client(StreamPtr inner, Handler* handler, const char* tag);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Makes the session and queues the SETTINGS (push off, the given stream
  // window) and a connection window of `connection_window` in all. 0, or a
  // failure code (logged).
  int start(int32_t stream_window, int32_t connection_window);
  bool started() const { return h2_ != nullptr; }
  bool failed() const { return failed_; }
  bool has_inner() const { return inner_ != nullptr; }
  // The last send left frames that the inner layer could not take yet.
  bool send_blocked() const { return blocked_; }
  // Each send then tells the watch whether the socket must be watched for
  // writing. Null stops it.
  void set_watch(SocketWatch* watch) { watch_ = watch; }
  vc_stream_t* inner() const { return inner_.get(); }
  // Logs "<tag> error: <what>" at level 4 and marks the session failed.
  void fail(const char* what);

  // Sends what nghttp2 has queued; false once failed.
  bool send();
  // Feeds at most `pieces` reads of the inner layer to the session, then
  // sends. -1 on failure, 1 when bytes came in, else 0.
  int pump(int pieces);
  // A request with the body from `body`, or none when null; the stream id,
  // or a negative nghttp2 code.
  int32_t submit(const nghttp2_nv* nva, size_t count, OutQueue* body);
  void resume(int32_t stream_id);
  // Returns receive credit for bytes the owner has read.
  void consume(int32_t stream_id, size_t n);
  void reset(int32_t stream_id, uint32_t code);

 private:
  struct SessionDeleter {
    void operator()(nghttp2_session* s) const noexcept { nghttp2_session_del(s); }
  };
  static ssize_t on_send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user);
  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t flags, void* user);

  StreamPtr inner_;
  Handler* handler_;
  const char* tag_;
  std::unique_ptr<nghttp2_session, SessionDeleter> h2_;
  bool failed_ = false;
  bool blocked_ = false;
  SocketWatch* watch_ = nullptr;
};

}  // namespace vc::h2
