#include "certs/root_profile.h"

#include "certs/certificate_manager.h"
#include "storage/property_list.h"
#include "support/uuid.h"

namespace vindle::certs {

namespace {

// The keys every payload carries: its type, version 1, a fresh UUID, the
// identifier that ends in it, and the name shown.
storage::PlistDict payload(const char* type, const std::string& identifierPrefix, const std::string& name) {
  std::string uuid = Uuid::random().string();
  return {
      {"PayloadType", type},
      {"PayloadVersion", 1},
      {"PayloadIdentifier", identifierPrefix + uuid},
      {"PayloadUUID", uuid},
      {"PayloadDisplayName", name},
  };
}

}  // namespace

std::string rootCAMobileConfig(CertificateManager& manager, std::string_view displayName) {
  std::vector<std::uint8_t> der = manager.rootCertificateDER();
  std::string name(displayName);

  storage::PlistDict certificate = payload("com.apple.security.root", "com.tassowe.vindleproxy.rootca.", name);
  certificate.emplace("PayloadCertificateFileName", "rootCA.cer");
  certificate.emplace("PayloadContent", storage::PlistData{std::string(der.begin(), der.end())});
  storage::PlistDict outer = payload("Configuration", "com.tassowe.vindleproxy.mobileconfig.", name);
  outer.emplace("PayloadContent", storage::PlistArray{storage::PlistValue(std::move(certificate))});
  return storage::writePropertyListXML(outer);
}

}  // namespace vindle::certs
