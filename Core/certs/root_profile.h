#pragma once

#include <string>
#include <string_view>

namespace vindle::certs {

class CertificateManager;

// The display name the local certificate server passes.
inline constexpr std::string_view kRootProfileDisplayName = "Vindle Proxy Root CA";

// The root certificate wrapped in a configuration profile (an XML property
// list) that profile installers accept as a trusted root. It carries the
// certificate only, never the key; every call makes two new UUIDs.
std::string rootCAMobileConfig(CertificateManager& manager, std::string_view displayName);

}  // namespace vindle::certs
