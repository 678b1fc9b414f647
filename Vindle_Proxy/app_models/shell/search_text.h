#pragma once

// Text of the search and edit fields: trimming and the lower case that
// searches compare in.

#include <QString>

#include <string>
#include <string_view>

namespace vindle::app {

// `text` without spaces and tabs (not line breaks) at both ends.
QString trimSpacesAndTabs(const QString& text);

// Lower case for searching: plain ASCII (nearly every rule and host) by the
// ASCII fold, anything else through QString's Unicode lower case.
std::string searchLowered(std::string_view text);

}  // namespace vindle::app
