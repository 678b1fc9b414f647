// The one regular-expression engine of rules and rewrites (PCRE2): a pattern
// compiled once with its limits, searched from an offset into reusable match
// data, a replacement template expanded for a match, and every match of a
// text replaced. The engine's rules (through route/regex.h) and the
// interception server's rewrite rules both run on it; where their stored
// rules read differently, the difference is an option here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

namespace vc::rewrite {

struct PatternOptions {
  // Pattern and subjects are UTF-8 (a subject is checked by the first search
  // of a replace); otherwise both are bytes.
  bool utf = false;
  bool caseless = false;
  bool jit = false;
  uint32_t match_limit = 100'000;
  uint32_t depth_limit = 2'000;
  // Called on every search of this pattern that stops at a limit, with the
  // number of such searches so far (counted over all threads).
  void (*on_limit)(uint64_t hits) = nullptr;
};

enum class SearchResult { kMatch, kNoMatch, kLimit, kError };

class Pattern;

// Match data: sized by the first search for its pattern, reused by the next
// ones (a search for a pattern with more groups sizes it again). One per
// thread.
class Match {
 public:
  Match();
  ~Match();
  Match(Match&&) noexcept;
  Match& operator=(Match&&) noexcept;

  // Whether group n (0: the whole match) took part in the last match, and its span.
  bool group(uint32_t n, size_t& start, size_t& end) const;
  size_t start() const;
  size_t end() const;
  // One more than the highest group the last match set (0 after no match).
  uint32_t pairs() const { return pairs_; }
  // The pattern's groups, counting the whole match.
  uint32_t group_count() const { return group_count_; }

 private:
  friend class Pattern;
  struct Data;
  std::unique_ptr<Data> data_;
  uint32_t pairs_ = 0;        // pairs the last match set
  uint32_t group_count_ = 0;  // of the last pattern searched
};

class Pattern {
 public:
  Pattern();  // compiled from nothing: never matches
  // The pattern compiled; when it does not compile the result never matches
  // and `error` gets "<reason> (at offset <n>)".
  Pattern(std::string_view text, const PatternOptions& options, std::string* error = nullptr);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  explicit operator bool() const { return impl_ != nullptr; }
  bool utf() const;
  // Searches `subject` from byte `from` (past its end: no match). A UTF
  // pattern checks that the subject is UTF-8 unless `check_utf` is false.
  SearchResult search(std::string_view subject, size_t from, Match& match, bool check_utf = true) const;
  // Searches of this pattern that stopped at a limit.
  uint64_t limit_hits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How a replacement template reads. "$N" inserts group N in every form; a
// group that did not take part, or that the pattern does not have, inserts
// nothing; any other character stands for itself.
struct TemplateOptions {
  enum class Backslash {
    kEscape,  // "\x" inserts x, whatever x is ("\$1" is "$1", "\1" is "1")
    kGroup,   // "\N" inserts group N like "$N"; before anything else "\" is an ordinary character
  };
  Backslash backslash = Backslash::kEscape;
  // "$12" reads as many digits as still name a group of the pattern; with
  // false one digit names the group ("$12" is group 1 and then "2").
  bool multi_digit = true;
  // The expansion for one match stops at this many bytes.
  size_t max_bytes = SIZE_MAX;
};

// Appends the template expanded for `match` (a match in `subject`) to `out`.
void expand(std::string_view tmpl, std::string_view subject, const Match& match, const TemplateOptions& options,
            std::string& out);

struct ReplaceOptions {
  TemplateOptions tmpl;
  // A search that fails part way (a limit or an error): the subject stays as
  // it was, or keeps the replacements made before and the rest unchanged.
  enum class OnFailure { kLeaveSubject, kKeepDone };
  OnFailure on_failure = OnFailure::kLeaveSubject;
};

struct ReplaceResult {
  size_t replaced = 0;                          // matches replaced; 0: `out` means nothing
  SearchResult stop = SearchResult::kNoMatch;  // how the last search ended
};

// Every match of `pattern` in `subject` replaced by the template, into `out`
// (cleared first). An empty match inserts the template and steps over one
// character (a whole UTF-8 character for a UTF pattern, one byte otherwise).
ReplaceResult replace_all(const Pattern& pattern, std::string_view subject, std::string_view tmpl,
                          const ReplaceOptions& options, std::string& out);

}  // namespace vc::rewrite
