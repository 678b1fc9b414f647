#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vindle::links {

// The lines of a pasted or downloaded list of links. A base64-encoded list is
// decoded first (line breaks inside the encoding are allowed); a WireGuard
// configuration stays one piece. Blank lines keep their place, so that line
// numbers in messages match the input.
std::vector<std::string> subscriptionLines(std::string_view text);

}  // namespace vindle::links
