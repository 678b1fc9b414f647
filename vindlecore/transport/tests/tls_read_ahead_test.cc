// The TLS layer against an in-process BoringSSL server over a socket pair
// the test feeds itself. Input: the test cuts the server's records: every read
// must hand out the plaintext of every whole record that has arrived (the
// layer reads ahead, so nothing may stay behind that the socket would not
// wake the owner for), and the end of the session is passed up after it.
// Output: with record writes, each write is one record of its own.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/tests/exchange.h"
#include "transport/tests/reality_server.h"
#include "transport/tls.h"

namespace {

using namespace vc::testing;

struct Record {
  std::string wire;
  size_t plain = 0;
};

class Peer {
 public:
  Peer() {
    key_ = make_p256_key();
    std::vector<uint8_t> cert = make_cert(key_, nullptr, "tls.test", "tls.test");
    ctx_ = SSL_CTX_new(TLS_method());
    SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(cert.size()), cert.data());
    SSL_CTX_use_PrivateKey(ctx_, key_);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
    ssl_ = SSL_new(ctx_);
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl_);
  }
  ~Peer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    EVP_PKEY_free(key_);
  }
  // Bytes from the client; true once the server's side of the handshake is done.
  bool take(const std::string& in) {
    if (!in.empty()) BIO_write(SSL_get_rbio(ssl_), in.data(), static_cast<int>(in.size()));
    return SSL_do_handshake(ssl_) == 1;
  }
  std::string output() {
    std::string out;
    char buf[16384];
    int n;
    while ((n = BIO_read(SSL_get_wbio(ssl_), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  Record record(const std::string& plain) {
    EXPECT_EQ(SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())), static_cast<int>(plain.size()));
    return {output(), plain.size()};
  }
  // The plaintext of the next record from the client ("" when none is whole).
  std::string next_record(const std::string& in) {
    if (!in.empty()) BIO_write(SSL_get_rbio(ssl_), in.data(), static_cast<int>(in.size()));
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::string close_notify() {
    SSL_shutdown(ssl_);
    return output();
  }

 private:
  EVP_PKEY* key_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

std::string drain_socket(int fd) {
  std::string out;
  char buf[16384];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A client session on one end of a non-blocking socket pair, its handshake
// with peer done; fds[1] is the far end. Null when the handshake failed.
vc_stream_t* handshaken(Peer& peer, int fds[2], bool record_writes) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  vc_stream_t* s = vc_tls_new(fds[0], "tls.test", nullptr, 1, 0, nullptr, nullptr, nullptr, 0);
  if (s == nullptr) return nullptr;
  vc_tls_own_fd(s);
  if (record_writes && vc_tls_set_record_writes(s) != 0) {
    s->close(s);
    return nullptr;
  }
  bool server_done = false;
  for (int i = 0; i < 50 && !server_done; ++i) {
    if (s->flush(s) < 0) break;
    server_done = peer.take(drain_socket(fds[1]));
    std::string out = peer.output();
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
  }
  if (!server_done) {
    s->close(s);
    return nullptr;
  }
  return s;
}

// A client session `s` handshaken with its own `peer` (null when the
// handshake failed); `fds[1]` is the far end. Both are closed with this.
struct Session {
  explicit Session(bool record_writes) : s(handshaken(peer, fds, record_writes)) {}
  ~Session() {
    if (s != nullptr) s->close(s);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Peer peer;
  int fds[2] = {-1, -1};
  vc_stream_t* s;  // last: the handshake needs the two above
};

// Where the fed bytes are cut, relative to each record's first byte.
enum class Cut { kAtEdges, kOnePastEdges, kOneBeforeEdges, kLargePieces };

TEST(TlsReadAhead, EveryWholeRecordIsHandedOutAndTheEndFollows) {
  const size_t kSizes[] = {1, 16384, 5, 16383, 7000, 16384, 16384, 16384, 300, 16384, 2, 16384, 16384, 16384, 16384, 9999};
  struct Case {
    const char* name;
    Cut cut;
    size_t cap;
  } cases[] = {
      {"records whole, one-byte reads", Cut::kAtEdges, 1},
      {"records whole, 4 KiB reads", Cut::kAtEdges, 4096},
      {"records whole, 256 KiB reads", Cut::kAtEdges, 262144},
      {"one byte of the next record along, 4 KiB reads", Cut::kOnePastEdges, 4096},
      {"one byte of the next record along, 256 KiB reads", Cut::kOnePastEdges, 262144},
      {"last byte held back, 16 KiB + 1 reads", Cut::kOneBeforeEdges, 16385},
      {"last byte held back, 256 KiB reads", Cut::kOneBeforeEdges, 262144},
      {"many records per piece, 64 KiB reads", Cut::kLargePieces, 65536},
      {"many records per piece, 256 KiB reads", Cut::kLargePieces, 262144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(false);
    vc_stream_t* s = session.s;
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> buf(c.cap);

    std::string sent, wire;
    std::vector<size_t> edges, plain_before;  // per record: its first wire byte, the plaintext before it
    for (size_t n : kSizes) {
      std::string p = random_bytes(n);
      Record r = session.peer.record(p);
      edges.push_back(wire.size());
      plain_before.push_back(sent.size());
      wire += r.wire;
      sent += p;
    }
    edges.push_back(wire.size());
    plain_before.push_back(sent.size());

    std::vector<size_t> cuts;
    for (size_t i = 1; i < edges.size(); ++i) {
      size_t at = edges[i];
      if (c.cut == Cut::kOnePastEdges && i + 1 < edges.size()) at += 1;
      if (c.cut == Cut::kOneBeforeEdges && i + 1 < edges.size()) at -= 1;
      if (c.cut == Cut::kLargePieces && i % 5 != 0 && i + 1 < edges.size()) continue;
      cuts.push_back(at);
    }

    std::string got;
    size_t fed = 0;
    for (size_t cut : cuts) {
      while (fed < cut) {
        ssize_t w = ::write(session.fds[1], wire.data() + fed, cut - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        ssize_t n;
        while ((n = s->read(s, buf.data(), buf.size())) > 0) got.append(reinterpret_cast<char*>(buf.data()), n);
        ASSERT_EQ(n, 0);
      }
      size_t whole = 0;
      while (whole + 1 < edges.size() && edges[whole + 1] <= fed) ++whole;
      ASSERT_EQ(got.size(), plain_before[whole]) << "after " << fed << " of " << wire.size() << " bytes";
    }
    EXPECT_TRUE(got == sent);

    std::string notify = session.peer.close_notify();
    ASSERT_EQ(::write(session.fds[1], notify.data(), notify.size()), static_cast<ssize_t>(notify.size()));
    ::shutdown(session.fds[1], SHUT_WR);
    EXPECT_EQ(s->read(s, buf.data(), buf.size()), -1);
  }
}

// Record writes: however far the socket backs up, every write leaves as a
// record of its own (peers that take one message per record).
TEST(TlsRecordWrites, EachWriteIsOneRecordWhileTheSocketBacksUp) {
  struct Case {
    const char* name;
    size_t drain_step;  // bytes the far end reads from the socket at a time
  } cases[] = {
      {"socket drained in small pieces", 1000},
      {"socket drained in large pieces", 65536},
  };
  const size_t kSizes[] = {8, 1408, 1, 16384, 700, 8, 8, 1200};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(true);
    vc_stream_t* s = session.s;
    ASSERT_NE(s, nullptr);
    uint8_t scratch[64];
    ASSERT_EQ(s->read(s, scratch, sizeof scratch), 0);

    // Far more than the socket holds, written before the far end reads any.
    std::vector<std::string> writes;
    for (int round = 0; round < 40; ++round) {
      for (size_t n : kSizes) {
        writes.push_back(random_bytes(n));
        ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(writes.back().data()), n),
                  static_cast<ssize_t>(n));
      }
    }
    ASSERT_GT(s->flush(s), 0) << "the socket never backed up";

    size_t next = 0;
    std::vector<char> piece(c.drain_step);
    for (int i = 0; i < 100000 && next < writes.size(); ++i) {
      ssize_t n = ::read(session.fds[1], piece.data(), piece.size());
      std::string in = n > 0 ? std::string(piece.data(), static_cast<size_t>(n)) : std::string();
      for (std::string r = session.peer.next_record(in); !r.empty(); r = session.peer.next_record("")) {
        ASSERT_LT(next, writes.size());
        ASSERT_EQ(r.size(), writes[next].size()) << "record " << next;
        ASSERT_TRUE(r == writes[next]) << "record " << next;
        ++next;
      }
      ASSERT_GE(s->flush(s), 0);
    }
    EXPECT_EQ(next, writes.size());
    EXPECT_EQ(s->flush(s), 0);
  }
}

}  // namespace
