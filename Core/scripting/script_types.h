#pragma once

// What a script run works on and gives back, and the interface of whatever
// runs scripts. Plain values with no dependencies, shared by the engine host,
// the script host and its worker.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vindle::scripting {

enum class ScriptKind { httpRequest, httpResponse, cron, event, rule, dns };

struct ScriptItemConfig {
  std::string name;
  ScriptKind type = ScriptKind::httpRequest;
  std::string scriptPath;
  std::string pattern;
  std::string argument;
  double timeout = 10;
  bool requiresBody = false;
  bool binaryBodyMode = false;
  std::int64_t maxSize = 0;
  // The size limit every caller of the product gives its scripts.
  static constexpr std::int64_t kStandardMaxSize = 131072;
  std::string engine;
};

struct ScriptMessageData {
  std::string url;
  std::string method;
  std::int64_t status = 0;
  std::string version;
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> body;
  std::string id;
};

// A `$notification.post` of a script: its name and the three texts it gave
// (each may be empty).
struct ScriptNotification {
  std::string script;
  std::string title;
  std::string subtitle;
  std::string body;
  bool operator==(const ScriptNotification&) const = default;
};

struct ScriptOutcome {
  enum class Kind { passthrough, modifiedRequest, mockResponse, modifiedResponse };
  Kind kind = Kind::passthrough;
  ScriptMessageData message;  // modifiedRequest
  std::int64_t status = 0;    // mockResponse, modifiedResponse
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> body;
  // The run outlived its time-out and ended as a passthrough.
  bool timedOut = false;

  static ScriptOutcome passthrough() { return {}; }
};

// Runs request and response scripts. The completion is called exactly once.
class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  virtual void run(const ScriptItemConfig& item, ScriptKind kind, const ScriptMessageData& message,
                   std::function<void(ScriptOutcome)> completion) = 0;
  // The engine that runs so far would answer is going away: runs already
  // started end without their completion.
  virtual void dropPendingOutcomes() {}
};

// Until the script host exists: every exchange passes through unchanged.
class NoScriptRunner final : public ScriptRunner {
 public:
  void run(const ScriptItemConfig&, ScriptKind, const ScriptMessageData&,
           std::function<void(ScriptOutcome)> completion) override {
    completion(ScriptOutcome::passthrough());
  }
};

}  // namespace vindle::scripting
