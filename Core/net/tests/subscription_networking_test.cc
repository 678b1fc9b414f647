#include "net/subscription_networking.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>

#include "net/address_policy.h"
#include "testing/local_nginx.h"
#include "testing/test_directory.h"

namespace vindle::net {
namespace {

namespace fs = std::filesystem;

TEST(SubscriptionNetworkingURLs, ResolvesLocationsAndOrigins) {
  struct Case {
    const char* name;
    std::string base, location;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"absolute", "http://a/x/y", "https://b/z", "https://b/z"},
           {"other scheme kept for the caller to judge", "http://a/x", "file:///etc/passwd", "file:///etc/passwd"},
           {"scheme-relative", "https://a:8443/x", "//b/c", "https://b/c"},
           {"absolute path keeps the port", "http://a:81/x/y?q", "/z", "http://a:81/z"},
           {"relative path", "http://a/x/y", "z?k=1", "http://a/x/z?k=1"},
           {"query only", "http://a/x/y?old", "?new", "http://a/x/y?new"},
           {"line break refused", "http://a/", "/x\r\nSet-Cookie: a", std::nullopt},
           {"empty refused", "http://a/", "", std::nullopt},
       }) {
    EXPECT_EQ(resolveLocation(c.base, c.location), c.expected) << c.name;
  }
  EXPECT_EQ(originOf("HTTP://Example.COM/a"), "http://example.com:80");
  EXPECT_EQ(originOf("https://example.com:443/"), originOf("https://example.com/b"));
  EXPECT_NE(originOf("http://example.com/"), originOf("https://example.com/"));
  EXPECT_EQ(originOf("file:///etc/passwd"), std::nullopt);
  // Logs carry the scheme and host only: a subscription token may sit in the
  // path as well as the query.
  EXPECT_EQ(redactedURL("https://user:pw@h.example:8443/sub/x?token=secret#frag"), "https://h.example:8443");
  EXPECT_EQ(redactedURL("https://sub.example/api/v1/client/subscribe/9f8e7d6c5b4a"), "https://sub.example");
  EXPECT_EQ(redactedURL("not a url 9f8e7d6c5b4a"), "<redacted URL>");
}

TEST(SubscriptionNetworkingRequests, RefusesWhatIsNotHTTPAndHeaderInjection) {
  HttpSubscriptionNetworking session;
  struct Case {
    const char* name;
    FetchRequest request;
  };
  for (const auto& c : std::vector<Case>{
           {"file URL", {.url = "file:///etc/passwd"}},
           {"ftp URL", {.url = "ftp://127.0.0.1/x"}},
           {"no host", {.url = "http:///x"}},
           {"CR in a value", {.url = "http://127.0.0.1:1/", .headers = {{"X-A", "b\r\nX-Evil: 1"}}}},
           {"LF in a name", {.url = "http://127.0.0.1:1/", .headers = {{"X-A\nB", "c"}}}},
       }) {
    auto result = session.data(c.request);
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code, FetchErrorCode::invalidURL) << c.name;
  }
}

class SubscriptionNetworkingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    fs::create_directories(dir_ / "www");
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dir_ / "www", fs::perms(0755));
    std::ofstream(dir_ / "www" / "doc.txt") << "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#one\n";
    std::ofstream(dir_ / "www" / "big.txt") << std::string(200 * 1024, 'a');
    for (const char* name : {"doc.txt", "big.txt"}) fs::permissions(dir_ / "www" / name, fs::perms(0644));
    std::string www = (dir_ / "www").string();
    nginx_.addServerConfig(
        "  location /gz/ { alias " + www + "/; gzip on; gzip_min_length 1; gzip_types *; }\n"
        "  location /plain/ { alias " + www + "/; gzip off; }\n"
        "  location = /r1 { return 302 /r2; }\n"
        "  location = /r2 { return 301 /plain/doc.txt; }\n"
        "  location = /loop { return 302 /loop; }\n"
        "  location = /evil { return 302 file:///etc/passwd; }\n"
        "  location = /down { return 302 http://127.0.0.1:1/ip; }\n"
        "  location = /same { return 302 /echo; }\n"
        "  location = /away { return 302 http://localhost:$server_port/echo; }\n"
        "  location = /inward { return 302 http://10.0.0.1:$server_port/echo; }\n"
        "  location = /echo { return 200 \"auth=$http_authorization cookie=$http_cookie "
        "token=$http_x_token ua=$http_user_agent\"; }\n"
        "  location = /method { return 200 \"$request_method length=$content_length type=$content_type\"; }\n");
    std::string why;
    ASSERT_TRUE(nginx_.start(&why)) << why;
  }
  HttpSubscriptionNetworking session(bool cache = false) {
    HttpNetworkingOptions options;
    options.caFile = nginx_.caFile();
    if (cache) options.cacheDirectory = dir_ / "cache";
    return HttpSubscriptionNetworking(options);
  }
  static FetchRequest get(std::string url) {
    FetchRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", "clash.meta/1.19.0"}, {"Accept-Encoding", "gzip, deflate"}};
    request.timeout = std::chrono::seconds(20);
    return request;
  }
  testing::LocalNginx nginx_;
  vindle::testing::TempDirectory scratch_{"vindle-subnet"};
  const fs::path dir_ = scratch_.path();
};

// Each hop as the scripted transport saw it.
struct Hop {
  std::string method, url, body;
  bool contentType = false;
};
std::vector<Hop> g_hops;

HttpResult scriptedHops(const HttpRequest& request, const HttpClientOptions&) {
  bool contentType = false;
  for (const auto& header : request.headers) contentType |= header.first == "Content-Type";
  g_hops.push_back({request.method, request.url, request.body, contentType});
  HttpResponse response;
  auto at = request.url.find("/status/");
  if (at != std::string::npos) {
    response.status = std::stoi(request.url.substr(at + 8, 3));
    response.headers.emplace_back("Location", request.url.find("/other") != std::string::npos
                                                  ? "http://other.example/done"
                                                  : "/done");
  } else {
    response.status = 200;
  }
  return {response, std::nullopt};
}

TEST(SubscriptionNetworkingRequests, MethodsAndBodiesAcrossRedirectsAndPolicies) {
  HttpSubscriptionNetworking session;
  session.setTransportForTesting(&scriptedHops);
  struct Case {
    const char* name;
    std::string method, path;
    RedirectPolicy policy;
    std::vector<std::string> methods;  // of each hop
    bool bodyOnLastHop;
    std::optional<FetchErrorCode> error;
    int finalStatus = 200;
  };
  for (const auto& c : std::vector<Case>{
           {"POST answered 303 continues as GET", "POST", "/status/303", RedirectPolicy::follow, {"POST", "GET"}, false,
            std::nullopt},
           {"POST answered 302 continues as GET", "POST", "/status/302", RedirectPolicy::follow, {"POST", "GET"}, false,
            std::nullopt},
           {"PUT answered 302 stays PUT", "PUT", "/status/302", RedirectPolicy::follow, {"PUT", "PUT"}, true,
            std::nullopt},
           {"POST answered 307 repeats the body", "POST", "/status/307", RedirectPolicy::follow, {"POST", "POST"}, true,
            std::nullopt},
           {"DELETE answered 308 repeats the body", "DELETE", "/status/308", RedirectPolicy::follow,
            {"DELETE", "DELETE"}, true, std::nullopt},
           {"no redirects: the 302 is the answer", "POST", "/status/302", RedirectPolicy::none, {"POST"}, true,
            std::nullopt, 302},
           {"same origin followed", "POST", "/status/307", RedirectPolicy::sameOrigin, {"POST", "POST"}, true,
            std::nullopt},
           {"another origin refused", "POST", "/status/307/other", RedirectPolicy::sameOrigin, {"POST"}, true,
            FetchErrorCode::redirectRefused},
       }) {
    g_hops.clear();
    FetchRequest request;
    request.method = c.method;
    request.body = "{\"a\":1}";
    request.headers = {{"Content-Type", "application/json"}};
    request.redirects = c.policy;
    request.url = "http://api.example" + c.path;
    auto result = session.data(request);
    std::vector<std::string> methods;
    for (const auto& hop : g_hops) methods.push_back(hop.method);
    EXPECT_EQ(methods, c.methods) << c.name;
    ASSERT_FALSE(g_hops.empty()) << c.name;
    EXPECT_EQ(g_hops.back().body.empty(), !c.bodyOnLastHop) << c.name;
    EXPECT_EQ(g_hops.back().contentType, c.bodyOnLastHop) << c.name << ": Content-Type goes with the body";
    if (c.error) {
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_EQ(result.error->code, *c.error) << c.name;
    } else {
      ASSERT_TRUE(result.response) << c.name;
      EXPECT_EQ(result.response->status, c.finalStatus) << c.name;
    }
  }
}

TEST_F(SubscriptionNetworkingTest, PostsItsBodyAndRefusesABodyOnGet) {
  auto s = session();
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    FetchRequest request = get(nginx_.http("/method"));
    request.method = method;
    request.body = "account=1234&token=x";
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    auto result = s.data(request);
    ASSERT_TRUE(result.response) << method << ": " << result.error->logLine();
    EXPECT_EQ(result.response->body,
              std::string(method) + " length=20 type=application/x-www-form-urlencoded");
  }
  FetchRequest empty = get(nginx_.http("/method"));
  empty.method = "POST";
  auto posted = s.data(empty);
  ASSERT_TRUE(posted.response);
  EXPECT_EQ(posted.response->body, "POST length=0 type=") << "an empty POST still says its length";

  FetchRequest bodyOnGet = get(nginx_.http("/method"));
  bodyOnGet.body = "x";
  auto refused = s.data(bodyOnGet);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, FetchErrorCode::invalidURL);
  FetchRequest patch = get(nginx_.http("/method"));
  patch.method = "PATCH";
  ASSERT_TRUE(s.data(patch).error);
}

TEST_F(SubscriptionNetworkingTest, FollowsRedirectsWithinLimitsAndSchemes) {
  auto s = session();
  auto followed = s.data(get(nginx_.http("/r1")));
  ASSERT_TRUE(followed.response) << followed.error->logLine();
  EXPECT_EQ(followed.response->status, 200);
  EXPECT_EQ(followed.response->redirects, 2);
  EXPECT_TRUE(followed.response->body.starts_with("ss://"));
  EXPECT_EQ(followed.response->finalURL, nginx_.http("/plain/doc.txt"));

  struct Case {
    const char* name;
    std::string url;
    FetchErrorCode code;
  };
  for (const auto& c : std::vector<Case>{{"redirect loop", nginx_.http("/loop"), FetchErrorCode::tooManyRedirects},
                                         {"to a file URL", nginx_.http("/evil"), FetchErrorCode::redirectRefused},
                                         {"https down to http", nginx_.https("/down"), FetchErrorCode::redirectRefused}}) {
    auto result = s.data(get(c.url));
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code, c.code) << c.name;
  }
}

// The address check holds on every hop: a first hop it admits cannot
// redirect into an address it refuses.
TEST_F(SubscriptionNetworkingTest, AddressPolicyHoldsOnEveryHop) {
  auto s = session();
  auto loopbackOnly = [](const sockaddr* address, socklen_t) {
    return address->sa_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  };
  auto request = get(nginx_.http("/r1"));
  request.admitAddress = loopbackOnly;
  auto followed = s.data(request);
  ASSERT_TRUE(followed.response) << followed.error->logLine();
  EXPECT_EQ(followed.response->redirects, 2);

  request = get(nginx_.http("/inward"));
  request.admitAddress = loopbackOnly;
  auto inward = s.data(request);
  ASSERT_TRUE(inward.error);
  EXPECT_EQ(inward.error->httpCode(), HttpErrorCode::addressRefused) << inward.error->logLine();

  request = get(nginx_.http("/echo"));
  request.admitAddress = isPublicAddress;
  auto local = s.data(request);
  ASSERT_TRUE(local.error);
  EXPECT_EQ(local.error->httpCode(), HttpErrorCode::addressRefused) << local.error->logLine();
}

// The name check sees the name of every hop that has one, redirects
// included, before it is resolved; address literals are left to the address
// check.
TEST_F(SubscriptionNetworkingTest, NameCheckHoldsOnEveryHop) {
  auto s = session();
  struct Case {
    const char* name;
    std::string path;
    bool admit;
    std::vector<std::string> asked;
    bool refused;
  } cases[] = {
      {"literal only", "/echo", false, {}, false},
      {"redirect to an admitted name", "/away", true, {"localhost"}, false},
      {"redirect to a refused name", "/away", false, {"localhost"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    auto request = get(nginx_.http(c.path));
    request.admitName = [&](const std::string& host) {
      asked.push_back(host);
      return c.admit;
    };
    auto result = s.data(request);
    EXPECT_EQ(asked, c.asked);
    if (c.refused) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->httpCode(), HttpErrorCode::addressRefused) << result.error->logLine();
    } else {
      ASSERT_TRUE(result.response) << result.error->logLine();
      EXPECT_EQ(result.response->status, 200);
    }
  }
}

TEST_F(SubscriptionNetworkingTest, DropsCredentialsOnAHopToAnotherOrigin) {
  auto s = session();
  auto request = get("");
  request.headers.push_back({"Authorization", "Bearer secret"});
  request.headers.push_back({"Cookie", "sid=1"});
  request.headers.push_back({"X-Token", "provider"});
  request.url = nginx_.http("/same");
  auto same = s.data(request);
  ASSERT_TRUE(same.response) << same.error->logLine();
  EXPECT_EQ(same.response->body, "auth=Bearer secret cookie=sid=1 token=provider ua=clash.meta/1.19.0");
  request.url = nginx_.http("/away");
  auto away = s.data(request);
  ASSERT_TRUE(away.response) << away.error->logLine();
  EXPECT_EQ(away.response->body, "auth= cookie= token= ua=clash.meta/1.19.0");
}

TEST_F(SubscriptionNetworkingTest, DecodesGzipAndCapsTheDecodedBody) {
  auto s = session();
  auto zipped = s.data(get(nginx_.http("/gz/big.txt")));
  ASSERT_TRUE(zipped.response) << zipped.error->logLine();
  EXPECT_EQ(zipped.response->header("content-encoding"), "gzip");
  EXPECT_EQ(zipped.response->body, std::string(200 * 1024, 'a'));

  struct Case {
    const char* name;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{{"gzip body over the cap once decoded", nginx_.http("/gz/big.txt")},
                                         {"plain body over the cap", nginx_.http("/plain/big.txt")}}) {
    auto request = get(c.url);
    request.maxBodyBytes = 100 * 1024;
    auto result = s.data(request);
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code, FetchErrorCode::tooLarge) << c.name;
  }
  auto exact = get(nginx_.http("/plain/big.txt"));
  exact.maxBodyBytes = 200 * 1024;
  EXPECT_TRUE(s.data(exact).response) << "a body exactly at the cap passes";
}

TEST_F(SubscriptionNetworkingTest, RevalidatesThroughTheResponseCache) {
  auto s = session(true);
  auto request = get(nginx_.http("/plain/doc.txt"));
  request.revalidate = true;
  auto first = s.data(request);
  ASSERT_TRUE(first.response) << first.error->logLine();
  EXPECT_EQ(first.response->status, 200);
  ResponseCache cache(dir_ / "cache");
  fs::path file = cache.fileFor("GET", request.url);
  ASSERT_TRUE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(file, cache.fileFor("GET", nginx_.http("/plain/doc.txt?x")));

  auto second = s.data(request);
  ASSERT_TRUE(second.response) << second.error->logLine();
  EXPECT_EQ(second.response->status, 304);
  ASSERT_TRUE(second.response->cachedBody);
  EXPECT_EQ(*second.response->cachedBody, first.response->body);

  request.revalidate = false;
  auto unconditional = s.data(request);
  ASSERT_TRUE(unconditional.response);
  EXPECT_EQ(unconditional.response->status, 200);
}

TEST_F(SubscriptionNetworkingTest, ACacheFileOfAnotherURLIsNoAnswer) {
  ResponseCache cache(dir_ / "cache");
  std::string url = nginx_.http("/plain/doc.txt");
  cache.store("GET", {.url = "http://elsewhere/x", .etag = "\"1\"", .lastModified = std::nullopt, .body = "old"});
  fs::rename(cache.fileFor("GET", "http://elsewhere/x"), cache.fileFor("GET", url));
  EXPECT_FALSE(cache.load("GET", url));
}

}  // namespace
}  // namespace vindle::net
