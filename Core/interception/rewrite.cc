#define PCRE2_CODE_UNIT_WIDTH 8
#include "interception/rewrite.h"

#include <pcre2.h>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace vindle::interception {

struct RewriteEngine::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    if (context != nullptr) pcre2_match_context_free(context);
    if (code != nullptr) pcre2_code_free(code);
  }
};

namespace {

// The template expanded for one match: "$n" inserts group n (as many digits
// as still name a group), "\x" inserts x, anything else stands for itself.
void expand(std::string_view subject, std::string_view tmpl, const PCRE2_SIZE* ovector, std::uint32_t groups,
            std::string& out) {
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c == '\\' && i + 1 < tmpl.size()) {
      out += tmpl[++i];
      continue;
    }
    if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      std::uint32_t n = static_cast<std::uint32_t>(tmpl[++i] - '0');
      while (i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
        std::uint32_t next = n * 10 + static_cast<std::uint32_t>(tmpl[i + 1] - '0');
        if (next >= groups) break;
        n = next;
        ++i;
      }
      if (n < groups && ovector[2 * n] != PCRE2_UNSET) {
        out.append(subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]));
      }
      continue;
    }
    out += c;
  }
}

}  // namespace

std::string_view action_text(RewriteRule::Action action) {
  return action == RewriteRule::Action::replace_body ? "replaceBody" : "replaceHeader";
}

std::optional<RewriteRule> rule_from_json(const nlohmann::json& j, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<RewriteRule> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (!j.is_object()) return fail("a rule is not an object");
  RewriteRule rule;
  for (const char* key : {"id", "action", "matchPattern", "replacement"}) {
    auto it = j.find(key);
    if (it == j.end()) return fail(std::string("key \"") + key + "\" is missing");
    if (!it->is_string()) return fail(std::string("key \"") + key + "\" is not a string");
  }
  rule.id = j["id"].get<std::string>();
  std::string action = j["action"].get<std::string>();
  if (action == "replaceBody") {
    rule.action = RewriteRule::Action::replace_body;
  } else if (action == "replaceHeader") {
    rule.action = RewriteRule::Action::replace_header;
  } else {
    return fail("unknown action \"" + action + "\"");
  }
  rule.match_pattern = j["matchPattern"].get<std::string>();
  rule.replacement = j["replacement"].get<std::string>();
  return rule;
}

nlohmann::json rule_to_json(const RewriteRule& rule) {
  nlohmann::ordered_json j;
  j["id"] = rule.id;
  j["action"] = action_text(rule.action);
  j["matchPattern"] = rule.match_pattern;
  j["replacement"] = rule.replacement;
  return nlohmann::json::parse(j.dump());
}

RewriteEngine::RewriteEngine() : RewriteEngine(Options{}) {}
RewriteEngine::RewriteEngine(Options options) : options_(options) {}
RewriteEngine::~RewriteEngine() = default;
RewriteEngine::RewriteEngine(RewriteEngine&&) noexcept = default;
RewriteEngine& RewriteEngine::operator=(RewriteEngine&&) noexcept = default;

bool RewriteEngine::add_rule(RewriteRule rule, std::string* error) {
  std::unique_ptr<Compiled> compiled;
  if (rule.action == RewriteRule::Action::replace_header) {
    if (!is_token(rule.match_pattern)) {
      if (error != nullptr) *error = "header name is not a token";
      return false;
    }
    if (!is_safe_value(rule.replacement)) {
      if (error != nullptr) *error = "header value holds CR, LF or NUL";
      return false;
    }
  } else {
    compiled = std::make_unique<Compiled>();
    int code = 0;
    PCRE2_SIZE offset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.match_pattern.data()), rule.match_pattern.size(),
                                   PCRE2_UTF, &code, &offset, nullptr);
    if (compiled->code != nullptr) {
      if (options_.jit) (void)pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
      compiled->context = pcre2_match_context_create(nullptr);
      pcre2_set_match_limit(compiled->context, options_.match_limit);
      pcre2_set_depth_limit(compiled->context, options_.depth_limit);
    }
  }
  rules_.push_back(std::move(rule));
  compiled_.push_back(std::move(compiled));
  return true;
}

void RewriteEngine::remove_rule(std::string_view id) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].id == id) continue;
    if (out != i) {
      rules_[out] = std::move(rules_[i]);
      compiled_[out] = std::move(compiled_[i]);
    }
    ++out;
  }
  rules_.resize(out);
  compiled_.resize(out);
}

std::vector<RewriteRule> RewriteEngine::rules() const { return rules_; }

bool RewriteEngine::has_body_rules() const {
  for (const auto& r : rules_)
    if (r.action == RewriteRule::Action::replace_body) return true;
  return false;
}

bool RewriteEngine::empty() const { return rules_.empty(); }

void RewriteEngine::apply_header_rules(HeaderList& headers) const {
  for (const auto& rule : rules_) {
    if (rule.action != RewriteRule::Action::replace_header) continue;
    for (auto& h : headers)
      if (ascii::equalsIgnoringCase(h.name, rule.match_pattern)) h.value = rule.replacement;
  }
}

std::string RewriteEngine::apply_body_rules(std::string text) const {
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const Compiled* c = compiled_[r].get();
    if (c == nullptr || c->code == nullptr) continue;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(c->code, nullptr);
    if (data == nullptr) continue;
    std::uint32_t groups = pcre2_get_ovector_count(data);
    std::string out;
    std::size_t at = 0;  // first byte not yet copied
    std::size_t from = 0;
    bool failed = false;
    std::uint32_t check = 0;  // the subject is checked as UTF-8 by the first match only
    while (from <= text.size()) {
      int rc = pcre2_match(c->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, check, data,
                           c->context);
      check = PCRE2_NO_UTF_CHECK;
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        failed = true;  // a limit was hit: the rule leaves the text alone
        break;
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      out.append(text, at, ov[0] - at);
      expand(text, rules_[r].replacement, ov, groups, out);
      at = ov[1];
      if (ov[1] == ov[0]) {
        // An empty match: step over one whole character.
        if (ov[1] >= text.size()) break;
        std::size_t next = ov[1] + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        out.append(text, ov[1], next - ov[1]);
        at = next;
        from = next;
      } else {
        from = ov[1];
      }
    }
    pcre2_match_data_free(data);
    if (failed) continue;
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text;
}

namespace {

template <typename Message>
bool rewrite_message(const RewriteEngine& engine, Message& message, bool body_complete) {
  HeaderList before = message.headers;
  engine.apply_header_rules(message.headers);
  bool changed = message.headers != before;
  if (body_complete && !message.body.empty() && engine.has_body_rules() && is_utf8(message.body)) {
    std::string text(message.body.begin(), message.body.end());
    std::string after = engine.apply_body_rules(text);
    if (after != text) {
      message.body.assign(after.begin(), after.end());
      set_content_length(message.headers, message.body.size());
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool rewrite(const RewriteEngine& engine, HttpRequest& request, bool body_complete) {
  return rewrite_message(engine, request, body_complete);
}

bool rewrite(const RewriteEngine& engine, HttpResponse& response, bool body_complete) {
  return rewrite_message(engine, response, body_complete);
}

}  // namespace vindle::interception
