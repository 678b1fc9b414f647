#pragma once

// The words for a refused import link and an unreadable share link: Core
// reports the kind with the scheme, type or field it met; the link router and
// the server import screens show this text.

#include <QString>

#include "links/deep_link_import.h"
#include "links/uri_parser_error.h"

namespace vindle::app {

QString deepLinkImportErrorText(const DeepLinkImportError& error);
// Why the link reader refuses a scheme, said of its display name.
QString schemeRefusalText(SchemeRefusal refusal, const QString& name);
// What is wrong with a share link, and what the person can do about it.
QString shareLinkErrorText(const URIParserError& error);
QString shareLinkRecoveryText(const URIParserError& error);

}  // namespace vindle::app
