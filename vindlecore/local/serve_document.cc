#include "vindlecore/serve_document.h"

namespace vc {

std::string default_serve_document(uint16_t port) {
  return R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]},)"
         R"("localProxy":{"port":)" +
         std::to_string(port) + R"(,"allowLAN":false}})";
}

}  // namespace vc
