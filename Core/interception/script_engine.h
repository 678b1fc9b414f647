// What a message script decides about one intercepted message. The script
// itself runs outside the interception server (one long-lived context per
// server in the scripting worker); the server sees only this interface.
// The messages are plain records of what the relay held whole: the relay
// (the engine's HTTP relay) reads and writes the wire form itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vindle::interception {

using Bytes = std::vector<std::uint8_t>;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using HeaderList = std::vector<Header>;

struct HttpRequest {
  std::string method;
  std::string url;  // the request line's target
  std::string version;
  HeaderList headers;
  Bytes body;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::string version;
  int status_code = 0;
  std::string status_message;
  HeaderList headers;
  Bytes body;
  bool operator==(const HttpResponse&) const = default;
};

// A script's verdict. A modified message counts for its body only: the
// relay keeps the start line and header lines it holds and frames the new
// body by its length.
struct ScriptAction {
  enum class Kind { modified_request, modified_response, passthrough, reject };
  Kind kind = Kind::passthrough;
  HttpRequest request;    // for modified_request
  HttpResponse response;  // for modified_response

  static ScriptAction passthrough() { return {}; }
  static ScriptAction reject() { return {Kind::reject, {}, {}}; }
};

class ScriptingEngine {
 public:
  virtual ~ScriptingEngine() = default;
  // One run of the loaded script for one message; called for one message at
  // a time per engine.
  virtual ScriptAction process_request(const HttpRequest& request) = 0;
  virtual ScriptAction process_response(const HttpResponse& response) = 0;
};

}  // namespace vindle::interception
