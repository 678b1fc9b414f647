// The interception server's HTTP work per message: reading and rewriting a
// 1 KB request head, and a 100 KB body through 10 body rules with and
// without the PCRE2 JIT (compare the two for the ratio).
#include <benchmark/benchmark.h>

#include <string>

#include "interception/http_interceptor.h"
#include "interception/http_message.h"
#include "interception/rewrite.h"

namespace {

using namespace vindle::interception;

std::string head_1k() {
  std::string head = "GET /static/app/bundle.js?v=20261217 HTTP/1.1\r\nHost: www.example.com\r\n";
  const char* names[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer", "Cookie",
                         "Sec-Fetch-Mode", "Cache-Control"};
  for (int i = 0; head.size() < 1000; ++i) head += std::string(names[i % 8]) + ": " + std::string(90, 'a' + i % 26) + "\r\n";
  return head + "\r\n";
}

void BM_ParseAndRewriteHead1K(benchmark::State& state) {
  std::string head = head_1k();
  RewriteEngine rules;
  rules.add_rule({"1", RewriteRule::Action::replace_header, "user-agent", "bench"});
  rules.add_rule({"2", RewriteRule::Action::replace_header, "accept-language", "en"});
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  for (auto _ : state) {
    auto p = parse_request(bytes);
    rewrite(rules, p.message, true);
    auto out = serialize(p.message);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(head.size()));
}
BENCHMARK(BM_ParseAndRewriteHead1K);

void BM_HandlerHead1K(benchmark::State& state) {
  std::string head = head_1k();
  RewriteEngine rules;
  rules.add_rule({"1", RewriteRule::Action::replace_header, "user-agent", "bench"});
  HttpInterceptor handler({.rewrite = &rules});
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  for (auto _ : state) {
    auto out = handler.from_client(bytes);
    benchmark::DoNotOptimize(out.forward.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerHead1K);

void BM_BodyRules100K(benchmark::State& state) {
  RewriteEngine rules(RewriteEngine::Options{.jit = state.range(0) != 0});
  const char* patterns[] = {"https?://ads\\.[a-z]+\\.com", "\"tracking\":\\s*true", "<script[^>]*analytics[^>]*>",
                            "(foo|bar)baz\\d+", "token=[A-Za-z0-9]{32}", "\\bdebug\\b", "(?i)advertisement",
                            "data-id=\"(\\d+)\"", "[a-f0-9]{8}-[a-f0-9]{4}", "x{3,}y"};
  for (int i = 0; i < 10; ++i) rules.add_rule({std::to_string(i), RewriteRule::Action::replace_body, patterns[i], "[$1]"});
  std::string body;
  while (body.size() < 100 * 1024)
    body += "<div data-id=\"12345\" class=\"item\">lorem ipsum dolor sit amet, debug advertisement foobaz7</div>\n";
  for (auto _ : state) {
    std::string out = rules.apply_body_rules(body);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_BodyRules100K)->Arg(1)->Arg(0)->ArgName("jit");

}  // namespace
