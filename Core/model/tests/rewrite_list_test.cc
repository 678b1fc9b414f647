#include "model/rewrite_list.h"

#include <gtest/gtest.h>

namespace vindle::model {
namespace {

TEST(RewriteList, Lines) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t rewrites, scripts;
    std::vector<std::string> hostnames;
    int headerRegex, unsupported;
  };
  const Case cases[] = {
      {"comment after a blank is cut", "^http://a url reject #note", 1, 0, {}, 0, 0},
      {"a # inside a token stays", "^http://a#b url 302 https://x/#y", 1, 0, {}, 0, 0},
      {"// begins a comment", "//a url reject", 0, 0, {}, 0, 0},
      {"# and ; begin comments", "# a url reject\n; b url reject", 0, 0, {}, 0, 0},
      {"302 without target", "^a url 302", 0, 0, {}, 0, 1},
      {"reject without argument", "^a url reject-200", 1, 0, {}, 0, 0},
      {"script without argument", "^a url script-response-body", 0, 0, {}, 0, 1},
      {"header regex lines", "^a url request-header x\r\n^b url response-header y", 0, 0, {}, 2, 0},
      {"body action without script- prefix", "^a url response-body x", 0, 0, {}, 0, 1},
      {"header and body keywords", "^a url header x\n^a url body y\n^a url echo-response z", 0, 0, {}, 0, 3},
      {"second token not url", "^a uri reject\n^b", 0, 0, {}, 0, 0},
      {"hostnames merged without duplicates", "hostname = a.com, b.com\nHOSTNAME=%APPEND% b.com c.com,-", 0, 0,
       {"a.com", "b.com", "c.com"}, 0, 0},
      {"%APPEND% alone", "hostname = %APPEND%", 0, 0, {}, 0, 0},
      {"hostname= with nothing after is not a hostname line", "hostname=", 0, 0, {}, 0, 0},
      {"empty text", "", 0, 0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseRewriteList(c.text);
    EXPECT_EQ(r.urlRewrites.size(), c.rewrites);
    EXPECT_EQ(r.scripts.size(), c.scripts);
    EXPECT_EQ(r.hostnames, c.hostnames);
    EXPECT_EQ(r.skippedHeaderRegex, c.headerRegex);
    EXPECT_EQ(r.skippedUnsupported, c.unsupported);
  }
}

TEST(RewriteList, Records) {
  auto r = parseRewriteList(
      "  ^https://api\\.test/v1 url script-response-body https://cdn.test/s/fix.js?v=2  \n"
      "^https://a url script-request-header local.js\n"
      "^https://old url 302 https://new/ a\n"
      "^https://ads url reject\n");
  ASSERT_EQ(r.scripts.size(), 2u);
  EXPECT_EQ(r.scripts[0].type, "http-response");
  EXPECT_TRUE(r.scripts[0].requiresBody);
  EXPECT_EQ(r.scripts[0].pattern, "^https://api\\.test/v1");
  EXPECT_EQ(r.scripts[0].scriptPath, "https://cdn.test/s/fix.js?v=2");
  EXPECT_EQ(r.scripts[0].name, "fix.js?v=2");
  EXPECT_EQ(r.scripts[0].timeout, 10);
  EXPECT_EQ(r.scripts[0].maxSize, 131072);
  EXPECT_EQ(r.scripts[0].engine, "jsc");
  EXPECT_FALSE(r.scripts[1].requiresBody);
  EXPECT_EQ(r.scripts[1].type, "http-request");
  ASSERT_EQ(r.urlRewrites.size(), 2u);
  EXPECT_EQ(r.urlRewrites[0].type, URLRewriteType::redirect302);
  EXPECT_EQ(r.urlRewrites[0].replacement, "https://new/ a");
  EXPECT_EQ(r.urlRewrites[1].type, URLRewriteType::reject);
  EXPECT_EQ(r.urlRewrites[1].replacement, "");
  EXPECT_EQ(rewriteScriptName("https://x/dir/"), "https://x/dir/");
}

// The lines left out are counted by why; the command line and the desktop
// program word the counts.
TEST(RewriteList, SkippedLinesAreCounted) {
  struct Case {
    const char* text;
    int headerRegex, unsupported;
  };
  const Case cases[] = {
      {"^a url reject", 0, 0},
      {"^a url request-header x", 1, 0},
      {"^a url request-header x\n^b url response-header y\n^c url 307", 2, 1},
  };
  for (const auto& c : cases) {
    auto r = parseRewriteList(c.text);
    EXPECT_EQ(r.skippedHeaderRegex, c.headerRegex) << c.text;
    EXPECT_EQ(r.skippedUnsupported, c.unsupported) << c.text;
  }
}

}  // namespace
}  // namespace vindle::model
