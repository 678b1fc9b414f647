// The xHTTP transport's paths, session sharing and refusals over in-memory
// inner layers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/h2_client.h"
#include "transport/xhttp.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

using Inner = vc::testing::HandedLayer;

vc_xhttp_opts_t options(const char* path, const char* host = "xhttp.test") {
  return vc_xhttp_opts_t{host, path, 1, 0, 0, 0, nullptr};
}

vc::xhttp::StreamView view(vc_stream_t* s) {
  vc::xhttp::StreamView v;
  EXPECT_TRUE(vc::xhttp::view_for_testing(s, &v));
  return v;
}

class Xhttp : public ::testing::Test {
 protected:
  vc_stream_t* open_on(Inner& in, const char* path = "/up") {
    vc_xhttp_opts_t o = options(path);
    in.given = true;
    return vc::xhttp::open(&pool_, in.layer->record(), nullptr, &o);
  }
  uint32_t created() {
    uint32_t n = 0;
    EXPECT_TRUE(pool_.shared_for_testing(&n, nullptr));
    return n;
  }
  vc::xhttp::Pool pool_;
};

TEST_F(Xhttp, RequestPathsFromTheConfiguredPath) {
  struct Row {
    const char* name;
    const char* path;
    const char* prefix;  // the GET and POST paths: this, then the session id
  } rows[] = {{"lone slash", "/", "//"},
              {"trailing slash dropped", "/up/", "/up/"},
              {"leading slash added", "up", "/up/"},
              {"empty", "", "//"},
              {"query kept", "/p?ed=2048", "/p?ed=2048/"}};
  for (const Row& r : rows) {
    Inner in;
    vc_stream_t* s = open_on(in, r.path);
    ASSERT_NE(s, nullptr) << r.name;
    vc::xhttp::StreamView v = view(s);
    EXPECT_EQ(v.get_path, v.post_path) << r.name;
    ASSERT_EQ(v.get_path.size(), strlen(r.prefix) + 36) << r.name;
    EXPECT_EQ(v.get_path.substr(0, strlen(r.prefix)), r.prefix) << r.name;
    std::string id = v.get_path.substr(strlen(r.prefix));
    EXPECT_EQ(id[14], '4') << r.name << ": version 4 id " << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << r.name << ": variant of " << id;
    s->close(s);
    pool_.forget();
  }
}

TEST_F(Xhttp, PaddingJoinsWithAQuestionMarkOrAnAmpersandAndKeepsItsRange) {
  struct Row {
    const char* name;
    const char* path;
    uint32_t min, max;
    size_t low, high;
    const char* joint;
  } rows[] = {{"defaults", "/a/b", 0, 0, 100, 1000, "?"},
              {"fixed length", "/a/b", 7, 7, 7, 7, "?"},
              {"query in path", "/a?ed=1/b", 10, 20, 10, 20, "&"},
              {"maximum below minimum", "/a", 30, 5, 30, 30, "?"},
              {"capped", "/a", 5000, 6000, 1099, 1099, "?"}};
  for (const Row& r : rows) {
    for (int i = 0; i < 20; ++i) {
      std::string p = vc::xhttp::padded_path(r.path, r.min, r.max);
      std::string head = std::string(r.path) + r.joint + "x_padding=";
      ASSERT_EQ(p.substr(0, head.size()), head) << r.name;
      std::string value = p.substr(head.size());
      EXPECT_GE(value.size(), r.low) << r.name;
      EXPECT_LE(value.size(), r.high) << r.name;
      EXPECT_EQ(value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << r.name;
    }
  }
}

// A session takes streams while it has made no more than its limit: with a
// limit of 16 the 17th stream still joins, the 18th starts a new session.
TEST_F(Xhttp, SessionCarriesItsLimitPlusOneStreams) {
  pool_.set_limit_for_testing(16);
  Inner first;
  vc_stream_t* keep = open_on(first);
  ASSERT_NE(keep, nullptr);
  for (int i = 2; i <= 17; ++i) {
    Inner in;
    vc_stream_t* s = open_on(in);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(in.closes, 1) << "stream " << i << " joined the shared session";
    EXPECT_EQ(vc_xhttp_made_session(s), 0);
    s->close(s);
  }
  EXPECT_EQ(created(), 17u);
  Inner next;
  vc_stream_t* fresh = open_on(next);
  EXPECT_EQ(next.closes, 0);
  EXPECT_EQ(vc_xhttp_made_session(fresh), 1);
  EXPECT_EQ(created(), 1u);
  fresh->close(fresh);
  EXPECT_EQ(next.closes, 1);
  EXPECT_EQ(first.closes, 0) << "the replaced session lives while its stream does";
  keep->close(keep);
  EXPECT_EQ(first.closes, 1);
}

// Four streams with both requests open hold eight request streams: the
// fifth flow gets a session of its own.
TEST_F(Xhttp, EightOpenRequestStreamsStopReuse) {
  std::vector<Inner> inners(5);
  std::vector<vc_stream_t*> streams;
  const uint8_t byte = 'x';
  for (int i = 0; i < 4; ++i) {
    streams.push_back(open_on(inners[i]));
    ASSERT_NE(streams.back(), nullptr);
    EXPECT_EQ(streams.back()->write(streams.back(), &byte, 1), 1);
  }
  EXPECT_NE(inners[0].layer->sent.find("PRI * HTTP/2.0"), std::string::npos);
  vc_xhttp_opts_t o = options("/up");
  EXPECT_FALSE(pool_.usable(&o));
  streams.push_back(open_on(inners[4]));
  EXPECT_EQ(vc_xhttp_made_session(streams.back()), 1);
  for (vc_stream_t* s : streams) s->close(s);
  EXPECT_EQ(inners[0].closes, 1);
  EXPECT_EQ(inners[4].closes, 1);
}

TEST_F(Xhttp, PathsThatDifferOnlyInATrailingSlashShareASession) {
  Inner a;
  vc_stream_t* sa = open_on(a, "/tunnel");
  vc_xhttp_opts_t same = options("/tunnel/");
  vc_xhttp_opts_t other = options("/other");
  vc_xhttp_opts_t other_host = options("/tunnel", "elsewhere.test");
  EXPECT_TRUE(pool_.usable(&same));
  EXPECT_FALSE(pool_.usable(&other));
  EXPECT_FALSE(pool_.usable(&other_host));
  vc_stream_t* sb = pool_.open_shared(&same);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(pool_.open_shared(&other), nullptr);
  sb->close(sb);
  sa->close(sa);
  EXPECT_EQ(a.closes, 1);
}

TEST_F(Xhttp, RefusesHeaderInjectionAndHttp3ByName) {
  CapturedLog log;
  struct Row {
    const char* name;
    vc_xhttp_opts_t opts;
    const char* logged;
  } rows[] = {
      {"CR LF in host", {"a.test\r\nX-Evil: 1", "/", 1, 0, 0, 0, nullptr}, "cannot carry"},
      {"space in path", {"a.test", "/up HTTP/1.1", 1, 0, 0, 0, nullptr}, "cannot carry"},
      {"control byte in path", {"a.test", "/up\x01", 1, 0, 0, 0, nullptr}, "cannot carry"},
      {"HTTP/3 without a QUIC transport", {"a.test", "/", 1, 1, 0, 0, nullptr}, "missing QUIC channel for H3"},
  };
  for (const Row& r : rows) {
    Inner in;
    in.given = true;
    EXPECT_EQ(vc::xhttp::open(&pool_, in.layer->record(), nullptr, &r.opts), nullptr) << r.name;
    EXPECT_EQ(in.closes, 1) << r.name << ": the inner layer is closed in every case";
    EXPECT_TRUE(log.contains(r.logged)) << r.name;
  }
  EXPECT_EQ(vc::xhttp::open(&pool_, nullptr, nullptr, nullptr), nullptr);
}

// The upload queue takes at most 128 KiB; a full queue answers 0, and the
// layer below sees the bytes once it takes them.
TEST_F(Xhttp, WriteTakesWhatFitsTheUploadQueue) {
  Inner in;
  in.layer->refuse_writes = true;
  vc_stream_t* s = open_on(in);
  std::vector<uint8_t> big(200000, 'u');
  EXPECT_EQ(s->write(s, big.data(), big.size()), 131072);
  EXPECT_EQ(s->write(s, big.data(), big.size()), 0);
  EXPECT_GE(s->flush(s), 131072);
  in.layer->refuse_writes = false;
  s->poll(s);
  EXPECT_NE(in.layer->sent.find("PRI * HTTP/2.0"), std::string::npos);
  EXPECT_GT(s->write(s, big.data(), big.size()), 0) << "the queue drained into the connection window";
  s->close(s);
}

// A reader that never empties the receive queue keeps it near what it holds.
TEST(H2InQueue, PartialReadsDoNotGrowTheBuffer) {
  vc::h2::InQueue q;
  std::vector<uint8_t> chunk(16384, 'c');
  uint8_t out[10000];
  size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(q.append(chunk.data(), chunk.size()));
    while (q.held() > 20000) q.take(out, sizeof out);
    most = std::max(most, q.bytes.size());
  }
  EXPECT_LE(most, 80000u);
  EXPECT_LE(q.held(), 20000u);
}

TEST_F(Xhttp, InnerFailureFailsTheStream) {
  Inner in;
  vc_stream_t* s = open_on(in);
  in.layer->at_end = true;
  uint8_t buf[16];
  EXPECT_EQ(s->read(s, buf, sizeof buf), VC_IO_FAILED);
  EXPECT_EQ(s->read(s, buf, sizeof buf), VC_IO_FAILED);
  vc_xhttp_opts_t o = options("/up");
  EXPECT_FALSE(pool_.usable(&o)) << "a failed session takes no new stream";
  s->close(s);
  EXPECT_EQ(in.closes, 1);
}

}  // namespace
