// The interception server's HTTP work per message, through its handler (the
// engine's HTTP relay over memory): a 1 KB request head with a header rule,
// and a 100 KB response with no rules and through 10 body rules.
#include <benchmark/benchmark.h>

#include <string>

#include "interception/http_interceptor.h"
#include "interception/rewrite.h"

namespace {

using namespace vindle::interception;

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string head_1k() {
  std::string head = "GET /static/app/bundle.js?v=20261217 HTTP/1.1\r\nHost: www.example.com\r\n";
  const char* names[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer", "Cookie",
                         "Sec-Fetch-Mode", "Cache-Control"};
  for (int i = 0; head.size() < 1000; ++i) head += std::string(names[i % 8]) + ": " + std::string(90, 'a' + i % 26) + "\r\n";
  return head + "\r\n";
}

void BM_HandlerHead1K(benchmark::State& state) {
  std::string head = head_1k();
  RewriteEngine rules;
  rules.add_rule({"1", RewriteRule::Action::replace_header, "user-agent", "bench"});
  HttpInterceptor handler({.rewrite = &rules});
  for (auto _ : state) {
    auto out = handler.from_client(span_of(head));
    benchmark::DoNotOptimize(out.forward.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(head.size()));
}
BENCHMARK(BM_HandlerHead1K);

// One exchange per iteration: a short request, then a 100 KB response; with
// range(0) set, through 10 body rules.
void BM_HandlerResponse100K(benchmark::State& state) {
  RewriteEngine rules;
  const char* patterns[] = {"https?://ads\\.[a-z]+\\.com", "\"tracking\":\\s*true", "<script[^>]*analytics[^>]*>",
                            "(foo|bar)baz\\d+", "token=[A-Za-z0-9]{32}", "\\bdebug\\b", "(?i)advertisement",
                            "data-id=\"(\\d+)\"", "[a-f0-9]{8}-[a-f0-9]{4}", "x{3,}y"};
  if (state.range(0) != 0)
    for (int i = 0; i < 10; ++i) rules.add_rule({std::to_string(i), RewriteRule::Action::replace_body, patterns[i], "[$1]"});
  std::string body;
  while (body.size() < 100 * 1024)
    body += "<div data-id=\"12345\" class=\"item\">lorem ipsum dolor sit amet, debug advertisement foobaz7</div>\n";
  std::string request = "GET /page HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  HttpInterceptor handler({.rewrite = &rules});
  for (auto _ : state) {
    auto up = handler.from_client(span_of(request));
    auto down = handler.from_server(span_of(response));
    benchmark::DoNotOptimize(up.forward.data());
    benchmark::DoNotOptimize(down.forward.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(response.size()));
}
BENCHMARK(BM_HandlerResponse100K)->Arg(0)->Arg(1)->ArgName("rules");

}  // namespace
