#include "links/link_query.h"

#include "links/base64_url.h"
#include "links/link_text.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle {

size_t QueryParameters::position(std::string_view key) const {
  if (pairs_.size() > kIndexThreshold) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? pairs_.size() : it->second;
  }
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].first == key) return i;
  }
  return pairs_.size();
}

void QueryParameters::set(std::string key, std::string value) {
  size_t at = position(key);
  if (at != pairs_.size()) {
    pairs_[at].second = std::move(value);
    return;
  }
  setIfAbsent(std::move(key), std::move(value));
}

void QueryParameters::setIfAbsent(std::string key, std::string value) {
  if (position(key) != pairs_.size()) return;
  pairs_.emplace_back(std::move(key), std::move(value));
  if (pairs_.size() == kIndexThreshold + 1) {
    for (size_t i = 0; i < pairs_.size(); ++i) index_.emplace(pairs_[i].first, i);
  } else if (pairs_.size() > kIndexThreshold + 1) {
    index_.emplace(pairs_.back().first, pairs_.size() - 1);
  }
}

const std::string* QueryParameters::find(std::string_view key) const {
  size_t at = position(key);
  return at == pairs_.size() ? nullptr : &pairs_[at].second;
}

std::optional<std::string> QueryParameters::value(std::string_view key) const {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  return *v;
}

namespace links {

bool readsTrue(const std::string* value) {
  if (!value) return false;
  std::string lower = ascii::toLower(*value);
  return lower == "1" || lower == "true" || lower == "yes";
}

bool flag(const QueryParameters& parameters, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (readsTrue(parameters.find(key))) return true;
  }
  return false;
}

std::optional<std::string> percentDecoded(std::string_view text) { return percentDecode(text); }

}  // namespace links

namespace URIParser {

std::pair<std::string, QueryParameters> splitQuery(std::string_view text) {
  size_t mark = text.find('?');
  if (mark == std::string_view::npos) return {std::string(text), QueryParameters{}};
  std::string_view query = text.substr(mark + 1);
  if (auto decoded = decodeBase64URLText(query); decoded && decoded->find('=') != std::string::npos) {
    return {std::string(text.substr(0, mark)), parseQuery(*decoded)};
  }
  return {std::string(text.substr(0, mark)), parseQuery(query)};
}

QueryParameters parseQuery(std::string_view query) {
  std::string text = links::replaceAll(query, "&amp;", "&");
  text = links::replaceAll(text, "amp;", "&");
  text = links::replaceAll(text, "&amp%3B", "&");
  QueryParameters parameters;
  for (auto piece : ascii::splitOmittingEmpty(text, '&')) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      parameters.set(std::string(piece), "");
      continue;
    }
    std::string_view raw = piece.substr(eq + 1);
    auto decoded = percentDecode(raw);
    parameters.set(std::string(piece.substr(0, eq)), decoded ? std::move(*decoded) : std::string(raw));
  }
  return parameters;
}

HostPort splitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    size_t colon = close == std::string_view::npos ? std::string_view::npos : text.find(':', close);
    if (colon == std::string_view::npos) {
      size_t first = text.find_first_not_of("[]");
      if (first == std::string_view::npos) return {};
      size_t last = text.find_last_not_of("[]");
      return {std::string(text.substr(first, last - first + 1)), 0};
    }
    HostPort result;
    result.host = std::string(text.substr(1, close - 1));
    result.port = links::parseWholeNumber(text.substr(colon + 1)).value_or(0);
    return result;
  }
  // A whole IPv6 literal is the host; it never splits into host and port.
  if (isIPv6Literal(text)) return {std::string(text), 0};
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), 0};
  std::string_view host = text.substr(0, colon);
  if (host.empty()) throw URIParserError::invalidHost();
  auto port = links::parseWholeNumber(text.substr(colon + 1));
  if (!port) throw URIParserError::invalidPort();
  return {std::string(host), *port};
}

std::pair<std::optional<std::string>, std::optional<std::string>> splitUserInfo(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  size_t colon = text->find(':');
  if (colon == std::string::npos) return {*text, std::nullopt};
  std::optional<std::string> user, password;
  if (colon > 0) user = text->substr(0, colon);
  if (colon + 1 < text->size()) password = text->substr(colon + 1);
  return {user, password};
}

std::optional<std::string> queryValue(const QueryParameters& parameters, std::initializer_list<std::string_view> keys) {
  QueryParameters lowered = dictionaryKeepingFirst(lowercasedKeyPairs(parameters));
  for (auto key : keys) {
    const std::string* v = lowered.find(ascii::toLower(key));
    if (v && !v->empty()) return *v;
  }
  return std::nullopt;
}

std::optional<std::string> valueUnlessNone(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "none") return std::nullopt;
  return text;
}

std::optional<std::string> jsonString(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = object.find(std::string(key));
    if (it == object.end()) continue;
    const Json& v = *it;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (!s.empty()) return s;
    } else if (v.is_boolean()) {
      return v.get<bool>() ? "1" : "0";
    } else if (v.is_number()) {
      try {
        return writeJSON(v);
      } catch (const JSONEncodingError&) {
      }
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> lowercasedKeyPairs(const QueryParameters& parameters) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(parameters.size());
  for (const auto& [key, value] : parameters) pairs.emplace_back(ascii::toLower(key), value);
  return pairs;
}

QueryParameters dictionaryKeepingFirst(const std::vector<std::pair<std::string, std::string>>& pairs) {
  QueryParameters map;
  for (const auto& [key, value] : pairs) map.setIfAbsent(key, value);
  return map;
}

std::vector<std::string> stringsFromPieces(const std::vector<std::string_view>& pieces) {
  return {pieces.begin(), pieces.end()};
}

namespace {

bool isDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Header values are numbers, or ranges of numbers ("100-200").
bool isDecimalOrRange(std::string_view text) {
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return isDecimal(text);
  return isDecimal(text.substr(0, dash)) && isDecimal(text.substr(dash + 1));
}

}  // namespace

std::optional<std::string> amneziaWGSettingsJSON(const QueryParameters& lowercasedParameters) {
  static constexpr std::string_view kKeys[] = {"jc", "jmin", "jmax", "s1", "s2", "s3",
                                               "s4", "h1", "h2", "h3", "h4"};
  Json object = Json::object();
  for (auto key : kKeys) {
    const std::string* v = lowercasedParameters.find(key);
    if (!v || v->empty()) continue;
    bool header = key.front() == 'h';
    if (header ? !isDecimalOrRange(*v) : !isDecimal(*v)) continue;
    object[std::string(key)] = *v;
  }
  if (object.empty()) return std::nullopt;
  return writeJSON(object);
}

}  // namespace URIParser

}  // namespace vindle
