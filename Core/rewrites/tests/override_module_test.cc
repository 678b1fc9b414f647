#include "rewrites/override_module.h"

#include <gtest/gtest.h>

namespace vindle::rewrites {
namespace {

OverrideModule parsed(std::string_view text) {
  auto r = parseOverrideModule(text);
  if (auto* e = std::get_if<OverrideParseError>(&r)) ADD_FAILURE() << "refused, kind " << int(e->kind) << " " << e->message;
  return std::get_if<OverrideModule>(&r) ? std::get<OverrideModule>(r) : OverrideModule{};
}

TEST(OverrideModule, DocumentErrors) {
  struct Case {
    const char* text;
    OverrideParseError::Kind kind;
  };
  const Case cases[] = {
      {" \n\t\n", OverrideParseError::Kind::empty},
      {"# only a comment\n", OverrideParseError::Kind::notAMapping},
      {"- a\n- b\n", OverrideParseError::Kind::notAMapping},
      {"just text", OverrideParseError::Kind::notAMapping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseOverrideModule(c.text);
    ASSERT_TRUE(std::holds_alternative<OverrideParseError>(r));
    EXPECT_EQ(std::get<OverrideParseError>(r), (OverrideParseError{c.kind, {}}));
  }
  auto bad = parseOverrideModule("a: [1, 2\n");
  ASSERT_TRUE(std::holds_alternative<OverrideParseError>(bad));
  EXPECT_EQ(std::get<OverrideParseError>(bad).kind, OverrideParseError::Kind::invalidYAML);
  EXPECT_FALSE(std::get<OverrideParseError>(bad).message.empty());
}

TEST(OverrideModule, Sections) {
  auto m = parsed(R"(name: Fixes
desc: Some fixes
http:
  mitm: "api.test:443"
  url-rewrite:
    - ^https://ads - reject
    - ^https://old https://new
    - ^https://x https://y nonsense
    - lonely
  body-rewrite:
    - ^https://api response-json-del $.ads
script:
  - name: fix
    match: ^https://api
    type: response
    require-body: "yes"
    timeout: "15"
  - name: empty-match
    match: ""
    pattern: ^x
    type: request
  - name: untyped
    match: ^x
  - name: fix
    match: ^https://b
    type: http-request
    timeout: abc
  - 5
script-providers:
  fix:
    url: https://cdn.test/fix.js
    interval: 86400
  ftp:
    url: ftp://cdn.test/x.js
rules:
  - DOMAIN-SUFFIX,ads.test
  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve
  - MATCH,DIRECT
  - DOMAIN,
  - FINAL
)");
  EXPECT_EQ(m.name, "Fixes");
  EXPECT_EQ(m.desc, "Some fixes");
  EXPECT_EQ(m.mitmHostnames, (std::vector<std::string>{"api.test"}));
  ASSERT_EQ(m.urlRewrites.size(), 3u);
  EXPECT_EQ(m.urlRewrites[0].type, URLRewriteType::reject);
  EXPECT_EQ(m.urlRewrites[0].replacement, "-");
  EXPECT_EQ(m.urlRewrites[1].type, URLRewriteType::redirect302);
  EXPECT_EQ(m.urlRewrites[2].type, URLRewriteType::redirect302);
  EXPECT_EQ(m.bodyRewrites.size(), 1u);
  ASSERT_EQ(m.scripts.size(), 2u);
  EXPECT_TRUE(m.scripts[0].requiresBody);
  EXPECT_EQ(m.scripts[0].timeout, 15);
  EXPECT_EQ(m.scripts[0].kind, scripting::ScriptKind::httpResponse);
  EXPECT_EQ(m.scripts[1].timeout, 10);
  EXPECT_EQ(m.scriptProviders.size(), 1u);
  EXPECT_EQ(m.scriptProviders.at("fix").interval, 86400);
  ASSERT_EQ(m.rules.size(), 3u);
  EXPECT_EQ(m.rules[0].policy, RulePolicy(RulePolicy::Kind::proxy));
  EXPECT_TRUE(m.rules[1].noResolve);
  EXPECT_EQ(m.rules[2].type, RuleType::final);
  using W = ModuleWarning::Kind;
  EXPECT_EQ(m.warnings, (std::vector<ModuleWarning>{
                            {W::malformedURLRewrite, "lonely", {}},
                            {W::scriptWithoutPattern, "empty-match", {}},
                            {W::scriptOfUnknownType, "untyped", ""},
                            {W::scriptNotAMapping, {}, {}},
                            {W::providerWithoutURL, "ftp", {}},
                            {W::unsupportedRule, "MATCH,DIRECT", {}},
                            {W::ruleWithoutValue, "DOMAIN,", {}},
                        }));
  EXPECT_TRUE(m.scriptsWithoutProvider().empty());
}

// Stash's own documents keep the hooks under "http: script:".
TEST(OverrideModule, HooksUnderHttp) {
  auto m = parsed(R"(name: Stash hooks
http:
  mitm:
    - "api.example.com"
  script:
    - match: ^https://api\.example\.com/v1/
      name: tidy
      type: response
      require-body: true
      timeout: 20
      argument: ''
    - match: ^https://api\.example\.com/v2/
      name: tag
      type: request
script-providers:
  tidy:
    url: https://scripts.example.com/tidy.js
    interval: 86400
  tag:
    url: https://scripts.example.com/tag.js
)");
  ASSERT_EQ(m.scripts.size(), 2u);
  EXPECT_EQ(m.scripts[0].name, "tidy");
  EXPECT_EQ(m.scripts[0].pattern, "^https://api\\.example\\.com/v1/");
  EXPECT_EQ(m.scripts[0].kind, scripting::ScriptKind::httpResponse);
  EXPECT_TRUE(m.scripts[0].requiresBody);
  EXPECT_EQ(m.scripts[0].timeout, 20);
  EXPECT_EQ(m.scripts[1].kind, scripting::ScriptKind::httpRequest);
  EXPECT_EQ(m.scriptProviders.at("tidy").url, "https://scripts.example.com/tidy.js");
  EXPECT_TRUE(m.scriptsWithoutProvider().empty());
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_FALSE(m.isEmpty());
  auto alone = parsed("http:\n  script:\n    - {name: n, match: x, type: request}\n");
  EXPECT_TRUE(alone.scripts.empty());
  EXPECT_EQ(alone.warnings,
            (std::vector<ModuleWarning>{{ModuleWarning::Kind::scriptWithoutProvider, "n", {}}}));
}

TEST(OverrideModule, Apply) {
  auto m = parsed("http:\n  mitm: [a.test]\nrules:\n  - DOMAIN,x.test,REJECT\n  - DOMAIN,x.test,REJECT\n");
  AppConfiguration c;
  RoutingRule final;
  final.type = RuleType::final;
  c.rules = {final};
  auto once = m.apply(c);
  ASSERT_EQ(once.rules.size(), 3u);
  EXPECT_EQ(once.rules.back().type, RuleType::final) << "inserted before the final rule";
  EXPECT_TRUE(once.httpsDecryption.enabled);
  auto twice = m.apply(once);
  EXPECT_EQ(twice.rules.size(), 3u);
  EXPECT_TRUE(parsed("script-providers:\n  a:\n    url: https://x/a.js\n").isEmpty());
  EXPECT_EQ(parsed("script:\n  - {name: n, match: x, type: cron}\n  - {name: n, match: y, type: dns}\n")
                .scriptsWithoutProvider(),
            (std::vector<std::string>{"n", "n"}));
  EXPECT_TRUE(parsed("http:\n  script:\n    - {name: n, match: x, type: cron}\n").scripts.empty());
}

}  // namespace
}  // namespace vindle::rewrites
