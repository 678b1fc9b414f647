// The rewrite engine's patterns, templates and replace-all. Each option that
// tells the two rule dialects apart has rows that read the same input both
// ways.
#include "rewrite/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::rewrite {
namespace {

using Backslash = TemplateOptions::Backslash;
using OnFailure = ReplaceOptions::OnFailure;

// The interception server's rules: "\x" escapes, "$12" reads on, no cap.
constexpr TemplateOptions kEscapeMulti{.backslash = Backslash::kEscape, .multi_digit = true};
// The tunnel's rules: "\N" is a group, one digit, a cap on each expansion.
constexpr TemplateOptions kGroupOneDigit{.backslash = Backslash::kGroup, .multi_digit = false, .max_bytes = 1023};

std::string expanded(const char* pattern, const char* subject, const char* tmpl, const TemplateOptions& how) {
  Pattern p(pattern, {});
  Match m;
  EXPECT_EQ(p.search(subject, 0, m), SearchResult::kMatch) << pattern;
  std::string out = "<";
  expand(tmpl, subject, m, how, out);
  return out;
}

struct TemplateRow {
  const char* name;
  const char* pattern;
  const char* subject;
  const char* tmpl;
  const char* escape_multi;     // read by kEscapeMulti
  const char* group_one_digit;  // read by kGroupOneDigit
};

class TemplateTest : public ::testing::TestWithParam<TemplateRow> {};

TEST_P(TemplateTest, ReadsInBothDialects) {
  const TemplateRow& r = GetParam();
  EXPECT_EQ(expanded(r.pattern, r.subject, r.tmpl, kEscapeMulti), std::string("<") + r.escape_multi);
  EXPECT_EQ(expanded(r.pattern, r.subject, r.tmpl, kGroupOneDigit), std::string("<") + r.group_one_digit);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateTest,
    ::testing::Values(
        // The differences.
        TemplateRow{"backslash_digit", "(a)(b)", "ab", "[\\1]", "[1]", "[a]"},
        TemplateRow{"backslash_dollar", "(a)", "a", "\\$1", "$1", "\\a"},
        TemplateRow{"backslash_letter", "(a)", "a", "\\n", "n", "\\n"},
        TemplateRow{"two_digit_group", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12", "l", "a2"},
        // What both read alike.
        TemplateRow{"digits_past_the_groups", "(a)(b)", "ab", "$12", "a2", "a2"},
        TemplateRow{"group_the_pattern_lacks", "(a)", "a", "[$5]", "[]", "[]"},
        TemplateRow{"group_that_did_not_take_part", "(a)|(b)", "b", "[$1|$2]", "[|b]", "[|b]"},
        TemplateRow{"empty_group", "(x*)b", "b", "[$1]", "[]", "[]"},
        TemplateRow{"whole_match", "b+", "abbc", "$0$0", "bbbb", "bbbb"},
        TemplateRow{"dollar_before_other", "a", "a", "$x$", "$x$", "$x$"},
        TemplateRow{"trailing_backslash", "a", "a", "x\\", "x\\", "x\\"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Template, ExpansionStopsAtItsCap) {
  EXPECT_EQ(expanded("ab", "ab", "$0-$0", {.max_bytes = 4}), "<ab-a");
  EXPECT_EQ(expanded("ab", "ab", "$0-$0", {}), "<ab-ab");
}

std::string replaced(const Pattern& p, std::string_view subject, const char* tmpl, const ReplaceOptions& how,
                     ReplaceResult* result = nullptr) {
  std::string out;
  ReplaceResult r = replace_all(p, subject, tmpl, how, out);
  if (result != nullptr) *result = r;
  return r.replaced > 0 ? out : std::string(subject);
}

TEST(ReplaceAll, EmptyMatchesStepOverACharacterOrAByte) {
  // A UTF pattern steps over whole characters; a byte pattern over bytes.
  EXPECT_EQ(replaced(Pattern("x*", {.utf = true}), "\xc3\xa9", "-", {}), "-\xc3\xa9-");
  EXPECT_EQ(replaced(Pattern("x*", {.utf = false}), "\xc3\xa9", "-", {}), "-\xc3-\xa9-");
  EXPECT_EQ(replaced(Pattern("x*", {}), "xa", "-", {}), "--a-");
  EXPECT_EQ(replaced(Pattern("x*", {}), "", "-", {}), "-");
}

TEST(ReplaceAll, ASearchStoppedAtALimitLeavesTheTextOrKeepsWhatWasDone) {
  // "b" matches at once; the next search backtracks past the limit.
  Pattern p("(a+)+$|b", {.match_limit = 10000, .depth_limit = 1000});
  std::string subject = "b" + std::string(40, 'a') + "c";
  ReplaceResult r;
  EXPECT_EQ(replaced(p, subject, "-", {.on_failure = OnFailure::kLeaveSubject}, &r), subject);
  EXPECT_EQ(r.stop, SearchResult::kLimit);
  EXPECT_EQ(replaced(p, subject, "-", {.on_failure = OnFailure::kKeepDone}, &r), "-" + subject.substr(1));
  EXPECT_EQ(r.replaced, 1u);
  EXPECT_EQ(p.limit_hits(), 2u);
}

TEST(ReplaceAll, AUtfPatternLeavesTextThatIsNotUtf8) {
  Pattern p("a", {.utf = true});
  ReplaceResult r;
  EXPECT_EQ(replaced(p, "a\xff", "b", {.on_failure = OnFailure::kLeaveSubject}, &r), "a\xff");
  EXPECT_EQ(r.stop, SearchResult::kError);
  // As bytes the same text is replaced.
  EXPECT_EQ(replaced(Pattern("a", {}), "a\xff", "b", {}), "b\xff");
}

uint64_t g_last_hit = 0;

TEST(Pattern, CompileErrorsLimitsAndOffsets) {
  std::string why;
  Pattern bad("(unbalanced", {}, &why);
  EXPECT_FALSE(bad);
  EXPECT_NE(why.find("(at offset 11)"), std::string::npos) << why;
  Match m;
  EXPECT_EQ(bad.search("(unbalanced", 0, m), SearchResult::kNoMatch);

  Pattern p("(a+)+$", {.match_limit = 10000, .depth_limit = 1000, .on_limit = [](uint64_t n) { g_last_hit = n; }});
  std::string subject = std::string(30, 'a') + "b";
  EXPECT_EQ(p.search(subject, 0, m), SearchResult::kLimit);
  EXPECT_EQ(p.search(subject, 0, m), SearchResult::kLimit);
  EXPECT_EQ(g_last_hit, 2u);

  Pattern c("B", {.caseless = true});
  EXPECT_EQ(c.search("abab", 2, m), SearchResult::kMatch);
  EXPECT_EQ(m.start(), 3u);
  EXPECT_EQ(c.search("abab", 4, m), SearchResult::kNoMatch);
  EXPECT_EQ(c.search("abab", 5, m), SearchResult::kNoMatch);  // past the end
  // One match data serves patterns with more groups than the last.
  Pattern wide("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", {});
  EXPECT_EQ(wide.search("abcdefghijkl", 0, m), SearchResult::kMatch);
  size_t s = 0, e = 0;
  ASSERT_TRUE(m.group(12, s, e));
  EXPECT_EQ(s, 11u);
  EXPECT_FALSE(m.group(13, s, e));
}

}  // namespace
}  // namespace vc::rewrite
