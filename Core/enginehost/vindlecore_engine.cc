#include "enginehost/native_engine.h"

namespace vindle::enginehost {

NativeEngineLibrary& vindleCoreEngineLibrary() {
  struct Placeholder final : NativeEngineLibrary {
    std::unique_ptr<NativeEngine> create() override { return nullptr; }
    void setGeoIPDirectory(const std::string&) override {}
    void setMapLocalDirectory(const std::string&) override {}
    void dnsCachePut(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                     std::uint32_t) override {}
    void dnsCachePutFailed(const std::string&) override {}
    void dnsForwardComplete(std::uint32_t, const std::vector<std::uint8_t>&) override {}
    void echCachePut(const std::string&, const std::optional<std::string>&, std::uint32_t) override {}
    void scriptPostResult(std::uint64_t, int, int, const std::string&, const std::string&, const std::string&,
                          const std::vector<std::uint8_t>&) override {}
    ProbeResult probeTCP(const std::string&, std::int32_t) override { return {}; }
  };
  static Placeholder library;
  return library;
}

}  // namespace vindle::enginehost
