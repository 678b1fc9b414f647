#include "protocol/proxy_clients.h"

#include <string>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::MemoryLayer;

struct Stack {
  MemoryLayer* inner = new MemoryLayer;
  vc_stream_t* top = nullptr;
  ~Stack() {
    if (top != nullptr) top->close(top);
    else delete inner;
  }
  ssize_t write(const std::string& s) {
    return top->write(top, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::string read() {
    uint8_t buf[4096];
    ssize_t n = top->read(top, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : std::string();
  }
  ssize_t read_result() {
    uint8_t buf[4096];
    return top->read(top, buf, sizeof buf);
  }
};

const std::string kOkV4("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);

TEST(Socks5Client, GreetingOffersPasswordOnlyWithBothCredentials) {
  struct {
    const char* user;
    const char* password;
    std::string greeting;
  } cases[] = {
      {"", "", std::string("\x05\x01\x00", 3)},
      {"alice", "", std::string("\x05\x01\x00", 3)},
      {"alice", "secret", std::string("\x05\x02\x00\x02", 4)},
  };
  for (const auto& c : cases) {
    Stack s;
    s.top = vc_socks5_new(s.inner->record(), "example.com", 443, c.user, c.password);
    ASSERT_NE(s.top, nullptr);
    EXPECT_EQ(s.write("payload"), 0);  // nothing before the server answered
    EXPECT_EQ(s.inner->sent, c.greeting) << c.user << "/" << c.password;
  }
}

TEST(Socks5Client, NegotiatesWithPasswordAndPassesBytesAfterADomainBoundAddress) {
  vc::testing::CapturedLog log;
  Stack s;
  s.top = vc_socks5_new(s.inner->record(), "example.com", 443, "alice", "secret");
  ASSERT_NE(s.top, nullptr);
  s.inner->incoming = std::string("\x05\x02", 2) + std::string("\x01\x00", 2) +
                      std::string("\x05\x00\x00\x03\x14", 5) + std::string(20, 'b') + std::string("\x01\xbb", 2) +
                      "hello";
  s.inner->read_step = 3;  // answers arrive in small pieces
  std::string got;
  for (int i = 0; i < 20 && got.size() < 5; ++i) got += s.read();
  EXPECT_EQ(got, "hello");
  std::string want = std::string("\x05\x02\x00\x02", 4) + std::string("\x01\x05", 2) + "alice" +
                     std::string("\x06", 1) + "secret" + std::string("\x05\x01\x00\x03\x0b", 5) + "example.com" +
                     std::string("\x01\xbb", 2);
  EXPECT_EQ(s.inner->sent, want);
  EXPECT_EQ(s.write("up"), 2);
  EXPECT_EQ(s.inner->sent.substr(want.size()), "up");
  EXPECT_TRUE(log.contains("[SOCKS5] connecting dest=example.com:443"));
}

TEST(Socks5Client, AddressLiteralsUseTheirTypes) {
  struct {
    const char* host;
    std::string request;
  } cases[] = {
      {"10.1.2.3", std::string("\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x35", 10)},
      {"2001:db8::1", std::string("\x05\x01\x00\x04\x20\x01\x0d\xb8", 8) + std::string(11, '\0') +
                          std::string("\x01\x00\x35", 3)},
  };
  for (const auto& c : cases) {
    Stack s;
    s.top = vc_socks5_new(s.inner->record(), c.host, 53, "", "");
    s.inner->incoming = std::string("\x05\x00", 2);
    // The greeting goes out with the first read, the request with the next.
    for (int i = 0; i < 2; ++i) s.read_result();
    EXPECT_EQ(s.inner->sent.substr(3), c.request) << c.host;
  }
}

TEST(Socks5Client, FailuresAreLoggedAndFinal) {
  struct {
    const char* name;
    const char* user;
    const char* password;
    std::string answer;
    const char* log;
  } cases[] = {
      {"auth demanded without credentials", "alice", "", std::string("\x05\x02", 2), "[SOCKS5] error: auth required"},
      {"no method", "", "", std::string("\x05\xff", 2), "[SOCKS5] error: no acceptable auth method"},
      {"wrong version", "", "", std::string("\x04\x00", 2), "[SOCKS5] error: invalid method selection"},
      {"bad password", "a", "b", std::string("\x05\x02\x01\x01", 4), "[SOCKS5] error: authentication rejected"},
      {"refused", "", "", std::string("\x05\x00\x05\x05\x00\x01", 6), "[SOCKS5] error: connect rejected"},
      {"bad atyp", "", "", std::string("\x05\x00\x05\x00\x00\x07", 6), "[SOCKS5] error: bad bound atyp"},
      {"closed early", "", "", std::string("\x05", 1), "[SOCKS5] error: method selection read failed"},
  };
  for (const auto& c : cases) {
    vc::testing::CapturedLog log;
    Stack s;
    s.top = vc_socks5_new(s.inner->record(), "example.com", 80, c.user, c.password);
    s.inner->incoming = c.answer;
    s.inner->at_end = true;
    ssize_t r = 0;
    for (int i = 0; i < 8 && r == 0; ++i) r = s.read_result();  // a call sends each request
    EXPECT_EQ(r, -1) << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
    EXPECT_EQ(s.write("x"), -1) << c.name;
  }
}

TEST(Socks5Client, RefusesANameLongerThan255BytesAndLeavesTheInnerLayer) {
  bool closed = false;
  MemoryLayer* inner = new MemoryLayer;
  inner->closed_flag = &closed;
  std::string name(256, 'a');
  EXPECT_EQ(vc_socks5_new(inner->record(), name.c_str(), 80, "", ""), nullptr);
  EXPECT_FALSE(closed);
  std::string longest(255, 'a');
  vc_stream_t* s = vc_socks5_new(inner->record(), longest.c_str(), 80, "", "");
  ASSERT_NE(s, nullptr);
  inner->incoming = std::string("\x05\x00", 2);
  uint8_t buf[16];
  for (int i = 0; i < 2; ++i) s->read(s, buf, sizeof buf);  // the greeting, then the request
  EXPECT_EQ(inner->sent.substr(3, 5), std::string("\x05\x01\x00\x03\xff", 5));
  s->close(s);
  EXPECT_TRUE(closed);
}

// The username/password request gives each credential one length byte: up
// to 255 bytes go whole, a longer one is refused before anything is sent,
// with a line naming which one (never its text).
TEST(Socks5Client, CredentialsUpTo255BytesGoWholeLongerOnesAreRefused) {
  struct {
    const char* name;
    size_t user_length;
    size_t password_length;
    const char* log;  // null: accepted
  } cases[] = {
      {"both at the limit", 255, 255, nullptr},
      {"username one byte over", 256, 8, "[SOCKS5] error: the username is 256 bytes"},
      {"password one byte over", 8, 256, "[SOCKS5] error: the password is 256 bytes"},
      {"password far over", 8, 5000, "[SOCKS5] error: the password is 5000 bytes"},
  };
  for (const auto& c : cases) {
    vc::testing::CapturedLog log;
    const std::string user(c.user_length, 'u');
    const std::string password(c.password_length, 'p');
    Stack s;
    s.top = vc_socks5_new(s.inner->record(), "example.com", 443, user.c_str(), password.c_str());
    if (c.log != nullptr) {
      EXPECT_EQ(s.top, nullptr) << c.name;
      EXPECT_TRUE(log.contains(c.log)) << c.name;
      EXPECT_FALSE(log.contains("ppppppppppppppppppppppppppppppppppppppppp")) << c.name;
      EXPECT_TRUE(s.inner->sent.empty()) << c.name;
      continue;
    }
    ASSERT_NE(s.top, nullptr) << c.name;
    s.inner->incoming = std::string("\x05\x02", 2);
    for (int i = 0; i < 2; ++i) s.read_result();  // the greeting, then the credentials
    const std::string want =
        std::string("\x05\x02\x00\x02", 4) + std::string("\x01\xff", 2) + user + std::string("\xff", 1) + password;
    EXPECT_EQ(s.inner->sent, want) << c.name;
  }
}

TEST(HttpConnectClient, RequestsAreExact) {
  struct {
    const char* host;
    const char* user;
    const char* password;
    std::string request;
  } cases[] = {
      {"example.com", "", "",
       "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nUser-Agent: curl/7.54.0\r\nProxy-Connection: "
       "Keep-Alive\r\n\r\n"},
      {"2001:db8::1", "", "",
       "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\nUser-Agent: curl/7.54.0\r\n"
       "Proxy-Connection: Keep-Alive\r\n\r\n"},
      {"example.com", "alice", "",
       "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nUser-Agent: curl/7.54.0\r\nProxy-Connection: "
       "Keep-Alive\r\n\r\n"},
      {"example.com", "alice", "secret",
       "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"
       "User-Agent: curl/7.54.0\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Stack s;
    s.top = vc_http_connect_new(s.inner->record(), c.host, 443, c.user, c.password);
    ASSERT_NE(s.top, nullptr);
    EXPECT_EQ(s.write("x"), 0);
    EXPECT_EQ(s.inner->sent, c.request) << c.host << " " << c.user;
  }
}

// Basic credentials have no length limit of their own: a long password is
// encoded whole, not cut to fit a buffer.
TEST(HttpConnectClient, ALongCredentialIsSentWhole) {
  const std::string password(3000, 'p');
  Stack s;
  s.top = vc_http_connect_new(s.inner->record(), "example.com", 443, "alice", password.c_str());
  ASSERT_NE(s.top, nullptr);
  EXPECT_EQ(s.write("x"), 0);
  EXPECT_EQ(s.inner->sent, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization: Basic " +
                               vindle::base64Encode("alice:" + password) +
                               "\r\nUser-Agent: curl/7.54.0\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpConnectClient, AnswersDecideTheTunnel) {
  struct {
    const char* name;
    std::string answer;
    ssize_t first_read;
    std::string data;
    const char* log;
  } cases[] = {
      {"HTTP/1.0 200 with bytes after the header", "HTTP/1.0 200 Connection established\r\n\r\nearly", 5, "early",
       "[HTTP] connected (status=200)"},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", -1, "",
       "[HTTP] error: status=407"},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", -1, "", "[HTTP] error: invalid response"},
      {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(1600, 'a'), -1, "",
       "[HTTP] error: response header too long"},
      {"mixed-case fields after 200", "HTTP/1.1 200 OK\r\nproxy-AGENT: x\r\n\r\nz", 1, "z",
       "[HTTP] connected (status=200)"},
      {"status code of four digits", "HTTP/1.1 2000 OK\r\n\r\n", -1, "", "[HTTP] error: invalid response"},
      {"bare LF lines", "HTTP/1.1 200 OK\nVia: x\n\n", -1, "", "[HTTP] error: invalid response"},
      {"folded field", "HTTP/1.1 200 OK\r\nVia: x\r\n y\r\n\r\n", -1, "", "[HTTP] error: invalid response"},
  };
  for (const auto& c : cases) {
    vc::testing::CapturedLog log;
    Stack s;
    s.top = vc_http_connect_new(s.inner->record(), "example.com", 443, "", "");
    s.inner->incoming = c.answer;
    s.inner->read_step = 100;
    ssize_t r = 0;
    std::string got;
    for (int i = 0; i < 40 && r == 0; ++i) {
      uint8_t buf[64];
      r = s.top->read(s.top, buf, sizeof buf);
      if (r > 0) got.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    }
    EXPECT_EQ(r, c.first_read) << c.name;
    EXPECT_EQ(got, c.data) << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
  }
}

// Once the tunnel is up and the layer holds none of the server's bytes, it
// hands over its inner layer (the owner then reads and writes that alone);
// before that, after a refusal, or while bytes that came with the answer
// wait in it, it keeps it. The server's bytes after the answer stay in the
// inner layer, whole.
TEST(ProxyClients, HandOverTheInnerLayerOnlyOnceTheyForwardAlone) {
  struct Case {
    const char* name;
    bool http;
    std::string answer;
    size_t read_capacity;        // of each of the owner's reads (0: the server's bytes stay where they are)
    bool handed;                 // the inner layer is handed over
    std::string left_in_inner;   // the server's bytes then read from the inner layer, before later ones
  };
  const std::string socks_ok = std::string("\x05\x00", 2) + kOkV4;
  const std::string http_ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (const Case& c : {
           Case{"SOCKS5 before any answer", false, "", 64, false, ""},
           Case{"SOCKS5 with half of the connect answer", false, socks_ok.substr(0, 8), 64, false, ""},
           Case{"SOCKS5 connected, nothing behind the answer", false, socks_ok, 64, true, ""},
           Case{"SOCKS5 holding the server's bytes read with the connect answer", false, socks_ok + "first", 0, false,
                ""},
           Case{"SOCKS5 once those bytes were read", false, socks_ok + "first", 64, true, ""},
           Case{"SOCKS5 connect refused", false, std::string("\x05\x00\x05\x05\x00\x01", 6), 64, false, ""},
           Case{"HTTP CONNECT holding bytes that came with the header", true, http_ok + "early", 0, false, ""},
           Case{"HTTP CONNECT once those bytes were read", true, http_ok + "early", 64, true, ""},
           Case{"HTTP CONNECT with nothing after the header", true, http_ok, 64, true, ""},
       }) {
    Stack s;
    s.top = c.http ? vc_http_connect_new(s.inner->record(), "example.com", 443, "", "")
                   : vc_socks5_new(s.inner->record(), "example.com", 443, "", "");
    ASSERT_NE(s.top, nullptr) << c.name;
    ASSERT_NE(s.top->unwrap, nullptr) << c.name;
    s.inner->incoming = c.answer;
    s.inner->read_step = c.http ? 4096 : 4;  // an HTTP header and what follows it in one read
    uint8_t b[64];
    for (int i = 0; i < 20; ++i) s.top->read(s.top, b, c.read_capacity);
    vc_stream_t* inner = s.top->unwrap(s.top);
    EXPECT_EQ(inner != nullptr, c.handed) << c.name;
    if (inner == nullptr) continue;
    EXPECT_EQ(inner, s.inner->record()) << c.name;
    s.top->close(s.top);  // the shell alone
    s.top = inner;        // the inner layer serves from now on (and the stack frees it)
    s.inner->incoming += "later";
    std::string got;
    for (int i = 0; i < 4; ++i) got += s.read();
    EXPECT_EQ(got, c.left_in_inner + "later") << c.name;
    EXPECT_EQ(s.write("up"), 2) << c.name;
    EXPECT_EQ(s.inner->sent.substr(s.inner->sent.size() - 2), "up") << c.name;
  }
}

TEST(HttpConnectClient, RefusesHostsThatWouldSplitTheRequest) {
  const char* bad[] = {"evil.com\r\nX-Injected: 1", "a b", "tab\there", "nul\x01", ""};
  for (const char* host : bad) {
    bool closed = false;
    MemoryLayer* inner = new MemoryLayer;
    inner->closed_flag = &closed;
    EXPECT_EQ(vc_http_connect_new(inner->record(), host, 443, "", ""), nullptr) << host;
    EXPECT_FALSE(closed);
    delete inner;
  }
}

}  // namespace
