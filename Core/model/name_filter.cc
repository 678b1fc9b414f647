#include "model/name_filter.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace vindle {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

struct NameFilter::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;
};

NameFilter::NameFilter(std::string_view pattern, std::int32_t timeLimit, CaseMarkers markers)
    : compiled_(std::make_unique<Compiled>()) {
  std::uint32_t flags = 0;
  if (markers == CaseMarkers::leading) {
    while (pattern.starts_with("(?i)")) {
      pattern.remove_prefix(4);
      flags |= UREGEX_CASE_INSENSITIVE;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  compiled_->pattern.reset(icu::RegexPattern::compile(unicode(pattern), flags, parseError, status));
  if (U_FAILURE(status)) compiled_->pattern.reset();
  if (!compiled_->pattern) return;
  compiled_->matcher.reset(compiled_->pattern->matcher(status));
  if (U_FAILURE(status)) compiled_->matcher.reset();
  if (compiled_->matcher) compiled_->matcher->setTimeLimit(timeLimit, status);
}

NameFilter::NameFilter(NameFilter&&) noexcept = default;
NameFilter& NameFilter::operator=(NameFilter&&) noexcept = default;
NameFilter::~NameFilter() = default;

bool NameFilter::usable() const { return compiled_ && compiled_->matcher != nullptr; }

std::optional<bool> NameFilter::search(std::string_view name) {
  icu::UnicodeString text = unicode(name);
  compiled_->matcher->reset(text);
  UErrorCode status = U_ZERO_ERROR;
  bool found = compiled_->matcher->find(status);
  if (U_FAILURE(status)) return std::nullopt;
  return found;
}

}  // namespace vindle
