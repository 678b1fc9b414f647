#pragma once

// The words for the profile reader's findings: Core reports each as a kind
// with the proxy, group or value it met; the import report, the editor's
// refused save and the profile screens show this text.

#include <QString>

#include <string>

#include "clash/config_diagnostic.h"

namespace vindle::app {

QString configFindingText(const ConfigDiagnostic& finding);
// A finding kept as text (why a list gave no servers, a provider's
// lastError): its kind in words, a download's failure in words, or the
// sentence an older build kept, as it stands.
QString storedFindingText(const std::string& stored);

}  // namespace vindle::app
