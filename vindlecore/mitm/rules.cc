#include "mitm/rules.h"

#include <cJSON.h>

#include "common/log.h"
#include "mitm/http_message.h"
#include "mitm/intercept_state.h"

namespace vc::mitm {

void JsonDeleter::operator()(cJSON* j) const noexcept { cJSON_Delete(j); }

namespace {

RegexPtr compile(const char* pattern, char (&error)[256]) {
  error[0] = '\0';
  return RegexPtr(vc_regex_compile(pattern, 0, error, sizeof error));
}

// The rule's pattern compiled, or null after a line naming the rule kind and
// the pattern that did not compile.
RegexPtr compile_or_skip(const char* tag, const char* what, const std::string& pattern) {
  char error[256];
  RegexPtr re = compile(pattern.c_str(), error);
  if (!re) vc_logf(3, "[%s] skipping rule, %s did not compile: %s -- %s", tag, what, pattern.c_str(), error);
  return re;
}

bool name_char(char c, bool first) {
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && c >= '0' && c <= '9';
}

void load_url_rewrites(const vc_config_t& c, Rules& r) {
  for (const vc_url_rewrite_t& rec : c.url_rewrites) {
    UrlRewriteRule rule;
    rule.pattern = compile_or_skip("REWRITE", "pattern", rec.pattern);
    if (!rule.pattern) continue;
    rule.replacement = std::string(rec.replacement).substr(0, 255);
    rule.kind = rec.kind;
    r.url_rewrites.push_back(std::move(rule));
  }
  if (!r.url_rewrites.empty()) vc_logf(2, "[REWRITE] %d rule(s) active", static_cast<int>(r.url_rewrites.size()));
}

void load_map_local(const vc_config_t& c, Rules& r) {
  for (const vc_map_local_t& rec : c.map_local) {
    if (rec.file.empty()) continue;
    MapLocalRule rule;
    rule.pattern = compile_or_skip("MAP-LOCAL", "url pattern", rec.url_pattern);
    if (!rule.pattern) continue;
    rule.file = std::string(rec.file).substr(0, 255);
    rule.status = rec.status_code > 0 ? rec.status_code : 200;
    rule.content_type = std::string(rec.content_type).substr(0, 127);
    if (!http::is_clean_value(rule.content_type)) rule.content_type.clear();
    r.map_local.push_back(std::move(rule));
  }
  if (!r.map_local.empty()) vc_logf(2, "[MAP-LOCAL] %d rule(s) active", static_cast<int>(r.map_local.size()));
}

void load_header_rules(const vc_config_t& c, Rules& r) {
  for (const vc_header_rewrite_t& rec : c.header_rewrites) {
    if (rec.header_name.empty()) continue;
    if (!http::is_token(rec.header_name) || !http::is_clean_value(rec.value)) {
      vc_logf(3, "[HDR-REWRITE] skipping rule, header name or value not allowed: %s", rec.url_pattern.c_str());
      continue;
    }
    HeaderRule rule;
    rule.url = compile_or_skip("HDR-REWRITE", "url pattern", rec.url_pattern);
    if (!rule.url) continue;
    rule.action = rec.behaviour >= kHeaderAdd && rec.behaviour <= kHeaderReplacePattern ? rec.behaviour : kHeaderReplace;
    if (rule.action == kHeaderReplacePattern) {
      rule.value_pattern = compile_or_skip("HDR-REWRITE", "value pattern", rec.value);
      if (!rule.value_pattern) continue;
    }
    rule.is_response = rec.is_response != 0;
    rule.name = std::string(rec.header_name).substr(0, 127);
    rule.value = std::string(rec.value).substr(0, 511);
    r.header_rules.push_back(std::move(rule));
  }
  if (!r.header_rules.empty()) vc_logf(2, "[HDR-REWRITE] %d rule(s) active", static_cast<int>(r.header_rules.size()));
}

void load_body_rules(const vc_config_t& c, Rules& r) {
  for (const vc_body_rewrite_t& rec : c.body_rewrites) {
    BodyRule rule;
    rule.url = compile_or_skip("BODY-REWRITE", "url pattern", rec.url_pattern);
    if (!rule.url) continue;
    rule.mode = rec.kind >= kBodyPattern && rec.kind <= kJsonDelete ? rec.kind : kBodyPattern;
    rule.is_response = rec.is_response != 0;
    rule.replacement = std::string(rec.replacement).substr(0, 511);
    if (rule.mode == kBodyPattern) {
      rule.find = compile_or_skip("BODY-REWRITE", "find pattern", rec.find_pattern);
      if (!rule.find) continue;
    } else {
      bool ok = parse_json_path(rec.json_path, rule.path);
      if (ok && rule.mode != kJsonDelete) {
        rule.value.reset(cJSON_Parse(rec.value.c_str()));
        ok = rule.value != nullptr;
      }
      if (!ok) {
        vc_logf(3, "body-rewrite: invalid syntax %s %s", rec.json_path.c_str(), rec.value.c_str());
        continue;
      }
    }
    r.body_rules.push_back(std::move(rule));
  }
  if (!r.body_rules.empty()) vc_logf(2, "[BODY-REWRITE] %d rule(s) active", static_cast<int>(r.body_rules.size()));
}

void load_scripts(const vc_config_t& c, Rules& r) {
  for (const vc_script_rule_t& rec : c.scripts) {
    ScriptRule rule;
    rule.record = rec;
    rule.record.compiled = nullptr;
    if (!(rule.record.timeout_s > 0)) rule.record.timeout_s = 10;
    if (rule.record.kind == 1) rule.record.requires_body = 1;
    char error[256];
    rule.pattern = compile(rec.pattern.c_str(), error);
    if (!rule.pattern) rule.error = error;
    r.scripts.push_back(std::move(rule));
  }
}

}  // namespace

bool search(const vc_regex_t* re, std::string_view subject, size_t start, Match& out) {
  const rewrite::Pattern* pattern = regex_pattern(re);
  return pattern != nullptr && pattern->search(subject, start, out) == rewrite::SearchResult::kMatch;
}

rewrite::TemplateOptions rule_template(size_t limit) {
  return {.backslash = rewrite::TemplateOptions::Backslash::kGroup, .multi_digit = false, .max_bytes = limit};
}

namespace {

// A quoted member name of a JSON path, its opening quote at text[i]: a
// backslash takes the next byte as it is. False without the closing quote or
// past 127 bytes; i ends after the closing quote.
bool read_quoted_name(std::string_view text, size_t& i, std::string& name) {
  ++i;
  while (i < text.size() && text[i] != '"') {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    name.push_back(text[i++]);
    if (name.size() > 127) return false;
  }
  if (i >= text.size()) return false;
  ++i;
  return true;
}

}  // namespace

bool parse_json_path(std::string_view text, std::vector<PathSegment>& out) {
  out.clear();
  size_t i = 0;
  if (i < text.size() && text[i] == '.') ++i;
  if (i >= text.size()) return false;
  bool after_dot = true;  // a segment may start here
  while (i < text.size()) {
    if (out.size() >= 16) return false;
    PathSegment seg;
    char c = text[i];
    if (c == '[') {
      ++i;
      if (i < text.size() && text[i] == '"') {
        if (!read_quoted_name(text, i, seg.name)) return false;
      } else {
        size_t s = i;
        if (i < text.size() && text[i] == '-') ++i;
        size_t digits = i;
        int64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          if (v > 1000000000000LL) return false;
          v = v * 10 + (text[i++] - '0');
        }
        if (i == digits) return false;
        seg.is_index = true;
        seg.index = text[s] == '-' ? -v : v;
      }
      if (i >= text.size() || text[i] != ']') return false;
      ++i;
    } else if (!after_dot) {
      return false;
    } else if (c == '"') {
      if (!read_quoted_name(text, i, seg.name)) return false;
    } else if (name_char(c, true)) {
      while (i < text.size() && name_char(text[i], false)) {
        seg.name.push_back(text[i++]);
        if (seg.name.size() > 127) return false;
      }
    } else {
      return false;
    }
    out.push_back(std::move(seg));
    after_dot = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i >= text.size() || text[i] == '.') return false;
      after_dot = true;
    }
  }
  return !out.empty();
}

const UrlRewriteRule* Rules::url_rewrite_match(std::string_view url, std::string& expanded) const {
  for (const UrlRewriteRule& rule : url_rewrites) {
    if (rule.kind == kRewriteBody) continue;
    Match m;
    if (!search(rule.pattern.get(), url, 0, m)) continue;
    expanded.clear();
    rewrite::expand(rule.replacement, url, m, rule_template(1299), expanded);
    return &rule;
  }
  return nullptr;
}

const ScriptRule* Rules::script_match(int kind, std::string_view url) const {
  if (url.empty()) return nullptr;
  for (const ScriptRule& rule : scripts) {
    if (rule.record.kind != kind) continue;
    if (!rule.pattern) {
      vc_logf(3, "[SCRIPT] pattern did not compile: %s -- %s", rule.record.pattern.c_str(),
              rule.error.c_str());
      continue;
    }
    Match m;
    if (search(rule.pattern.get(), url, 0, m)) return &rule;
  }
  return nullptr;
}

bool Rules::body_rule_matches(bool is_response, std::string_view url) const {
  for (const BodyRule& rule : body_rules) {
    Match m;
    if (rule.is_response == is_response && search(rule.url.get(), url, 0, m)) return true;
  }
  return false;
}

std::shared_ptr<const Rules> build_rules(const vc_config_t* config) {
  auto rules = std::make_shared<Rules>();
  if (config != nullptr) {
    load_url_rewrites(*config, *rules);
    load_map_local(*config, *rules);
    load_header_rules(*config, *rules);
    load_body_rules(*config, *rules);
    load_scripts(*config, *rules);
    rules->http_rules = vc::HttpRules(config);
  }
  return rules;
}

}  // namespace vc::mitm
