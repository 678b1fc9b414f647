// The rule browser's host tester over a large profile: 100,000 rules of the
// three domain kinds and other types it passes over, tested with a host that
// no rule takes (the whole list walked) and with one taken near the end.

#include <benchmark/benchmark.h>

#include <QString>

#include <string>
#include <vector>

#include "app_models/routing/rule_browser_model.h"

namespace {

std::vector<vindle::RoutingRule> manyRules(int count) {
  using vindle::RuleType;
  const RuleType kinds[] = {RuleType::domainSuffix, RuleType::domain, RuleType::domainKeyword, RuleType::ipCIDR,
                            RuleType::geosite};
  std::vector<vindle::RoutingRule> rules;
  rules.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) {
    vindle::RoutingRule rule;
    rule.type = kinds[i % 5];
    rule.value = rule.type == RuleType::ipCIDR ? "10." + std::to_string(i % 256) + ".0.0/16"
                                               : "Site" + std::to_string(i) + ".Example.com";
    rule.policy = i % 2 ? vindle::RulePolicy(vindle::RulePolicy::Kind::direct) : vindle::RulePolicy::custom("Proxies");
    rules.push_back(std::move(rule));
  }
  return rules;
}

void BM_HostTestNoMatch(benchmark::State& state) {
  const auto rules = manyRules(static_cast<int>(state.range(0)));
  const QString host = QStringLiteral("  www.nowhere.invalid ");
  for (auto _ : state) benchmark::DoNotOptimize(vindle::app::hostTestAnswer(rules, host));
}
BENCHMARK(BM_HostTestNoMatch)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_HostTestLateSuffix(benchmark::State& state) {
  const auto rules = manyRules(static_cast<int>(state.range(0)));
  const QString host = QStringLiteral("cdn.site99995.example.com");
  for (auto _ : state) benchmark::DoNotOptimize(vindle::app::hostTestAnswer(rules, host));
}
BENCHMARK(BM_HostTestLateSuffix)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
