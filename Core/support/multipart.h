#pragma once

// multipart/form-data bodies split into their named parts, as the upload
// server of the import screens receives them.

#include <map>
#include <string>
#include <string_view>

namespace vindle {

// The parts of `body` delimited by "--" + `boundary`, by the quoted name of
// each part's header block (a later part of the same name replaces an
// earlier one); each value without the CR LF before the next delimiter.
// Never fails: malformed input yields fewer parts. A part whose header block
// has no blank line, is not UTF-8 or has no name="..." parameter is passed
// over (a filename="..." parameter is never taken for the name); a part
// after the last delimiter is lost; an empty boundary yields nothing; a part
// body shorter than its CR LF yields an empty value.
std::map<std::string, std::string> parseMultipart(std::string_view body, std::string_view boundary);

}  // namespace vindle
