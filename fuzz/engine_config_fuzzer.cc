// The engine configuration reader and the router built over its result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "route/config.h"
#include "route/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vc::ConfigPtr cfg(vc_config_parse(text.c_str()));
  if (!cfg) return 0;
  vc_router_t* router = vc_router_new(cfg.get());
  vc_route_ctx_t ctx{1, "192.168.1.2", 5000, 7890};
  vc_router_match(router, "www.example.com", "93.184.216.34", 443, &ctx);
  vc_router_match(router, nullptr, "2001:db8::1", 80, nullptr);
  vc_router_free(router);
  return 0;
}
