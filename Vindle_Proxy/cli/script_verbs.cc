#include <fstream>
#include <iterator>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/verbs.h"
#include "enginehost/http_body.h"

namespace vindle::cli {

namespace {

std::optional<enginehost::Bytes> readBytes(Invocation& inv, const std::string& path) {
  if (path == "-") return enginehost::Bytes(std::istreambuf_iterator<char>(inv.in), std::istreambuf_iterator<char>());
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return enginehost::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Decodes a body the way a script sees it: the decoded bytes, or the body
// unchanged when the coding names none. A failed decoding prints "failed"
// and exits 1.
int bodyDecode(Invocation& inv) {
  std::string path = inv.positional.empty() ? "-" : inv.positional[0];
  auto body = readBytes(inv, path);
  if (!body) {
    inv.err << "vindleproxy body-decode: cannot read " << path << "\n";
    return kExitFailure;
  }
  std::optional<std::string> coding = inv.option("coding");
  std::optional<std::string_view> value;
  if (coding) value = *coding;
  enginehost::DecodedBody decoded = enginehost::decodeHTTPBody(*body, value);
  const enginehost::Bytes& out =
      decoded.result == enginehost::DecodedBody::Result::decoded ? decoded.body : *body;
  if (inv.json()) {
    nlohmann::json j = {{"result", std::string(enginehost::decodeResultName(decoded.result))}};
    if (decoded.result != enginehost::DecodedBody::Result::failed) j["size"] = out.size();
    if (decoded.overLimit) j["overLimit"] = true;
    inv.out << j.dump() << "\n";
    return decoded.result == enginehost::DecodedBody::Result::failed ? kExitFailure : kExitOk;
  }
  if (decoded.result == enginehost::DecodedBody::Result::failed) {
    inv.err << "vindleproxy body-decode: failed" << (decoded.overLimit ? " (decoded body over 24 MiB)" : "")
            << "\n";
    return kExitFailure;
  }
  inv.out.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  inv.out.flush();
  return kExitOk;
}

}  // namespace

void addScriptVerbs(CommandLine& commandLine) {
  commandLine.add({"body-decode", "[FILE|-]",
                   "decode an HTTP body by its Content-Encoding value (gzip, x-gzip, br, deflate, deflate-raw)",
                   {{"coding", true, "the Content-Encoding value (absent: not encoded)"},
                    {"json", false, "print the result and size as JSON instead of the bytes"}},
                   0, 1, bodyDecode});
}

}  // namespace vindle::cli
