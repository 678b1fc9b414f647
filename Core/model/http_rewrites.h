#pragma once

// What the system does to intercepted HTTP traffic: URL, header and body
// rewrites, map-local answers, the HTTPS-decryption switch and script filters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json_coding.h"

namespace vindle {

enum class RewriteDirection { request, response };

// The action of a URL rewrite.
enum class URLRewriteType {
  redirect302,
  redirect307,
  header,
  body,
  reject,
  rejectDrop,
  reject200,
  rejectImg,
  rejectTinyGif,
  rejectDict,
  rejectArray,
  rejectVideo,
  rejectNoDrop,
};

enum class HeaderRewriteBehavior { add, del, replace, replaceRegex };

// Keywords are used both in JSON and in profile text; lookups are exact and
// case-sensitive.
std::string_view rawValue(RewriteDirection v);
std::optional<RewriteDirection> rewriteDirectionFromRawValue(std::string_view text);
const std::array<RewriteDirection, 2>& allRewriteDirections();

std::string_view rawValue(URLRewriteType v);
std::optional<URLRewriteType> urlRewriteTypeFromRawValue(std::string_view text);
const std::array<URLRewriteType, 13>& allURLRewriteTypes();

std::string_view rawValue(HeaderRewriteBehavior v);
std::optional<HeaderRewriteBehavior> headerRewriteBehaviorFromRawValue(std::string_view text);
const std::array<HeaderRewriteBehavior, 4>& allHeaderRewriteBehaviors();

template <>
struct JSONCoder<RewriteDirection> : RawValueCoder<RewriteDirection, rawValue, rewriteDirectionFromRawValue> {};
template <>
struct JSONCoder<URLRewriteType> : RawValueCoder<URLRewriteType, rawValue, urlRewriteTypeFromRawValue> {};
template <>
struct JSONCoder<HeaderRewriteBehavior>
    : RawValueCoder<HeaderRewriteBehavior, rawValue, headerRewriteBehaviorFromRawValue> {};

struct URLRewrite {
  std::string pattern;      // regular expression matched against the request URL
  std::string replacement;  // target or content, as the action needs
  URLRewriteType type = URLRewriteType::redirect302;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static URLRewrite decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const URLRewrite& a, const URLRewrite& b);
};

struct HeaderRewrite {
  RewriteDirection direction = RewriteDirection::request;
  std::string urlPattern;
  std::string headerName;
  HeaderRewriteBehavior behavior = HeaderRewriteBehavior::add;
  std::string value;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static HeaderRewrite decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const HeaderRewrite& a, const HeaderRewrite& b);
};

struct BodyRewrite {
  enum class Kind { replaceRegex, jsonAdd, jsonReplace, jsonDel };

  RewriteDirection direction = RewriteDirection::response;
  std::string urlPattern;
  Kind kind = Kind::replaceRegex;
  std::string findPattern;  // replaceRegex only
  std::string replacement;  // replaceRegex only
  std::string jsonPath;     // JSON kinds only
  std::string jsonValue;    // jsonAdd and jsonReplace only

  BodyRewrite() = default;
  // A replace-regex rewrite; the JSON fields stay empty.
  static BodyRewrite regex(RewriteDirection direction, std::string urlPattern, std::string findPattern,
                           std::string replacement);
  // A JSON rewrite; the find pattern and replacement stay empty.
  static BodyRewrite json(RewriteDirection direction, std::string urlPattern, Kind kind, std::string jsonPath,
                          std::string jsonValue = {});

  // Why a line of this form gives no rewrite: its operation or its
  // arguments do not fit, or it asks for jq, which this build does not run.
  enum class Problem { invalidSyntax, jqNotSupported };  // jqNotSupported last
  struct ParsedLine {
    std::optional<std::vector<BodyRewrite>> rewrites;
    std::optional<Problem> problem;
  };
  // Reads the line form "<url-pattern> <direction>-<operation> <args...>".
  // Both absent: not this form. An empty list with a problem: this form but
  // unusable. Never fails otherwise.
  static ParsedLine parseLine(std::string_view line);
  // The profile-text line of one rewrite; replace-regex rewrites use the
  // "http-request"/"http-response" form.
  static std::string confLine(const BodyRewrite& rewrite);

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  // A missing or unknown `kind` reads as replaceRegex; a missing direction as
  // response.
  static BodyRewrite decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const BodyRewrite& a, const BodyRewrite& b);
};

std::string_view rawValue(BodyRewrite::Kind v);
std::optional<BodyRewrite::Kind> bodyRewriteKindFromRawValue(std::string_view text);
const std::array<BodyRewrite::Kind, 4>& allBodyRewriteKinds();

template <>
struct JSONCoder<BodyRewrite::Kind> : RawValueCoder<BodyRewrite::Kind, rawValue, bodyRewriteKindFromRawValue> {};

struct MapLocal {
  std::string urlPattern;
  std::string file;  // name in the map-local directory
  std::int64_t statusCode = 200;
  std::string contentType;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static MapLocal decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const MapLocal& a, const MapLocal& b);
};

struct HTTPSDecryption {
  bool enabled = false;
  std::vector<std::string> hostnames;  // host patterns whose HTTPS traffic is intercepted

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static HTTPSDecryption decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const HTTPSDecryption& a, const HTTPSDecryption& b);
};

// One script of a profile.
struct Filter {
  std::string type;        // "http-request", "http-response", "cron", ...
  std::string pattern;     // URL expression, or the cron expression for "cron"
  std::string scriptPath;
  std::string name;
  std::string argument;
  double timeout = 10;     // seconds
  bool requiresBody = false;
  bool binaryBodyMode = false;
  std::int64_t maxSize = 131072;  // bytes
  std::string engine = "jsc";
  bool enabled = true;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static Filter decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const Filter& a, const Filter& b);
};

}  // namespace vindle
