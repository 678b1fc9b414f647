#pragma once

// The script host and its worker speak frames over a socketpair: a 4-byte
// big-endian length, then that many bytes of one JSON object. A frame is at
// most 32 MiB; a longer length is a broken peer and ends the connection.
// Every object has "t", its type:
//
//   host -> worker
//     run     {run, gen, kind, config{...}, message{...}, script, environment{...}}
//     http    {run, call, error | status, headers{}, body}   a $httpClient answer
//     reply   {call, result}                                 a synchronous call's answer
//     legacy  {run, gen, context, kind, view{...}, script?}  a message for a long-lived
//                                                            context (legacy_engine.h)
//     legacy.close {context}
//   worker -> host
//     ready   {pid}                                          once, sandboxed and waiting
//     done    {run, gen, outcome{...} | legacy{calls[]}}     exactly once per run
//     log     {run, line, level?}                            console.log and exceptions
//     http    {run, call, method, url, headers{}, body?, timeout}
//     call    {run, call, op, ...}   store.write/read/all/clear, geoip, notify; answered by reply
//
// Bodies travel as base 64 ("body64").

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/script_types.h"

namespace vindle::scripting {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxFrameBytes = 32u << 20;

// "http-request", "http-response", "cron", "event", "rule", "dns".
std::string_view kindName(ScriptKind kind);
std::optional<ScriptKind> kindNamed(std::string_view name);

Json toJSON(const ScriptItemConfig& config);
Json toJSON(const ScriptMessageData& message);
Json toJSON(const ScriptOutcome& outcome);
// Missing or mistyped fields take their defaults; nullopt only when the
// value is not an object (or a kind is unknown).
std::optional<ScriptItemConfig> configFromJSON(const Json& j);
std::optional<ScriptMessageData> messageFromJSON(const Json& j);
std::optional<ScriptOutcome> outcomeFromJSON(const Json& j);
// "passthrough", "modifiedRequest", "mockResponse", "modifiedResponse".
std::string_view outcomeName(ScriptOutcome::Kind kind);

// One run as the worker receives it in a "run" frame.
struct RunRequest {
  std::uint64_t run = 0;
  std::int64_t generation = 0;
  ScriptKind kind = ScriptKind::httpRequest;
  ScriptItemConfig config;
  ScriptMessageData message;
  std::string script;  // the file's text
  Json environment;    // {system, build, version, language}
};
// The run of a "run" frame; nullopt when a part is missing or of the wrong
// type (the worker then answers passthrough to whatever run it names).
std::optional<RunRequest> runRequestFromFrame(const Json& frame);
// The frame's "run" and "gen" when they are numbers of the right range, else 0.
std::uint64_t frameRun(const Json& frame);
std::int64_t frameGeneration(const Json& frame);

// The frame bytes of one object; nullopt when it would pass the limit.
std::optional<std::string> encodeFrame(const Json& object);

// Collects bytes as they arrive and hands out whole frames.
class FrameReader {
 public:
  enum class Status { frame, needMore, broken };
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next whole frame into `out`; broken on an oversized length or a
  // payload that is not a JSON object (the reader is then useless).
  Status next(Json& out);
  std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  bool broken_ = false;
};

// Blocking whole-frame I/O on a stream socket; false on EOF or error.
bool writeFrame(int fd, const Json& object);
bool readFrame(int fd, FrameReader& reader, Json& out);

}  // namespace vindle::scripting
