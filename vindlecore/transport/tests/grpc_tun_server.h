// An in-test gRPC "Tun" server on nghttp2's server API (cleartext HTTP/2):
// each call's messages carry a VLESS request, which the server answers with
// the VLESS response header, or a Trojan request, which has no answer
// header; then it echoes the payload, message by message, and ends its
// answer once the call's request ended (or, answering after the end, holds
// the payload until then). In relay mode it carries each call's payload to a
// TCP port instead (a real server's plain inbound) and the answers back as
// messages; the request's end becomes that connection's FIN.
#pragma once

#include <nghttp2/nghttp2.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/net_helpers.h"
#include "transport/grpc_frame.h"
#include "transport/h2_client.h"
#include "transport/tests/h2_server_session.h"
#include "transport/tests/request_heads.h"

namespace vc::testing {

class GrpcTunServer {
 public:
  enum class Protocol { vless, trojan, relay };
  explicit GrpcTunServer(Protocol p = Protocol::vless, int relay_port = 0)
      : protocol_(p), relay_port_(relay_port), server_([this](int c) { serve(c); }, ScriptedServer::Options{.receive_timeout_ms = 0}) {}
  int port() const { return server_.port(); }
  // Echo mode: the payload comes back only once the client's request ended.
  void answer_after_end() { after_end_ = true; }
  int connections() const { return connections_.load(); }
  int calls() const { return calls_.load(); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  struct Call {
    vc::grpc::MessageReader reader;
    std::string in;
    bool answered = false;
    vc::h2::OutQueue out;  // the answer's body
    int upstream = -1;     // relay mode: the connection to the relay port
    std::string up_bytes;  // relay mode: payload not sent there yet
    bool client_ended = false;  // the request ended (END_STREAM)
    bool upstream_shut = false;
    std::string held;  // answering after the end: the payload until then
    ~Call() {
      if (upstream >= 0) ::close(upstream);
    }
  };
  struct Conn {
    GrpcTunServer* server;
    int fd;
    std::map<int32_t, Call> calls;
  };

  static int on_header(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* c = static_cast<Conn*>(user);
    if (std::string(reinterpret_cast<const char*>(name), namelen) == ":path") {
      std::lock_guard lock(c->server->mu_);
      c->server->paths_.emplace_back(reinterpret_cast<const char*>(value), valuelen);
    }
    c->calls[f->hd.stream_id];
    return 0;
  }
  static int on_frame(nghttp2_session* h2, const nghttp2_frame* f, void* user) {
    auto* c = static_cast<Conn*>(user);
    if ((f->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && c->calls.count(f->hd.stream_id) != 0) {
      Call& call = c->calls[f->hd.stream_id];
      call.client_ended = true;
      call.out.end = c->server->protocol_ != Protocol::relay;  // a relayed answer ends with its connection
      for (size_t at = 0; at < call.held.size(); at += 16000) {
        size_t n = std::min<size_t>(16000, call.held.size() - at);
        vc::grpc::append_message(call.out.bytes, reinterpret_cast<const uint8_t*>(call.held.data()) + at, n);
      }
      call.held.clear();
      nghttp2_session_resume_data(h2, f->hd.stream_id);
    }
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    ++c->server->calls_;
    Call& call = c->calls[f->hd.stream_id];
    static const char kStatus[] = "200", kType[] = "application/grpc";
    nghttp2_nv nva[] = {{(uint8_t*)":status", (uint8_t*)kStatus, 7, 3, NGHTTP2_NV_FLAG_NONE},
                        {(uint8_t*)"content-type", (uint8_t*)kType, 12, sizeof kType - 1, NGHTTP2_NV_FLAG_NONE}};
    nghttp2_data_provider body{};
    body.source.ptr = &call.out;
    body.read_callback = vc::h2::body_from_queue;
    nghttp2_submit_response(h2, f->hd.stream_id, nva, 2, &body);
    return 0;
  }
  static int on_data(nghttp2_session* h2, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    auto* c = static_cast<Conn*>(user);
    Call& call = c->calls[id];
    std::vector<uint8_t> bytes(data, data + len);
    auto r = call.reader.feed(bytes.data(), bytes.size());
    if (r.error != nullptr) {
      nghttp2_submit_rst_stream(h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
      return 0;
    }
    call.in.append(reinterpret_cast<char*>(bytes.data()), r.payload);
    if (c->server->protocol_ == Protocol::relay) {
      if (call.upstream < 0) {
        call.upstream = connect_loopback(c->server->relay_port_);
        if (call.upstream < 0) {
          nghttp2_submit_rst_stream(h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
          return 0;
        }
        fcntl(call.upstream, F_SETFL, fcntl(call.upstream, F_GETFL) | O_NONBLOCK);
      }
      call.up_bytes += call.in;
      call.in.clear();
      return 0;
    }
    if (!call.answered) {
      bool vless = c->server->protocol_ == Protocol::vless;
      size_t head = vless ? vless_header(call.in) : trojan_header(call.in);
      if (head == 0) return 0;
      call.answered = true;
      call.in.erase(0, head);
      static const uint8_t kResponse[2] = {0, 0};
      if (vless) vc::grpc::append_message(call.out.bytes, kResponse, 2);
    }
    if (c->server->after_end_) {
      call.held += call.in;
      call.in.clear();
      return 0;
    }
    for (size_t at = 0; at < call.in.size(); at += 16000) {
      size_t n = std::min<size_t>(16000, call.in.size() - at);
      vc::grpc::append_message(call.out.bytes, reinterpret_cast<const uint8_t*>(call.in.data()) + at, n);
    }
    call.in.clear();
    nghttp2_session_resume_data(h2, id);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    static_cast<Conn*>(user)->calls.erase(id);
    return 0;
  }

  void serve(int fd) {
    ++connections_;
    Conn conn{this, fd, {}};
    nghttp2_session* h2 = h2_server_session({h2_send_to_fd<Conn>, on_header, on_frame, on_data, on_close}, &conn);
    if (h2 == nullptr) return;
    uint8_t buf[16384];
    while (nghttp2_session_send(h2) == 0 && (nghttp2_session_want_read(h2) || nghttp2_session_want_write(h2))) {
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      std::vector<int32_t> ids{0};
      for (auto& [id, call] : conn.calls) {
        if (call.upstream < 0) continue;
        fds.push_back({call.upstream, static_cast<short>(POLLIN | (call.up_bytes.empty() ? 0 : POLLOUT)), 0});
        ids.push_back(id);
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0) break;
      bool ended = false;
      for (size_t i = 1; i < fds.size(); ++i) {
        auto it = conn.calls.find(ids[i]);
        if (it == conn.calls.end()) continue;
        Call& call = it->second;
        if (fds[i].revents & POLLOUT) {
          ssize_t n = ::send(call.upstream, call.up_bytes.data(), call.up_bytes.size(), MSG_NOSIGNAL);
          if (n > 0) call.up_bytes.erase(0, static_cast<size_t>(n));
        }
        if (call.client_ended && call.up_bytes.empty() && !call.upstream_shut) {
          call.upstream_shut = true;
          ::shutdown(call.upstream, SHUT_WR);
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = ::recv(call.upstream, buf, sizeof buf, 0);
          if (n > 0) {
            vc::grpc::append_message(call.out.bytes, buf, static_cast<size_t>(n));
            nghttp2_session_resume_data(h2, ids[i]);
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            nghttp2_submit_rst_stream(h2, NGHTTP2_FLAG_NONE, ids[i], NGHTTP2_NO_ERROR);
            ::close(call.upstream);
            call.upstream = -1;
          }
        }
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) ended = true;
        else if (nghttp2_session_mem_recv(h2, buf, static_cast<size_t>(n)) < 0) ended = true;
      }
      if (ended) break;
    }
    nghttp2_session_del(h2);
  }

  Protocol protocol_;
  int relay_port_;
  std::atomic<bool> after_end_{false};
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::atomic<int> connections_{0};
  std::atomic<int> calls_{0};
  ScriptedServer server_;  // last: its threads stop before the rest goes
};

}  // namespace vc::testing
