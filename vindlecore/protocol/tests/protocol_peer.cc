// A loopback server for end-to-end runs of the Snell, Brook and gost relay
// clients, built on the same codecs the layers use. It opens what a client
// sends, connects to the destination it names (TCP, or UDP for a datagram
// request) and relays both ways until both sides have ended.
//
//   vindle-protocol-peer snell|brook|gost SECRET
// Listens on 127.0.0.1 at a free port and prints it on the first line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/target_codec.h"
#include "protocol/brook_codec.h"
#include "protocol/snell_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where the client asked to go.
struct Request {
  bool datagram = false;
  std::string host;
  uint16_t port = 0;
  Bytes early;  // TCP bytes that came with the request
};

// One protocol's server end: opens the client's bytes and seals the answers.
class Codec {
 public:
  virtual ~Codec() = default;
  // Takes raw client bytes; appends opened messages (the request first).
  // False on a broken stream.
  virtual bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) = 0;
  // The request from the first message; false when it is not one.
  virtual bool request(const Bytes& first, Request& r) = 0;
  // What the server sends once the destination is reached.
  virtual void accept(Bytes& out) = 0;
  // A TCP chunk or one UDP datagram (from ip:port) for the client.
  virtual void seal(const uint8_t* p, size_t n, const sockaddr_in& from, bool datagram, Bytes& out) = 0;
  // The client's UDP message as a datagram (its bytes at out).
  virtual bool datagram(const Bytes& message, Bytes& out) = 0;
  // The end of the server's direction, where the protocol marks it.
  virtual void end(Bytes&) {}
};

bool read_address(const uint8_t* p, size_t n, Request& r, size_t* used) {
  vc::WireAddress a;
  ssize_t k = vc::decode_address(vc::kSocksAddress, p, n, a);
  if (k <= 0) return false;
  char text[256] = {};
  if (a.kind == vc::AddressKind::domain) memcpy(text, a.bytes, a.length);
  else inet_ntop(a.kind == vc::AddressKind::ipv4 ? AF_INET : AF_INET6, a.bytes, text, sizeof text);
  r.host = text;
  r.port = a.port;
  *used = static_cast<size_t>(k);
  return true;
}

template <class Reader>
bool drain(Reader& in, const uint8_t* p, size_t n, std::vector<Bytes>& messages) {
  while (true) {
    size_t k = std::min(n, in.room());
    in.feed(p, k);
    p += k;
    n -= k;
    Bytes m;
    typename Reader::Result r = in.next(m);
    while (r == Reader::Result::payload) {
      messages.push_back(std::move(m));
      m.clear();
      r = in.next(m);
    }
    if (r == Reader::Result::error) return false;
    if (r != Reader::Result::need_more) return true;  // the end frame
    if (n == 0) return true;
  }
}

class SnellCodec final : public Codec {
 public:
  explicit SnellCodec(const std::string& psk) : in_(u8(psk), psk.size()), out_(u8(psk), psk.size()) {}
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override { return drain(in_, p, n, messages); }
  bool request(const Bytes& m, Request& r) override {
    if (m.size() < 3 || m[0] != 1) return false;
    if (m[1] == 6) return r.datagram = true;
    if (m[1] != 1 || m.size() < 4 || m.size() < 4u + m[3] + 2) return false;
    r.host.assign(reinterpret_cast<const char*>(m.data() + 4), m[3]);
    r.port = static_cast<uint16_t>(m[4 + m[3]] << 8 | m[5 + m[3]]);
    r.early.assign(m.begin() + 6 + m[3], m.end());
    return true;
  }
  void accept(Bytes& out) override {
    const uint8_t ok = 0;
    out_.frames(&ok, 1, out);
  }
  void seal(const uint8_t* p, size_t n, const sockaddr_in& from, bool datagram, Bytes& out) override {
    if (!datagram) {
      out_.frames(p, n, out);
      return;
    }
    Bytes packet = {4};
    const auto* ip = reinterpret_cast<const uint8_t*>(&from.sin_addr);
    packet.insert(packet.end(), ip, ip + 4);
    packet.push_back(static_cast<uint8_t>(ntohs(from.sin_port) >> 8));
    packet.push_back(static_cast<uint8_t>(ntohs(from.sin_port)));
    packet.insert(packet.end(), p, p + n);
    out_.frame(packet.data(), packet.size(), out);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    // 1, then 4, 0, IPv4 or 6, 0, IPv6, then the port and the data.
    size_t head = m.size() >= 3 && m[0] == 1 && m[2] == 0 ? (m[1] == 4 ? 9 : m[1] == 6 ? 21 : 0) : 0;
    if (head == 0 || m.size() < head) return false;
    out.assign(m.begin() + static_cast<long>(head), m.end());
    return true;
  }
  void end(Bytes& out) override { out_.frames(nullptr, 0, out); }

 private:
  vc::snell::Reader in_;
  vc::snell::Writer out_;
};

class BrookCodec final : public Codec {
 public:
  explicit BrookCodec(const std::string& pw) : in_(u8(pw), pw.size()), out_(u8(pw), pw.size()) {}
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override { return drain(in_, p, n, messages); }
  bool request(const Bytes& m, Request& r) override {
    if (m.size() < 5) return false;
    uint32_t time = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    r.datagram = time % 2 == 1;
    size_t used = 0;
    return read_address(m.data() + 4, m.size() - 4, r, &used);
  }
  void accept(Bytes& out) override { out_.begin(out); }
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool, Bytes& out) override {
    const char* why = "";
    out_.fragments(p, n, out, &why);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }

 private:
  vc::brook::Reader in_;
  vc::brook::Writer out_;
};

class GostCodec final : public Codec {
 public:
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override {
    rx_.insert(rx_.end(), p, p + n);
    while (true) {
      if (!requested_) {
        if (rx_.size() < 4) return true;
        size_t need = 4 + (size_t{rx_[2]} << 8 | rx_[3]);
        if (rx_[0] != 1) return false;
        if (rx_.size() < need) return true;
        messages.emplace_back(rx_.begin(), rx_.begin() + static_cast<long>(need));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(need));
        requested_ = true;
        udp_ = (messages.back()[1] & 0x80) != 0;
      } else if (!udp_) {
        if (!rx_.empty()) messages.push_back(std::move(rx_));
        rx_.clear();
        return true;
      } else {
        if (rx_.size() < 2) return true;
        size_t need = 2 + (size_t{rx_[0]} << 8 | rx_[1]);
        if (rx_.size() < need) return true;
        messages.emplace_back(rx_.begin() + 2, rx_.begin() + static_cast<long>(need));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(need));
      }
    }
  }
  bool request(const Bytes& m, Request& r) override {
    r.datagram = udp_;
    // Features: type, length (2), value; the address is feature 2.
    for (size_t at = 4; at + 3 <= m.size();) {
      size_t len = size_t{m[at + 1]} << 8 | m[at + 2];
      if (at + 3 + len > m.size()) return false;
      size_t used = 0;
      if (m[at] == 2) return read_address(m.data() + at + 3, len, r, &used);
      at += 3 + len;
    }
    return false;
  }
  void accept(Bytes& out) override { out.insert(out.end(), {1, 0, 0, 0}); }
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool datagram, Bytes& out) override {
    if (datagram) out.insert(out.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), p, p + n);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }

 private:
  Bytes rx_;
  bool requested_ = false;
  bool udp_ = false;
};

std::unique_ptr<Codec> make_codec(const std::string& kind, const std::string& secret) {
  if (kind == "snell") return std::make_unique<SnellCodec>(secret);
  if (kind == "brook") return std::make_unique<BrookCodec>(secret);
  if (kind == "gost") return std::make_unique<GostCodec>();
  return nullptr;
}

int dial(const Request& r, sockaddr_in& to) {
  to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(r.port);
  if (inet_pton(AF_INET, r.host == "localhost" ? "127.0.0.1" : r.host.c_str(), &to.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, (r.datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void serve(int client, std::unique_ptr<Codec> codec) {
  int target = -1;
  sockaddr_in to{};
  Request req;
  bool requested = false, client_done = false, target_done = false;
  std::vector<uint8_t> buf(65536);
  while (!(client_done && target_done)) {
    pollfd fds[2] = {{client, static_cast<short>(client_done ? 0 : POLLIN), 0},
                     {target, static_cast<short>(target_done || target < 0 ? 0 : POLLIN), 0}};
    if (::poll(fds, target >= 0 ? 2 : 1, 30000) <= 0) break;
    if (fds[0].revents != 0) {
      ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n <= 0) {
        client_done = true;
        if (target < 0) break;
        if (!req.datagram) ::shutdown(target, SHUT_WR);
        else target_done = true;
        continue;
      }
      std::vector<Bytes> messages;
      if (!codec->open(buf.data(), static_cast<size_t>(n), messages)) {
        // Answers under its own secret before it hangs up, as a server set
        // up with another one would: the client sees what it cannot open.
        Bytes out;
        if (!requested) codec->accept(out);
        send_all(client, out.data(), out.size());
        // Ends its side and reads on, so the answer is not lost to a reset.
        ::shutdown(client, SHUT_WR);
        pollfd rest{client, POLLIN, 0};
        while (::poll(&rest, 1, 2000) > 0 && ::recv(client, buf.data(), buf.size(), 0) > 0) {
        }
        break;
      }
      for (Bytes& m : messages) {
        if (!requested) {
          if (!codec->request(m, req)) return (void)::close(client);
          requested = true;
          // A datagram request is dialled with its first packet.
          if (!req.datagram) {
            target = dial(req, to);
            if (target < 0) return (void)::close(client);
            Bytes out;
            codec->accept(out);
            if (!send_all(client, out.data(), out.size())) break;
            if (!req.early.empty() && !send_all(target, req.early.data(), req.early.size())) break;
          } else {
            Bytes out;
            codec->accept(out);
            if (!send_all(client, out.data(), out.size())) break;
          }
          continue;
        }
        if (!req.datagram) {
          if (!send_all(target, m.data(), m.size())) target_done = true;
          continue;
        }
        Bytes data;
        if (!codec->datagram(m, data)) continue;
        if (target < 0) {
          // Snell packets name their destination (one echo in these runs);
          // Brook's and gost's come with the request.
          if (dynamic_cast<SnellCodec*>(codec.get()) != nullptr) {
            req.host = "127.0.0.1";
            req.port = static_cast<uint16_t>(m[7] << 8 | m[8]);
          }
          target = dial(req, to);
          if (target < 0) return (void)::close(client);
        }
        ::send(target, data.data(), data.size(), 0);
      }
    }
    if (target >= 0 && fds[1].revents != 0) {
      ssize_t n = ::recv(target, buf.data(), buf.size(), 0);
      Bytes out;
      if (n <= 0) {
        target_done = true;
        codec->end(out);
        send_all(client, out.data(), out.size());
        ::shutdown(client, SHUT_WR);
        continue;
      }
      codec->seal(buf.data(), static_cast<size_t>(n), to, req.datagram, out);
      if (!send_all(client, out.data(), out.size())) client_done = target_done = true;
    }
  }
  if (target >= 0) ::close(target);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || make_codec(argv[1], argv[2]) == nullptr) {
    fprintf(stderr, "usage: vindle-protocol-peer snell|brook|gost SECRET\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    perror("vindle-protocol-peer: listen");
    return 1;
  }
  printf("%u\n", ntohs(a.sin_port));
  fflush(stdout);
  while (true) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread(serve, c, make_codec(argv[1], argv[2])).detach();
  }
}
