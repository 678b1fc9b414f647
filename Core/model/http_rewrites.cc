#include "model/http_rewrites.h"

#include "model/json_fields.h"
#include "model/text.h"
#include "support/named_value.h"

#include <tuple>

namespace vindle {

namespace {

constexpr std::array<std::string_view, 2> kDirection{"request", "response"};
constexpr std::array<std::string_view, 13> kURLRewriteType{
    "302",        "307",         "header",      "body",        "reject",       "reject-drop",   "reject-200",
    "reject-img", "reject-tinygif", "reject-dict", "reject-array", "reject-video", "reject-no-drop"};
constexpr std::array<std::string_view, 4> kHeaderBehavior{"header-add", "header-del", "header-replace",
                                                          "header-replace-regex"};
constexpr std::array<std::string_view, 4> kBodyKind{"replace-regex", "json-add", "json-replace", "json-del"};

std::string joined(const std::vector<std::string>& parts, size_t from, std::string_view separator) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

VINDLE_ENUM_NAMES_AND_ALL(RewriteDirection, kDirection, rawValue, rewriteDirectionFromRawValue, allRewriteDirections)

VINDLE_ENUM_NAMES_AND_ALL(URLRewriteType, kURLRewriteType, rawValue, urlRewriteTypeFromRawValue, allURLRewriteTypes)

VINDLE_ENUM_NAMES_AND_ALL(HeaderRewriteBehavior, kHeaderBehavior,
    rawValue, headerRewriteBehaviorFromRawValue, allHeaderRewriteBehaviors)

VINDLE_ENUM_NAMES_AND_ALL(BodyRewrite::Kind, kBodyKind, rawValue, bodyRewriteKindFromRawValue, allBodyRewriteKinds)

// URLRewrite -------------------------------------------------------------------

const auto kURLRewriteFields =
    std::tuple{json_fields::required("pattern", &URLRewrite::pattern),
               json_fields::required("replacement", &URLRewrite::replacement),
               json_fields::required("type", &URLRewrite::type)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(URLRewrite, kURLRewriteFields)

// HeaderRewrite ----------------------------------------------------------------

const auto kHeaderRewriteFields =
    std::tuple{json_fields::required("direction", &HeaderRewrite::direction),
               json_fields::required("urlPattern", &HeaderRewrite::urlPattern),
               json_fields::required("headerName", &HeaderRewrite::headerName),
               json_fields::required("behavior", &HeaderRewrite::behavior),
               json_fields::required("value", &HeaderRewrite::value)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(HeaderRewrite, kHeaderRewriteFields)

// BodyRewrite ------------------------------------------------------------------

BodyRewrite BodyRewrite::regex(RewriteDirection direction, std::string urlPattern, std::string findPattern,
                               std::string replacement) {
  BodyRewrite out;
  out.direction = direction;
  out.urlPattern = std::move(urlPattern);
  out.kind = Kind::replaceRegex;
  out.findPattern = std::move(findPattern);
  out.replacement = std::move(replacement);
  return out;
}

BodyRewrite BodyRewrite::json(RewriteDirection direction, std::string urlPattern, Kind kind, std::string jsonPath,
                              std::string jsonValue) {
  BodyRewrite out;
  out.direction = direction;
  out.urlPattern = std::move(urlPattern);
  out.kind = kind;
  out.jsonPath = std::move(jsonPath);
  out.jsonValue = std::move(jsonValue);
  return out;
}

BodyRewrite::ParsedLine BodyRewrite::parseLine(std::string_view line) {
  std::vector<std::string> tokens = splitOnWhitespace(line);
  if (tokens.size() < 2) return {};
  std::string op = unicodeLowercased(tokens[1]);
  RewriteDirection direction;
  if (op.rfind("request-", 0) == 0) {
    direction = RewriteDirection::request;
    op.erase(0, 8);
  } else if (op.rfind("response-", 0) == 0) {
    direction = RewriteDirection::response;
    op.erase(0, 9);
  } else {
    return {};
  }
  const std::string& pattern = tokens[0];
  const size_t argc = tokens.size() - 2;
  auto invalid = [] { return ParsedLine{std::vector<BodyRewrite>{}, Problem::invalidSyntax}; };

  if (op == "jq") return {std::vector<BodyRewrite>{}, Problem::jqNotSupported};
  if (op == "replace-regex") {
    if (argc < 2 || argc % 2 != 0) return invalid();
    std::vector<BodyRewrite> out;
    for (size_t i = 2; i + 1 < tokens.size(); i += 2) out.push_back(regex(direction, pattern, tokens[i], tokens[i + 1]));
    return {std::move(out), std::nullopt};
  }
  if (op == "json-del") {
    if (argc != 1) return invalid();
    return {std::vector<BodyRewrite>{json(direction, pattern, Kind::jsonDel, tokens[2])}, std::nullopt};
  }
  if (op == "json-add" || op == "json-replace") {
    if (argc < 2) return invalid();
    Kind kind = op == "json-add" ? Kind::jsonAdd : Kind::jsonReplace;
    return {std::vector<BodyRewrite>{json(direction, pattern, kind, tokens[2], joined(tokens, 3, " "))}, std::nullopt};
  }
  return invalid();
}

std::string BodyRewrite::confLine(const BodyRewrite& r) {
  std::string dir(rawValue(r.direction));
  switch (r.kind) {
    case Kind::replaceRegex: return "http-" + dir + " " + r.urlPattern + " " + r.findPattern + " " + r.replacement;
    case Kind::jsonAdd:
    case Kind::jsonReplace:
      return r.urlPattern + " " + dir + "-" + std::string(rawValue(r.kind)) + " " + r.jsonPath + " " + r.jsonValue;
    case Kind::jsonDel: return r.urlPattern + " " + dir + "-json-del " + r.jsonPath;
  }
  return {};
}

const auto kBodyRewriteFields = std::tuple{
    json_fields::defaulted("direction", &BodyRewrite::direction, RewriteDirection::response),
    json_fields::required("urlPattern", &BodyRewrite::urlPattern),
    // Any kind that is not a known keyword, whatever its JSON type, is a regex rewrite.
    json_fields::custom("kind", &BodyRewrite::kind,
                        [](const KeyedReader& r, const char* key) {
                          const Json* kind = r.find(key);
                          if (!kind || !kind->is_string()) return BodyRewrite::Kind::replaceRegex;
                          return bodyRewriteKindFromRawValue(kind->get_ref<const std::string&>())
                              .value_or(BodyRewrite::Kind::replaceRegex);
                        }),
    json_fields::defaulted("findPattern", &BodyRewrite::findPattern, {}),
    json_fields::defaulted("replacement", &BodyRewrite::replacement, {}),
    json_fields::defaulted("jsonPath", &BodyRewrite::jsonPath, {}),
    json_fields::defaulted("jsonValue", &BodyRewrite::jsonValue, {})};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(BodyRewrite, kBodyRewriteFields)

// MapLocal ---------------------------------------------------------------------

const auto kMapLocalFields =
    std::tuple{json_fields::required("urlPattern", &MapLocal::urlPattern),
               json_fields::required("file", &MapLocal::file),
               json_fields::required("statusCode", &MapLocal::statusCode),
               json_fields::required("contentType", &MapLocal::contentType)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(MapLocal, kMapLocalFields)

// HTTPSDecryption --------------------------------------------------------------

const auto kHTTPSDecryptionFields =
    std::tuple{json_fields::required("enabled", &HTTPSDecryption::enabled),
               json_fields::required("hostnames", &HTTPSDecryption::hostnames)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(HTTPSDecryption, kHTTPSDecryptionFields)

// Filter -----------------------------------------------------------------------

const auto kFilterFields =
    std::tuple{json_fields::required("type", &Filter::type),
               json_fields::required("pattern", &Filter::pattern),
               json_fields::required("scriptPath", &Filter::scriptPath),
               json_fields::defaulted("name", &Filter::name, {}),
               json_fields::defaulted("argument", &Filter::argument, {}),
               json_fields::defaulted("timeout", &Filter::timeout, 10),
               json_fields::defaulted("requiresBody", &Filter::requiresBody, false),
               json_fields::defaulted("binaryBodyMode", &Filter::binaryBodyMode, false),
               json_fields::defaulted("maxSize", &Filter::maxSize, 131072),
               json_fields::defaulted("engine", &Filter::engine, "jsc"),
               json_fields::defaulted("enabled", &Filter::enabled, true)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(Filter, kFilterFields)

}  // namespace vindle
