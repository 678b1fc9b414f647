// vindleproxy-scriptd: runs user scripts for the tunnel helper. Started by
// the helper with one end of a socketpair as descriptor 3 (or --fd N); it
// locks itself in (worker_sandbox.h), says "ready" and then serves runs until
// the helper closes its end. It opens no file: scripts arrive as text, and
// everything outside JavaScript goes through the helper as frames.

#include <jsc/jsc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "scripting/legacy_engine.h"
#include "scripting/script_engine.h"
#include "scripting/script_protocol.h"
#include "scripting/worker_sandbox.h"

// The leak checker stops the world with ptrace from a forked tracer, which
// the sandbox refuses; the worker is killed, not torn down, anyway.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace vindle::scripting {
namespace {

class Worker final : public ScriptServices, public LegacyServices {
 public:
  explicit Worker(int fd) : fd_(fd), engine_(*this), legacy_(*this) {}

  int serve() {
    for (;;) {
      while (!queued_.empty()) {
        Json frame = std::move(queued_.front());
        queued_.pop_front();
        handle(frame);
      }
      auto wait = engine_.serviceTimers();
      if (!queued_.empty()) continue;
      int timeout = -1;
      if (wait) timeout = static_cast<int>(std::min<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count() + 1, 60000));
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, timeout);
      if (n < 0 && errno != EINTR) return 1;
      if (n <= 0) continue;
      if (!readAvailable()) return 0;
    }
  }

  // ScriptServices
  void log(std::uint64_t run, const std::string& line) override {
    send({{"t", "log"}, {"run", run}, {"line", line}});
  }
  Json call(std::uint64_t run, const Json& request) override {
    const std::uint64_t call = nextCall_++;
    Json frame = request;
    frame["t"] = "call";
    frame["run"] = run;
    frame["call"] = call;
    if (!send(frame)) return nullptr;
    // Frames that arrive meanwhile wait their turn in the main loop.
    for (;;) {
      Json in;
      if (!readFrame(fd_, reader_, in)) std::_Exit(0);
      if (in.value("t", "") == "reply" && in.value("call", std::uint64_t(0)) == call) return in.value("result", Json());
      queued_.push_back(std::move(in));
    }
  }
  void request(std::uint64_t run, std::uint64_t call, const Json& request) override {
    Json frame = request;
    frame["t"] = "req";
    frame["run"] = run;
    frame["call"] = call;
    send(frame);
  }
  void done(std::uint64_t run, std::int64_t generation, const ScriptOutcome& outcome) override {
    send({{"t", "done"}, {"run", run}, {"gen", generation}, {"outcome", toJSON(outcome)}});
  }

  // LegacyServices
  void legacyLog(std::string_view level, const std::string& line) override {
    send({{"t", "log"}, {"run", 0}, {"line", line}, {"level", level}});
  }
  void legacyRequest(std::uint64_t call, const Json& request) override { this->request(0, call, request); }

  bool send(const Json& frame) {
    if (writeFrame(fd_, frame)) return true;
    std::_Exit(0);  // the helper is gone
  }

 private:
  bool readAvailable() {
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    reader_.append(chunk, static_cast<std::size_t>(n));
    for (;;) {
      Json frame;
      auto status = reader_.next(frame);
      if (status == FrameReader::Status::needMore) return true;
      if (status == FrameReader::Status::broken) return false;
      queued_.push_back(std::move(frame));
    }
  }

  void handle(const Json& frame) {
    const std::string type = frame.value("t", "");
    if (type == "run") {
      auto request = runRequestFromFrame(frame);
      if (!request) {
        done(frameRun(frame), frameGeneration(frame), ScriptOutcome::passthrough());
        return;
      }
      engine_.start(std::move(*request));
    } else if (type == "legacy") {
      // A message for an interception server's context; the script comes
      // with the first message of each context and with every change.
      const auto context = frame.value("context", std::uint64_t(0));
      if (auto script = frame.find("script"); script != frame.end() && script->is_string())
        legacy_.load(context, script->get<std::string>());
      auto view = frame.find("view");
      Json result = view != frame.end() && view->is_object()
                        ? legacy_.run(context, frame.value("kind", "") == "response", *view)
                        : Json{{"calls", Json::array()}};
      send({{"t", "done"}, {"run", frameRun(frame)}, {"gen", frameGeneration(frame)},
            {"legacy", std::move(result)}});
    } else if (type == "legacy.close") {
      legacy_.close(frame.value("context", std::uint64_t(0)));
    } else if (type == "answer") {
      const auto call = frame.value("call", std::uint64_t(0));
      if (!legacy_.deliver(call, frame)) engine_.deliver(call, frame);
    }
  }

  int fd_;
  FrameReader reader_;
  std::deque<Json> queued_;
  std::uint64_t nextCall_ = 1;
  ScriptEngine engine_;
  LegacyEngine legacy_;
};

}  // namespace
}  // namespace vindle::scripting

int main(int argc, char** argv) {
  using namespace vindle::scripting;
  int fd = 3;
  SandboxOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (key == "--fd") fd = static_cast<int>(value);
    else if (key == "--uid") options.uid = static_cast<uid_t>(value);
    else if (key == "--gid") options.gid = static_cast<gid_t>(value);
  }
  // Scripts run in the interpreter: no JIT writing machine code into
  // executable memory, and no WebAssembly. Set before the engine's first
  // context.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
  jsc_options_set_boolean("useWasm", FALSE);
  // The engine and its threads start before the sandbox: the first context
  // reads the process's memory map, which the sandbox no longer allows.
  auto worker = std::make_unique<Worker>(fd);
  {
    bool landlocked = false;
    std::string error = enterSandbox(options, landlocked);
    if (!error.empty()) {
      std::fprintf(stderr, "vindleproxy-scriptd: %s\n", error.c_str());
      return 2;
    }
    worker->send({{"t", "ready"}, {"pid", ::getpid()}, {"landlock", landlocked}});
  }
  return worker->serve();
}
