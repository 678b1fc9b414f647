// The configuration editor's rule list over a 20,000-rule entry: each filter
// change (search text, category, policy) matches the whole list again and
// builds the first page of rows; "Show more" builds the next page.

#include <benchmark/benchmark.h>

#include <QString>

#include <string>
#include <vector>

#include "app_models/profiles/config_editor_model.h"

namespace {

using vindle::RoutingRule;
using vindle::RulePolicy;
using vindle::RuleType;
using vindle::app::RuleCategory;
using vindle::app::RuleEditorModel;
using vindle::app::SectionBinding;

std::vector<RoutingRule> manyRules(int count) {
  const RuleType kinds[] = {RuleType::domainSuffix, RuleType::domain, RuleType::domainKeyword, RuleType::ipCIDR,
                            RuleType::geoip, RuleType::processName};
  const RulePolicy policies[] = {RulePolicy::Kind::proxy, RulePolicy::Kind::direct, RulePolicy::Kind::reject,
                                 RulePolicy::Kind::rejectTinyGif, RulePolicy::custom("Streaming")};
  std::vector<RoutingRule> rules;
  rules.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    RoutingRule rule;
    rule.type = kinds[i % 6];
    rule.value = rule.type == RuleType::ipCIDR ? "10." + std::to_string(i % 256) + ".0.0/16"
                                               : "Site" + std::to_string(i) + ".Example.com";
    rule.policy = policies[i % 5];
    rules.push_back(std::move(rule));
  }
  return rules;
}

// One keystroke of the search field: a new query, the count, the first page.
void BM_Search(benchmark::State& state) {
  auto rules = manyRules(static_cast<int>(state.range(0)));
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  const QString queries[] = {QStringLiteral(" reject "), QStringLiteral("site19"), QStringLiteral("zzz")};
  int n = 0;
  for (auto _ : state) {
    model.setSearch(queries[n++ % 3]);
    benchmark::DoNotOptimize(model.header());
    benchmark::DoNotOptimize(model.shownRows());
  }
}
BENCHMARK(BM_Search)->Arg(20000)->Unit(benchmark::kMillisecond);

// The category and policy pickers: both filters change, the list is matched again.
void BM_CategoryAndPolicy(benchmark::State& state) {
  auto rules = manyRules(static_cast<int>(state.range(0)));
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  int n = 0;
  for (auto _ : state) {
    const bool odd = n++ % 2;
    model.setCategory(odd ? RuleCategory::domain : RuleCategory::all);
    model.setPolicyFilter(odd ? std::optional<QString>(QStringLiteral("REJECT")) : std::nullopt);
    benchmark::DoNotOptimize(model.shownRows());
    benchmark::DoNotOptimize(model.policyOptions());
  }
}
BENCHMARK(BM_CategoryAndPolicy)->Arg(20000)->Unit(benchmark::kMillisecond);

// "Show 150 more": the next page of rows, from the first page to the last.
void BM_ShowMore(benchmark::State& state) {
  auto rules = manyRules(static_cast<int>(state.range(0)));
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  for (auto _ : state) {
    const int from = model.shown();
    model.showMore();
    benchmark::DoNotOptimize(model.shownRows(from, model.shown()));
    if (!model.hasMore()) model.setSearch(model.search().isEmpty() ? QStringLiteral(" ") : QString());
  }
}
BENCHMARK(BM_ShowMore)->Arg(20000)->Unit(benchmark::kMillisecond);

// "Show all": every one of the 20,000 rows at once (the rows' texts, not widgets).
void BM_ShowAll(benchmark::State& state) {
  auto rules = manyRules(static_cast<int>(state.range(0)));
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  for (auto _ : state) {
    model.showAll();
    benchmark::DoNotOptimize(model.shownRows());
  }
}
BENCHMARK(BM_ShowAll)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
