#include "certs/root_profile.h"

#include "certs/certificate_manager.h"
#include "storage/property_list.h"
#include "support/uuid.h"

namespace vindle::certs {

std::string rootCAMobileConfig(CertificateManager& manager, std::string_view displayName) {
  std::vector<std::uint8_t> der = manager.rootCertificateDER();
  std::string name(displayName);

  std::string innerUuid = Uuid::random().string();
  storage::PlistDict certificate{
      {"PayloadType", "com.apple.security.root"},
      {"PayloadVersion", 1},
      {"PayloadIdentifier", "com.tassowe.vindleproxy.rootca." + innerUuid},
      {"PayloadUUID", innerUuid},
      {"PayloadDisplayName", name},
      {"PayloadCertificateFileName", "rootCA.cer"},
      {"PayloadContent", storage::PlistData{std::string(der.begin(), der.end())}},
  };
  std::string outerUuid = Uuid::random().string();
  storage::PlistDict outer{
      {"PayloadType", "Configuration"},
      {"PayloadVersion", 1},
      {"PayloadIdentifier", "com.tassowe.vindleproxy.mobileconfig." + outerUuid},
      {"PayloadUUID", outerUuid},
      {"PayloadDisplayName", name},
      {"PayloadContent", storage::PlistArray{storage::PlistValue(std::move(certificate))}},
  };
  return storage::writePropertyListXML(outer);
}

}  // namespace vindle::certs
