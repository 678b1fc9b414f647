#pragma once

// The words for a refused import link: Core reports the kind with the scheme
// or type it met; the link router shows this text.

#include <QString>

#include "links/deep_link_import.h"

namespace vindle::app {

QString deepLinkImportErrorText(const DeepLinkImportError& error);

}  // namespace vindle::app
