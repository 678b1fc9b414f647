// Clash profile reading and writing against a bare libyaml event pass over the
// same text, with the peak heap of each pass beside the text size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "clash/yaml_reader.h"
#include "profiles/config_format_bridge.h"
#include "profiles/format_sniffer.h"
#include "profiles/profile_activation.h"

namespace {

// Heap accounting for this program: bytes in use and their high-water mark
// (malloc, calloc, realloc and free are interposed below).
std::atomic<std::size_t> gInUse{0};
std::atomic<std::size_t> gPeak{0};

void noteAlloc(void* p) {
  if (!p) return;
  std::size_t now = gInUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

void noteFree(void* p) {
  if (p) gInUse.fetch_sub(malloc_usable_size(p));
}

// A block-style profile as subscription services write them.
std::string profileText(int proxies, int rules) {
  std::string t = "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n\nproxies:\n";
  for (int i = 0; i < proxies; ++i) {
    std::string n = std::to_string(i);
    t += "  - name: \"HK " + n + "\"\n    type: vmess\n    server: hk" + n + ".example.com\n    port: 443\n"
         "    uuid: b831381d-6324-4d53-ad4f-8cda48b30811\n    alterId: 0\n    cipher: auto\n    tls: true\n"
         "    servername: cdn.example.com\n    network: ws\n    ws-opts:\n      path: /ray\n      headers:\n"
         "        Host: cdn.example.com\n    udp: true\n";
  }
  t += "\nproxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
  for (int i = 0; i < proxies; ++i) t += "      - \"HK " + std::to_string(i) + "\"\n";
  t += "\nrules:\n";
  for (int i = 0; i < rules; ++i) {
    std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: t += "  - DOMAIN-SUFFIX,site" + n + ".example.com,Proxy\n"; break;
      case 1: t += "  - DOMAIN-KEYWORD,keyword" + n + ",DIRECT\n"; break;
      case 2: t += "  - IP-CIDR,10." + std::to_string(i % 256) + ".0.0/16,DIRECT,no-resolve\n"; break;
      default: t += "  - DOMAIN,host" + n + ".example.org,REJECT\n"; break;
    }
  }
  t += "  - MATCH,Proxy\n";
  return t;
}

const std::string& profile() {
  static const std::string text = profileText(5000, 20000);
  return text;
}

void reportHeap(benchmark::State& state, std::size_t base) {
  state.counters["text_MB"] = static_cast<double>(profile().size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(gPeak.load() - base) / 1e6;
  state.counters["heap_per_text"] = static_cast<double>(gPeak.load() - base) / static_cast<double>(profile().size());
}

void BM_LibyamlEventPass(benchmark::State& state) {
  const std::string& text = profile();
  gPeak = gInUse.load();
  std::size_t base = gInUse.load();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::size_t events = 0;
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) break;
      bool end = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      ++events;
      if (end) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  reportHeap(state, base);
}
BENCHMARK(BM_LibyamlEventPass)->Unit(benchmark::kMillisecond);

// The node tree alone, before the profile model is built from it.
void BM_ReadTree(benchmark::State& state) {
  const std::string& text = profile();
  gPeak = gInUse.load();
  std::size_t base = gInUse.load();
  for (auto _ : state) {
    vindle::yaml::ReadResult r = vindle::yaml::read(text);
    if (!r.root) state.SkipWithError("bad read");
    benchmark::DoNotOptimize(r);
  }
  reportHeap(state, base);
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

void BM_ParseProfile(benchmark::State& state) {
  const std::string& text = profile();
  gPeak = gInUse.load();
  std::size_t base = gInUse.load();
  for (auto _ : state) {
    vindle::ClashParseResult r = vindle::ClashConfigParser::parse(text);
    if (!r.config || r.config->proxies.size() != 5000 || r.config->rules.size() != 20001) state.SkipWithError("bad read");
    benchmark::DoNotOptimize(r);
  }
  reportHeap(state, base);
}
BENCHMARK(BM_ParseProfile)->Unit(benchmark::kMillisecond);

void BM_EmitProfile(benchmark::State& state) {
  vindle::ClashConfig config = *vindle::ClashConfigParser::parse(profile()).config;
  gPeak = gInUse.load();
  std::size_t base = gInUse.load();
  for (auto _ : state) {
    vindle::yaml::WriteResult w = vindle::ClashConfigEmitter::yaml(config);
    if (!w.text) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(w);
  }
  reportHeap(state, base);
}
BENCHMARK(BM_EmitProfile)->Unit(benchmark::kMillisecond);

// Import of the same profile: detection, conversion into servers, groups and
// rules, and the engine input of the converted profile. Compare each with
// BM_ParseProfile.
void BM_SniffProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto format = vindle::profiles::ConfigSourceSniffer::sniff(profile());
    if (format != vindle::profiles::SourceFormat::clash) state.SkipWithError("not detected");
  }
}
BENCHMARK(BM_SniffProfile)->Unit(benchmark::kMillisecond);

void BM_ConvertProfile(benchmark::State& state) {
  vindle::ClashConfig config = *vindle::ClashConfigParser::parse(profile()).config;
  for (auto _ : state) {
    auto result = vindle::profiles::ConfigFormatBridge::convert(config);
    if (result.servers.size() != 5000) state.SkipWithError("bad conversion");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ConvertProfile)->Unit(benchmark::kMillisecond);

void BM_EngineInput(benchmark::State& state) {
  auto converted = vindle::profiles::ConfigFormatBridge::convert(*vindle::ClashConfigParser::parse(profile()).config);
  vindle::storage::ResolvedProfile resolved;
  resolved.servers = converted.servers;
  resolved.groups = converted.groups;
  resolved.rules = converted.rules;
  resolved.selections = {{"Proxy", "HK 4999"}};
  for (auto _ : state) {
    auto input = vindle::profiles::ClashProfileActivator::engineInput(resolved);
    if (input.outbounds.size() != 5000) state.SkipWithError("bad input");
    benchmark::DoNotOptimize(input);
  }
}
BENCHMARK(BM_EngineInput)->Unit(benchmark::kMillisecond);

// Nine levels of nine aliases each: refused at the alias cap.
void BM_AliasBombRefused(benchmark::State& state) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]\n";
  }
  gPeak = gInUse.load();
  std::size_t base = gInUse.load();
  for (auto _ : state) {
    vindle::ClashParseResult r = vindle::ClashConfigParser::parse(text);
    if (!r.error) state.SkipWithError("the bomb was read");
  }
  state.counters["peak_heap_MB"] = static_cast<double>(gPeak.load() - base) / 1e6;
}
BENCHMARK(BM_AliasBombRefused)->Unit(benchmark::kMicrosecond);

}  // namespace

// Every allocation of the program, libyaml's included, passes through here.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  void* p = __libc_malloc(size);
  noteAlloc(p);
  return p;
}
void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  noteAlloc(p);
  return p;
}
void* realloc(void* old, std::size_t size) {
  noteFree(old);
  void* p = __libc_realloc(old, size);
  noteAlloc(p ? p : (size == 0 ? nullptr : old));
  return p;
}
void free(void* p) {
  noteFree(p);
  __libc_free(p);
}
}
