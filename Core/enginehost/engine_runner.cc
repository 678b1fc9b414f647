#include "enginehost/engine_runner.h"

namespace vindle::enginehost {

struct EngineRunner::Impl {};

EngineError EngineError::invalidConfig() { return EngineError(Kind::invalidConfig, "Invalid configuration format"); }

SubscriptionFetcher::Result NoHTTPSubscriptionFetcher::fetch(const std::string&) {
  return {{}, std::string("no HTTP client")};
}

RunnerServices RunnerServices::standard() { return {}; }

EngineRunner::EngineRunner(NativeCoreBridge& bridge, RunnerServices services)
    : bridge_(bridge), services_(std::move(services)), impl_(std::make_unique<Impl>()) {}
EngineRunner::~EngineRunner() = default;

EngineRunner& EngineRunner::shared() {
  static auto* runner = new EngineRunner(NativeCoreBridge::shared(), RunnerServices::standard());
  return *runner;
}

void EngineRunner::start(const EngineConfig&, std::int32_t) { throw EngineError::invalidConfig(); }
bool EngineRunner::isRunning() { return false; }
void EngineRunner::reload(const EngineConfig&) {}
void EngineRunner::stopForExit() {}
void EngineRunner::stop() {}
std::string EngineRunner::statisticsJSON() { return bridge_.statisticsJSON(); }
std::string EngineRunner::stats() { return bridge_.statisticsJSON(); }
std::optional<EngineConfig> EngineRunner::currentConfig() { return std::nullopt; }
std::int32_t EngineRunner::tunFd() { return -1; }

}  // namespace vindle::enginehost
