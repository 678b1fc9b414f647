// Ad-block lookups: the domain suffix trie against the engine's blocked-domain
// set and a plain unordered_set walked suffix by suffix, on 100,000 listed
// names; queries of 2 to 6 labels that hit (a listed name or below it) or miss.
// Each run also reports the heap bytes its structure took (glibc mallinfo2).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "dns/domain_trie.h"
#include "route/blockset.h"

namespace {

constexpr std::size_t kNames = 100000;

std::string word(std::mt19937& r, int min, int max) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> len(min, max), ch(0, 35);
  std::string s;
  for (int n = len(r); n > 0; --n) s += letters[ch(r)];
  return s;
}

const std::vector<std::string>& listed() {
  static const std::vector<std::string> names = [] {
    std::mt19937 r(11);
    const char* tlds[] = {"com", "net", "org", "io", "de", "co.uk", "info"};
    std::vector<std::string> out;
    out.reserve(kNames);
    for (std::size_t i = 0; i < kNames; ++i) {
      std::string name = word(r, 4, 12) + "." + tlds[i % 7];
      if (i % 3 == 0) name = word(r, 2, 8) + "." + name;  // some listed names have three labels
      out.push_back(std::move(name));
    }
    return out;
  }();
  return names;
}

// Queries with `labels` labels: hits are listed names with labels added in
// front; misses are fresh names under the same top-level domains.
std::vector<std::string> queries(int labels, bool hit) {
  std::mt19937 r(labels * 2 + hit);
  std::vector<std::string> out;
  const auto& names = listed();
  for (int i = 0; i < 4096; ++i) {
    std::string base = hit ? names[r() % names.size()] : word(r, 5, 12) + ".com";
    int have = 1 + static_cast<int>(std::count(base.begin(), base.end(), '.'));
    while (have < labels) {
      base = word(r, 2, 8) + "." + base;
      ++have;
    }
    out.push_back(base);
  }
  return out;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

struct SuffixSet {
  std::unordered_set<std::string> names;
  bool contains(const std::string& host) const {
    std::string_view h = host;
    for (;;) {
      if (names.count(std::string(h))) return true;
      auto dot = h.find('.');
      if (dot == std::string_view::npos) return false;
      h.remove_prefix(dot + 1);
    }
  }
};

template <class Build, class Contains>
void run(benchmark::State& state, Build build, Contains contains) {
  int labels = static_cast<int>(state.range(0));
  bool hit = state.range(1) != 0;
  std::size_t before = heapInUse();
  auto structure = build();
  std::size_t bytes = heapInUse() - before;
  auto qs = queries(labels, hit);
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += contains(structure, qs[i++ & 4095]) ? 1 : 0;
  }
  if (hit && found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a hit was missed");
  if (!hit && found != 0) state.SkipWithError("a miss was found");
  state.counters["heap_MB"] = static_cast<double>(bytes) / 1e6;
}

void Trie(benchmark::State& state) {
  run(
      state,
      [] {
        auto set = vindle::dns::AdBlockRuleSet::make(listed(), {}, "bench", std::nullopt);
        return set;
      },
      [](const vindle::dns::AdBlockRuleSet& set, const std::string& q) { return set.isBlocked(q); });
}

void Blockset(benchmark::State& state) {
  struct Owner {
    vc_blockset_t* set = nullptr;
    Owner() = default;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { vc_blockset_free(set); }
  };
  run(
      state,
      [] {
        auto owner = std::make_unique<Owner>();
        owner->set = vc_blockset_new(kNames);
        for (const auto& n : listed()) vc_blockset_add(owner->set, n.c_str());
        return owner;
      },
      [](const std::unique_ptr<Owner>& o, const std::string& q) { return vc_blockset_contains(o->set, q.c_str()) != 0; });
}

void UnorderedSet(benchmark::State& state) {
  run(
      state,
      [] {
        SuffixSet s;
        s.names.reserve(kNames);
        for (const auto& n : listed()) s.names.insert(n);
        return s;
      },
      [](const SuffixSet& s, const std::string& q) { return s.contains(q); });
}

void args(benchmark::internal::Benchmark* b) {
  for (int labels = 2; labels <= 6; ++labels)
    for (int hit : {1, 0}) b->Args({labels, hit});
  b->ArgNames({"labels", "hit"});
}

BENCHMARK(Trie)->Apply(args);
BENCHMARK(Blockset)->Apply(args);
BENCHMARK(UnorderedSet)->Apply(args);

}  // namespace
