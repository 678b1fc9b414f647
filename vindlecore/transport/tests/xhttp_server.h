// An in-test xHTTP server (stream-up) on nghttp2's server API, cleartext
// HTTP/2: a GET and a POST whose paths end in the same session id (before
// the query) make one tunnel. The POST body carries a VLESS request, which
// the server answers with the VLESS response header on the GET's body, then
// echoes the payload there (or, answering after the end, holds it until the
// POST's body ended); the GET's body ends once the POST's did. The two
// requests may come on different
// connections (as they do behind a reverse proxy): pairs are kept across
// connections and a connection's event descriptor wakes it when its GET has
// bytes to send. In relay mode the POST body goes to a TCP port instead (a
// real server's plain inbound) and what comes back fills the GET's body.
#pragma once

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testing/net_helpers.h"
#include "transport/tests/h2_server_session.h"
#include "transport/tests/request_heads.h"

namespace vc::testing {

class XhttpServer {
 public:
  explicit XhttpServer(int relay_port = 0)
      : relay_port_(relay_port),
        server_([this](int c) { serve(c); }, ScriptedServer::Options{.receive_timeout_ms = 0}) {}
  ~XhttpServer() {
    {
      std::lock_guard lock(mu_);
      for (auto& [id, p] : pairs_)
        if (p->upstream >= 0) ::shutdown(p->upstream, SHUT_RDWR);
      for (auto& p : gone_)
        if (p->upstream >= 0) ::shutdown(p->upstream, SHUT_RDWR);
    }
    for (auto& t : relays_) t.join();
  }
  int port() const { return server_.port(); }
  // The payload comes back only once the POST's body ended.
  void answer_after_end() { after_end_ = true; }
  int connections() const { return connections_.load(); }
  // Every request's method and path, as "GET /path".
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Requests' user-agent and content-type values, by method.
  std::vector<std::string> headers() {
    std::lock_guard lock(mu_);
    return headers_;
  }
  // Tunnels whose GET and POST both arrived.
  int paired() const { return paired_.load(); }

 private:
  struct Pair {
    std::string in;    // POST body not handled yet
    std::string held;  // answering after the end: the payload until then
    std::string down;  // GET body; sent up to down_pos
    size_t down_pos = 0;
    size_t waiting() const { return down.size() - down_pos; }
    bool answered = false;
    bool has_get = false, has_post = false;
    bool post_closed = false;
    int wake = -1;  // event descriptor of the GET's connection
    int upstream = -1;  // relay mode
    ~Pair() {
      if (upstream >= 0) ::close(upstream);
    }
  };
  struct Request {
    std::string method, path, id;
  };
  struct Conn {
    XhttpServer* server;
    int fd;
    int wake;
    std::map<int32_t, Request> requests;
    std::set<int32_t> gets;
  };

  static std::string session_of(const std::string& path) {
    std::string p = path.substr(0, path.find('?'));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* c = static_cast<Conn*>(user);
    std::string n(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
    Request& r = c->requests[f->hd.stream_id];
    if (n == ":method") r.method = v;
    if (n == ":path") r.path = v;
    if (n == "user-agent" || n == "content-type") {
      std::lock_guard lock(c->server->mu_);
      c->server->headers_.push_back(r.method + " " + n + ": " + v);
    }
    return 0;
  }
  // GET bodies come from the pair; POST answers stay open and say nothing.
  static ssize_t on_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                         nghttp2_data_source* source, void* user) {
    auto* c = static_cast<Conn*>(user);
    if (source->ptr == nullptr) return NGHTTP2_ERR_DEFERRED;
    std::lock_guard lock(c->server->mu_);
    auto it = c->server->pairs_.find(c->requests[id].id);
    if (it == c->server->pairs_.end()) return NGHTTP2_ERR_DEFERRED;
    Pair& p = *it->second;
    size_t n = std::min(length, p.waiting());
    if (n == 0) {
      if (!p.post_closed) return NGHTTP2_ERR_DEFERRED;
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    memcpy(buf, p.down.data() + p.down_pos, n);
    p.down_pos += n;
    if (p.down_pos == p.down.size() || p.down_pos >= (1u << 20)) {
      p.down.erase(0, p.down_pos);
      p.down_pos = 0;
    }
    return static_cast<ssize_t>(n);
  }
  // The POST's body ended: its payload is all there, and so is the GET's.
  static void upload_ended(Conn* c, int32_t id) {
    auto r = c->requests.find(id);
    if (r == c->requests.end() || r->second.method != "POST") return;
    std::lock_guard lock(c->server->mu_);
    auto it = c->server->pairs_.find(r->second.id);
    if (it == c->server->pairs_.end()) return;
    Pair& p = *it->second;
    p.down += p.held;
    p.held.clear();
    p.post_closed = true;
    if (p.upstream >= 0) ::shutdown(p.upstream, SHUT_WR);
    wake(p.wake);
  }
  static int on_frame(nghttp2_session* h2, const nghttp2_frame* f, void* user) {
    auto* c = static_cast<Conn*>(user);
    if (f->hd.type == NGHTTP2_DATA && (f->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) upload_ended(c, f->hd.stream_id);
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Request& r = c->requests[f->hd.stream_id];
    r.id = session_of(r.path);
    bool get = r.method == "GET";
    {
      std::lock_guard lock(c->server->mu_);
      c->server->requests_.push_back(r.method + " " + r.path);
      Pair& p = c->server->pair(r.id);
      if (get) {
        p.has_get = true;
        p.wake = c->wake;
        c->gets.insert(f->hd.stream_id);
      } else {
        p.has_post = true;
      }
      if (p.has_get && p.has_post) ++c->server->paired_;
    }
    static const char kStatus[] = "200", kType[] = "text/event-stream";
    nghttp2_nv nva[] = {{(uint8_t*)":status", (uint8_t*)kStatus, 7, 3, NGHTTP2_NV_FLAG_NONE},
                        {(uint8_t*)"content-type", (uint8_t*)kType, 12, sizeof kType - 1, NGHTTP2_NV_FLAG_NONE}};
    nghttp2_data_provider body{};
    body.source.ptr = get ? c : nullptr;
    body.read_callback = on_body;
    nghttp2_submit_response(h2, f->hd.stream_id, nva, 2, &body);
    return 0;
  }
  static void wake(int fd) {
    uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
  Pair& pair(const std::string& id) {
    auto& p = pairs_[id];
    if (p == nullptr) p = std::make_shared<Pair>();
    return *p;
  }
  // Relay mode: what the POST carried goes to the relay port; a thread per
  // pair reads the answers into the GET's body (at most 4 MiB waiting).
  static void relay(XhttpServer* server, int32_t, const std::string& id, const uint8_t* data, size_t len) {
    int fd = -1;
    {
      std::lock_guard lock(server->mu_);
      Pair& p = server->pair(id);
      if (p.upstream < 0) {
        p.upstream = connect_loopback(server->relay_port_);
        if (p.upstream < 0) return;
        std::shared_ptr<Pair> keep = server->pairs_[id];
        server->relays_.emplace_back([server, keep] {
          char buf[16384];
          while (true) {
            ssize_t n = ::recv(keep->upstream, buf, sizeof buf, 0);
            std::unique_lock held(server->mu_);
            if (n <= 0) {
              keep->post_closed = true;
              wake(keep->wake);
              return;
            }
            keep->down.append(buf, static_cast<size_t>(n));
            wake(keep->wake);
            while (keep->waiting() > (4u << 20) && keep->wake >= 0) {
              held.unlock();
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              held.lock();
            }
          }
        });
      }
      fd = p.upstream;
    }
    send_text(fd, std::string(reinterpret_cast<const char*>(data), len));
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    auto* c = static_cast<Conn*>(user);
    if (c->server->relay_port_ != 0) {
      relay(c->server, id, c->requests[id].id, data, len);
      return 0;
    }
    std::lock_guard lock(c->server->mu_);
    Pair& p = c->server->pair(c->requests[id].id);
    p.in.append(reinterpret_cast<const char*>(data), len);
    if (!p.answered) {
      size_t head = vless_header(p.in);
      if (head == 0) return 0;
      p.answered = true;
      p.in.erase(0, head);
      p.down.append("\0\0", 2);
    }
    (c->server->after_end_ ? p.held : p.down) += p.in;
    p.in.clear();
    wake(p.wake);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto* c = static_cast<Conn*>(user);
    auto r = c->requests.find(id);
    if (r == c->requests.end()) return 0;
    std::lock_guard lock(c->server->mu_);
    auto it = c->server->pairs_.find(r->second.id);
    if (it != c->server->pairs_.end()) {
      Pair& p = *it->second;
      if (r->second.method == "GET") {
        p.has_get = false;
        p.wake = -1;
      } else {
        p.post_closed = true;
        wake(p.wake);
        if (p.upstream >= 0) ::shutdown(p.upstream, SHUT_WR);
      }
      if (!p.has_get && p.post_closed) {
        c->server->gone_.push_back(it->second);
        c->server->pairs_.erase(it);
      }
    }
    c->gets.erase(id);
    c->requests.erase(r);
    return 0;
  }

  void serve(int fd) {
    ++connections_;
    Conn conn{this, fd, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), {}, {}};
    nghttp2_session* h2 = h2_server_session({h2_send_to_fd<Conn>, on_header, on_frame, on_data, on_close}, &conn);
    if (h2 == nullptr) {
      ::close(conn.wake);
      return;
    }
    uint8_t buf[16384];
    while (nghttp2_session_send(h2) == 0 && (nghttp2_session_want_read(h2) || nghttp2_session_want_write(h2))) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {conn.wake, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0) break;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        (void)!::read(conn.wake, &v, sizeof v);
        for (int32_t id : conn.gets) nghttp2_session_resume_data(h2, id);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (nghttp2_session_mem_recv(h2, buf, static_cast<size_t>(n)) < 0) break;
      }
    }
    {
      std::lock_guard lock(mu_);
      for (auto& [id, p] : pairs_)
        if (p->wake == conn.wake) p->wake = -1;
    }
    nghttp2_session_del(h2);
    ::close(conn.wake);
  }

  int relay_port_;
  std::atomic<bool> after_end_{false};
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pair>> pairs_;
  std::vector<std::shared_ptr<Pair>> gone_;  // closed pairs whose relay thread may still run
  std::vector<std::thread> relays_;
  std::vector<std::string> requests_;
  std::vector<std::string> headers_;
  std::atomic<int> connections_{0};
  std::atomic<int> paired_{0};
  ScriptedServer server_;  // last: its threads stop before the rest goes
};

}  // namespace vc::testing
