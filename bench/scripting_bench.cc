// Script runs through the sandboxed worker and body decoding against the
// reference programs. Prints figures; asserts nothing.
//   bench-scripting WORKER
// 1. 1,000 trivial http-request runs, one after another: p50 and p99 of the
//    time from run() to the completion; then the worker's resident memory
//    after 1,000 and after 10,000 runs.
// 1b. The same for messages to one long-lived interception-script context
//    (a global counter), whose memory must not grow with the messages.
// 2. 1 MiB of text compressed with brotli and gzip: the in-process decoder
//    against `brotli -d` and `gzip -dc` (each best of 20), as a ratio of
//    their time to ours (1 = as fast, higher = faster).
#include <brotli/encode.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "http_body/http_body.h"
#include "scripting/script_host.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double runOnce(vindle::scripting::ScriptHost& host, const std::string& path) {
  vindle::scripting::ScriptItemConfig item;
  item.scriptPath = path;
  item.timeout = 5;
  vindle::scripting::ScriptMessageData message;
  message.url = "https://web.test/";
  message.method = "GET";
  std::promise<void> done;
  auto start = Clock::now();
  host.run(item, vindle::scripting::ScriptKind::httpRequest, message,
           [&](vindle::scripting::ScriptOutcome) { done.set_value(); });
  done.get_future().wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double legacyOnce(vindle::scripting::ScriptHost& host, std::uint64_t context) {
  std::promise<void> done;
  auto start = Clock::now();
  host.runLegacy(context, false, {{"url", "/"}, {"method", "GET"}, {"headers", {{"Host", "web.test"}}}},
                 std::chrono::seconds(5), [&](std::optional<vindle::scripting::Json>) { done.set_value(); });
  done.get_future().wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double bestOf(int n, const std::function<void()>& f) {
  double best = 1e18;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-scripting WORKER\n");
    return 2;
  }
  fs::path dir = fs::temp_directory_path() / ("vindle-bench-scripting-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  std::string script = (dir / "trivial.js").string();
  std::ofstream(script) << "$done({});";
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

  vindle::scripting::ScriptHostOptions options;
  options.workerPath = argv[1];
  vindle::scripting::ScriptHost host(std::move(options));
  runOnce(host, script);  // the worker starts
  std::vector<double> times;
  for (int i = 0; i < 1000; ++i) times.push_back(runOnce(host, script));
  std::sort(times.begin(), times.end());
  long rss1000 = rssKiB(host.workerPid());
  for (int i = 0; i < 9000; ++i) runOnce(host, script);
  long rss10000 = rssKiB(host.workerPid());
  std::printf("script runs: p50 %.3f ms, p99 %.3f ms (1,000 runs)\n", times[500], times[990]);
  std::printf("worker RSS: %ld KiB after 1,000 runs, %ld KiB after 10,000\n", rss1000, rss10000);

  const auto context = host.openLegacyContext("var n = (typeof n === 'number' ? n : 0) + 1; $done({body: 'n' + n});");
  legacyOnce(host, context);
  times.clear();
  for (int i = 0; i < 1000; ++i) times.push_back(legacyOnce(host, context));
  std::sort(times.begin(), times.end());
  rss1000 = rssKiB(host.workerPid());
  for (int i = 0; i < 9000; ++i) legacyOnce(host, context);
  rss10000 = rssKiB(host.workerPid());
  std::printf("interception script messages: p50 %.3f ms, p99 %.3f ms (1,000 messages)\n", times[500], times[990]);
  std::printf("worker RSS: %ld KiB after 1,000 messages, %ld KiB after 10,000\n", rss1000, rss10000);

  // 1 MiB of log-like text.
  std::mt19937 random(7);
  std::string text;
  while (text.size() < (1u << 20)) {
    text += "2025-06-0" + std::to_string(random() % 9 + 1) + " host" + std::to_string(random() % 50) +
            " GET /path/" + std::to_string(random() % 100000) + " 200 " + std::to_string(random() % 9000) + "\n";
  }
  text.resize(1u << 20);
  vindle::enginehost::Bytes plain(text.begin(), text.end());
  size_t brSize = BrotliEncoderMaxCompressedSize(plain.size());
  vindle::enginehost::Bytes br(brSize);
  BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, plain.size(), plain.data(), &brSize, br.data());
  br.resize(brSize);
  std::ofstream(dir / "body.br", std::ios::binary).write(reinterpret_cast<const char*>(br.data()), br.size());
  gzFile gz = gzopen((dir / "body.gz").c_str(), "wb9");
  gzwrite(gz, plain.data(), static_cast<unsigned>(plain.size()));
  gzclose(gz);
  std::ifstream gzIn(dir / "body.gz", std::ios::binary);
  vindle::enginehost::Bytes gzBytes((std::istreambuf_iterator<char>(gzIn)), std::istreambuf_iterator<char>());

  auto shell = [](const std::string& command) { return std::system(command.c_str()); };
  for (auto [name, coding, body, command] :
       {std::tuple{"brotli", "br", br, "brotli -d -c " + (dir / "body.br").string() + " > /dev/null"},
        std::tuple{"gzip", "gzip", gzBytes, "gzip -dc " + (dir / "body.gz").string() + " > /dev/null"}}) {
    double ours = bestOf(20, [&] { vindle::enginehost::decodeHTTPBody(body, std::string_view(coding)); });
    double theirs = bestOf(20, [&] { shell(command); });
    std::printf("%s 1 MiB decode: ours %.2f ms, %s %.2f ms (process included), ratio %.2f\n", name, ours,
                command.substr(0, command.find(' ')).c_str(), theirs, theirs / ours);
  }
  fs::remove_all(dir);
  return 0;
}
