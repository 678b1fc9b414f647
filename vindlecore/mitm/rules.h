// The rules that act on intercepted HTTP: URL rewrites, map-local files,
// header and body rewrites and script rules. Compiled once per configuration
// read (start and reload, on the host's thread) into one immutable set that
// the loop thread takes a reference to; patterns run under the regular
// expression wrapper's match and depth limits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/pattern.h"
#include "route/config.h"
#include "route/regex.h"
#include "route/router.h"

struct cJSON;

namespace vc::mitm {

struct RegexDeleter {
  void operator()(vc_regex_t* re) const noexcept { vc_regex_free(re); }
};
using RegexPtr = std::unique_ptr<vc_regex_t, RegexDeleter>;

struct JsonDeleter {
  void operator()(cJSON* j) const noexcept;
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

using Match = rewrite::Match;
// Searches `re` in subject from `start`; false for no match (or a limit hit).
bool search(const vc_regex_t* re, std::string_view subject, size_t start, Match& out);
// How the rules' replacements read: "$N" and "\N" insert group N (one digit)
// when it matched, a backslash before anything else stays; at most `limit`
// bytes for one match.
rewrite::TemplateOptions rule_template(size_t limit);

enum UrlRewriteKind {
  kRewrite302 = 0, kRewriteHeader = 1, kRewriteBody = 2, kRewrite307 = 3, kReject404 = 4, kRejectDrop = 5,
  kReject200 = 6, kRejectDict = 7, kRejectArray = 8, kRejectGif = 9, kRejectVideo = 10,
};

struct UrlRewriteRule {
  RegexPtr pattern;
  std::string replacement;
  int kind = kRewriteHeader;
};

struct MapLocalRule {
  RegexPtr pattern;
  std::string file;
  int status = 200;
  std::string content_type;
};

enum HeaderAction {
  kHeaderAdd = 1, kHeaderDelete = 2, kHeaderReplace = 3, kHeaderReplacePattern = 4,
  // Sets the value of every line with the name and adds none (the rule form
  // of the diagnostic interception server; no configuration writes it).
  kHeaderSetEvery = 5,
};
struct HeaderRule {
  RegexPtr url;
  RegexPtr value_pattern;  // kHeaderReplacePattern
  bool is_response = false;
  std::string name;
  int action = kHeaderReplace;
  std::string value;
};

struct PathSegment {
  bool is_index = false;
  int64_t index = 0;
  std::string name;
};
enum BodyMode { kBodyPattern = 0, kJsonAdd = 1, kJsonReplace = 2, kJsonDelete = 3 };
struct BodyRule {
  RegexPtr url;
  RegexPtr find;  // kBodyPattern
  bool is_response = true;
  std::string replacement;
  int mode = kBodyPattern;
  std::vector<PathSegment> path;
  JsonPtr value;  // kJsonAdd, kJsonReplace
  // How the replacement reads (kBodyPattern); the configuration's rules read
  // rule_template's way.
  rewrite::TemplateOptions tmpl = rule_template(1023);
  // Applies to bodies that are UTF-8 only.
  bool text_only = false;
};

struct ScriptRule {
  RegexPtr pattern;  // null when it did not compile (then it never matches)
  std::string error;
  vc_script_rule_t record{};
};

struct Rules {
  std::vector<UrlRewriteRule> url_rewrites;
  std::vector<MapLocalRule> map_local;
  std::vector<HeaderRule> header_rules;
  std::vector<BodyRule> body_rules;
  std::vector<ScriptRule> scripts;
  // The configuration's URL-REGEX and USER-AGENT rules ("reject" answers 403).
  vc::HttpRules http_rules;

  // The first URL rewrite (not of kind "body") matching the URL.
  const UrlRewriteRule* url_rewrite_match(std::string_view url, std::string& expanded) const;
  const ScriptRule* script_match(int kind, std::string_view url) const;
  bool body_rule_matches(bool is_response, std::string_view url) const;
};

// Parses a JSON path ("a.b[2]", "[\"x\"]", ".list[-1]"); false when invalid.
bool parse_json_path(std::string_view text, std::vector<PathSegment>& out);

// Builds the set from a configuration (null: an empty set), logging what it leaves out.
std::shared_ptr<const Rules> build_rules(const vc_config_t* config);

}  // namespace vc::mitm
