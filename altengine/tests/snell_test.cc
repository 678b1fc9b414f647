// Snell stream vectors, and the Snell backend against a test server built
// on the same stream objects: a reply spread over three reads, a refusal,
// and bytes that come with the status.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>

#include "harness.h"
#include "snell_backend.h"
#include "snell_stream.h"

namespace vc::alt::test {
namespace {

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SnellStream, NoncesAndKeyLabels) {
  using N = std::array<std::uint8_t, 12>;
  EXPECT_EQ(snell_nonce(0), N{});
  EXPECT_EQ(snell_nonce(1), (N{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(snell_nonce(2), (N{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(snell_nonce(256), (N{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  std::uint8_t salt[16] = {9};
  for (int version : {0, 1, 255}) {
    std::string info = "snell-v" + std::to_string(version);
    std::array<std::uint8_t, 32> expected{};
    ASSERT_EQ(HKDF(expected.data(), 32, EVP_sha256(), reinterpret_cast<const std::uint8_t*>("k"), 1, salt, 16,
                   reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
              1);
    EXPECT_EQ(snell_session_key("k", static_cast<std::uint8_t>(version), salt), expected) << version;
  }
}

TEST(SnellStream, SizesAndSplitFeeds) {
  SnellStreamEncryptor a("psk", 1), b("psk", 1);
  Bytes first, again, other;
  ASSERT_TRUE(a.encrypt({}, first));
  EXPECT_EQ(first.size(), 50u);
  ASSERT_TRUE(a.encrypt({}, again));
  EXPECT_EQ(again.size(), 34u);
  ASSERT_TRUE(b.encrypt({}, other));
  EXPECT_NE(first, other) << "a fresh salt each stream";

  SnellStreamEncryptor e("psk", 3);
  Bytes wire;
  const std::string pieces_in[] = {"one", "", "three", std::string(70000, 'x')};
  for (const std::string& piece : pieces_in) ASSERT_TRUE(e.encrypt(span_of(piece), wire));
  auto decode = [&](std::size_t step) {
    SnellStreamDecryptor d("psk", 3);
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < wire.size(); at += step) {
      std::size_t before = pieces.size();
      EXPECT_TRUE(d.decrypt(std::span(wire).subspan(at, std::min(step, wire.size() - at)), pieces));
      if (at + step < 16 + 18) {
        EXPECT_EQ(pieces.size(), before);
      }
    }
    return pieces;
  };
  auto whole = decode(wire.size());
  auto bytewise = decode(1);
  EXPECT_EQ(whole, bytewise);
  ASSERT_EQ(whole.size(), 5u) << "70,000 bytes take two chunks";
  EXPECT_EQ(std::string(whole[0].begin(), whole[0].end()), "one");
  EXPECT_TRUE(whole[1].empty());
  EXPECT_EQ(whole[3].size() + whole[4].size(), 70000u);
}

TEST(SnellStream, WrongKeyOrVersionAndLateFailure) {
  SnellStreamEncryptor e("psk", 1);
  Bytes wire;
  ASSERT_TRUE(e.encrypt(span_of("good"), wire));
  std::vector<Bytes> pieces;
  EXPECT_FALSE(SnellStreamDecryptor("other", 1).decrypt(wire, pieces));
  EXPECT_FALSE(SnellStreamDecryptor("psk", 2).decrypt(wire, pieces));
  std::size_t good = wire.size();
  ASSERT_TRUE(e.encrypt(span_of("bad"), wire));
  wire[good + 20] ^= 1;
  SnellStreamDecryptor d("psk", 1);
  EXPECT_FALSE(d.decrypt(wire, pieces));
  EXPECT_FALSE(d.decrypt({}, pieces)) << "a failed stream stays failed";
}

TEST(SnellRequest, Forms) {
  EXPECT_EQ(*snell_request(1, "1.2.3.4", 443), (Bytes{1, 1, 1, 1, 2, 3, 4, 0x01, 0xbb}));
  EXPECT_EQ(snell_request(1, "1..2.3.4", 80)->size(), 9u) << "an empty part is dropped";
  EXPECT_EQ(snell_request(1, "1.2.3.256", 80)->at(2), 0x03);
  EXPECT_EQ(snell_request(1, "::1", 80)->at(2), 0x03);
  EXPECT_FALSE(snell_request(1, std::string(256, 'a'), 80)) << "refused, never cut";
}

// A Snell server on the stream objects: answers the request with `status`
// followed by `extra` in the first chunk (salt, length block and chunk in
// three separate writes when split), then echoes.
class SnellServer {
 public:
  SnellServer(std::uint8_t status, std::string extra, bool split)
      : server_([this, status, extra, split](int fd) {
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          SnellStreamDecryptor dec("server-psk", 1);
          SnellStreamEncryptor enc("server-psk", 1);
          std::vector<Bytes> pieces;
          std::uint8_t buf[65536];
          while (pieces.empty()) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || !dec.decrypt({buf, static_cast<std::size_t>(n)}, pieces)) return;
          }
          {
            std::lock_guard<std::mutex> guard(lock_);
            request_ = pieces[0];
          }
          Bytes reply{status};
          reply.insert(reply.end(), extra.begin(), extra.end());
          Bytes wire;
          enc.encrypt(reply, wire);
          std::size_t cuts[] = {0, 16, 34, wire.size()};
          for (int i = 0; i < 3; ++i) {
            std::size_t from = split ? cuts[i] : (i == 0 ? 0 : wire.size());
            std::size_t to = split ? cuts[i + 1] : wire.size();
            if (to > from) ::send(fd, wire.data() + from, to - from, MSG_NOSIGNAL);
            if (split) std::this_thread::sleep_for(50ms);
          }
          if (status != 0) return;
          while (true) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            std::vector<Bytes> got;
            if (!dec.decrypt({buf, static_cast<std::size_t>(n)}, got)) return;
            for (auto& p : got) {
              Bytes out;
              enc.encrypt(p, out);
              ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
          }
        }) {}
  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
  Bytes request() {
    std::lock_guard<std::mutex> guard(lock_);
    return request_;
  }

 private:
  std::mutex lock_;
  Bytes request_;
  vc::testing::ScriptedServer server_;
};

class SnellBackendTest : public BackendTest<SnellBackend, SnellSettings> {
 protected:
  void start(std::uint16_t port) { ASSERT_FALSE(start_backend({"127.0.0.1", port, "server-psk", 1})); }
};

TEST_F(SnellBackendTest, ReplyInThreeReadsAndBytesAfterTheStatus) {
  SnellServer server(0, "early bytes", true);
  start(server.port());
  rig_.target("127.0.0.1", 7443);
  int fd = vc::testing::connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vc::testing::read_n(fd, 11), "early bytes");
  ASSERT_TRUE(vc::testing::send_text(fd, "ping"));
  EXPECT_EQ(vc::testing::read_n(fd, 4), "ping");
  ::close(fd);
  EXPECT_EQ(server.request(), (Bytes{1, 1, 1, 127, 0, 0, 1, 0x1d, 0x13}));
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; })) << rig_.all_lines();
  EXPECT_EQ(rig_.records()[0].bytes_up, 4u);
  EXPECT_EQ(rig_.records()[0].bytes_down, 15u);
  EXPECT_TRUE(rig_.has_line("Snell: [127.0.0.1:7443] handshake completed"));
  EXPECT_FALSE(rig_.has_line("server-psk"));
}

TEST_F(SnellBackendTest, AFakeAddressTravelsAsItsDomain) {
  SnellServer server(0, "", false);
  rig_.sinks_.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
    if (ip == "198.18.0.9") return "abcdefghijk";
    return std::nullopt;
  };
  start(server.port());
  rig_.target("198.18.0.9", 80);
  int fd = vc::testing::connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vc::testing::send_text(fd, "x"));
  EXPECT_EQ(vc::testing::read_n(fd, 1), "x");
  ::close(fd);
  Bytes expected{1, 1, 3, 11};
  for (char c : std::string("abcdefghijk")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  expected.push_back(80);
  EXPECT_EQ(server.request(), expected);
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  EXPECT_EQ(rig_.records()[0].domain, "abcdefghijk");
  EXPECT_EQ(rig_.records()[0].source_ip, "198.18.0.9");
  EXPECT_TRUE(rig_.has_line("[198.18.0.9:80 → abcdefghijk:80] Proxying via Snell"));
}

TEST_F(SnellBackendTest, RefusalEndsTheFlowAndFailsTheDial) {
  SnellServer server(5, "", false);
  start(server.port());
  rig_.target("127.0.0.1", 7443);
  EXPECT_EQ(read_flow_to_end(), "");
  EXPECT_TRUE(Rig::eventually(
      [&] { return rig_.has_line("[127.0.0.1:7443 → 127.0.0.1:7443] Snell server rejected connect request with status 5"); }))
      << rig_.all_lines();
  EXPECT_TRUE(rig_.records().empty());
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
  auto dialed = dial_and_echo(rig_, *backend_, "example.com", 443, "x");
  ASSERT_TRUE(dialed.error);
  EXPECT_EQ(dialed.error->domain, "Snell");
  EXPECT_EQ(dialed.error->code, 2);
  EXPECT_EQ(dialed.error->text, "Snell handshake failed");
}

}  // namespace
}  // namespace vc::alt::test
