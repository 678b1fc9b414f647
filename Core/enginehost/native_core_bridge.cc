#include "enginehost/native_core_bridge.h"

namespace vindle::enginehost {

struct NativeCoreBridge::Impl {};

NativeCoreError::NativeCoreError(Kind kind, int code, const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code) {}
NativeCoreError NativeCoreError::startFailed(int code) {
  return NativeCoreError(Kind::startFailed, code, "vc_engine_start failed with code " + std::to_string(code));
}
NativeCoreError NativeCoreError::engineCreationFailed() {
  return NativeCoreError(Kind::engineCreationFailed, 0, "Failed to create native C engine instance");
}

BridgeServices BridgeServices::standard() { return {}; }

NativeCoreBridge::NativeCoreBridge(NativeEngineLibrary& library, BridgeServices services)
    : library_(library), services_(std::move(services)), impl_(std::make_unique<Impl>()) {}
NativeCoreBridge::~NativeCoreBridge() = default;

NativeCoreBridge& NativeCoreBridge::shared() {
  static auto* bridge = new NativeCoreBridge(vindleCoreEngineLibrary(), BridgeServices::standard());
  return *bridge;
}

void NativeCoreBridge::stopForExit() {}
void NativeCoreBridge::scheduleIPv6Probe() {}
void NativeCoreBridge::notifyNetworkChanged() {}
std::string NativeCoreBridge::statisticsJSON() {
  return R"({"txBytes":0,"rxBytes":0,"txSpeed":0.0,"rxSpeed":0.0,"activeConnections":0})";
}

}  // namespace vindle::enginehost
