#include "storage/l10n.h"

#include <algorithm>
#include <cstdlib>

#include "support/files.h"
#include "support/json.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle::storage {

namespace {

struct Info {
  std::string_view code, raw, english;
};

constexpr std::array<Info, 21> kInfo = {{
    {"en", "English", "English"},
    {"es", "Español", "Spanish"},
    {"fr", "Français", "French"},
    {"de", "Deutsch", "German"},
    {"it", "Italiano", "Italian"},
    {"pt-BR", "Português (Brasil)", "Portuguese (Brazil)"},
    {"ru", "Русский", "Russian"},
    {"tr", "Türkçe", "Turkish"},
    {"ar", "العربية", "Arabic"},
    {"fa", "فارسی", "Persian"},
    {"hi", "हिन्दी", "Hindi"},
    {"id", "Bahasa Indonesia", "Indonesian"},
    {"th", "ไทย", "Thai"},
    {"vi", "Tiếng Việt", "Vietnamese"},
    {"ko", "한국어", "Korean"},
    {"ja", "日本語", "Japanese"},
    {"zh-Hans", "简体中文", "Chinese (Simplified)"},
    {"zh-Hant", "繁體中文", "Chinese (Traditional)"},
    {"nl", "Nederlands", "Dutch"},
    {"pl", "Polski", "Polish"},
    {"uk", "Українська", "Ukrainian"},
}};

const Info& info(L10n::Language l) { return kInfo[static_cast<size_t>(l)]; }

// "pt_PT.UTF-8@euro" -> "pt-PT"; empty for "C" and "POSIX".
std::string tagFromLocale(std::string_view text) {
  std::string tag(text.substr(0, text.find_first_of(".@")));
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (tag == "C" || tag == "POSIX") return {};
  return tag;
}

}  // namespace

StringTables loadStringTables(const std::filesystem::path& directory) {
  StringTables tables;
  for (auto language : L10n::allLanguages()) {
    std::string code(L10n::code(language));
    std::error_code error;
    auto bytes = readFileNoFollow(directory / (code + ".json"), error);
    if (!bytes) continue;
    auto json = parseJSON(*bytes);
    if (!json || !json->is_object()) continue;
    auto& table = tables[code];
    for (const auto& [key, value] : json->items()) {
      if (value.is_string()) table[key] = value.get<std::string>();
    }
  }
  return tables;
}

const std::array<L10n::Language, 21>& L10n::allLanguages() {
  static const std::array<Language, 21> all = [] {
    std::array<Language, 21> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Language>(i);
    return out;
  }();
  return all;
}

std::string_view L10n::code(Language l) { return info(l).code; }
std::string_view L10n::rawValue(Language l) { return info(l).raw; }
std::string_view L10n::englishName(Language l) { return info(l).english; }
bool L10n::isRightToLeft(Language l) { return l == Language::arabic || l == Language::persian; }

std::optional<L10n::Language> L10n::decodeStored(std::string_view text) {
  if (auto language = valueNamed(allLanguages(), rawValue, text)) return language;
  if (text == "Chinese") return Language::chineseSimplified;
  if (text == "Japanese") return Language::japanese;
  return std::nullopt;
}

L10n::Language L10n::detectSystemLanguage(const std::vector<std::string>& preferred) {
  for (const auto& entry : preferred) {
    std::string tag = ascii::toLower(entry);
    for (auto l : allLanguages()) {
      std::string c = ascii::toLower(code(l));
      if (tag == c || tag.starts_with(c + "-")) return l;
    }
    std::string prefix = tag.substr(0, 2);
    for (auto l : allLanguages()) {
      if (ascii::toLower(code(l)) == prefix) return l;
    }
  }
  return Language::english;
}

std::vector<std::string> L10n::preferredLanguagesFromEnvironment() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string tag = tagFromLocale(rest.substr(0, colon));
      if (!tag.empty()) out.push_back(tag);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string tag = tagFromLocale(value);
    if (!tag.empty()) out.push_back(tag);
    break;
  }
  return out;
}

L10n::L10n(DefaultsSuite* defaults, StringTables tables, std::vector<std::string> preferred)
    : defaults_(defaults), tables_(std::move(tables)) {
  std::optional<Language> stored;
  if (defaults_) {
    if (auto v = defaults_->object(std::string(kLanguageKey)); v && v->get<std::string>()) {
      stored = decodeStored(*v->get<std::string>());
    }
  }
  language_ = stored ? *stored : detectSystemLanguage(preferred);
}

L10n& L10n::shared() {
  static L10n* instance = [] {
    static std::unique_ptr<DefaultsSuite> standard;
    if (auto location = DefaultsSuite::defaultLocation("com.tassowe.vindleproxy")) {
      standard = std::make_unique<DefaultsSuite>("com.tassowe.vindleproxy", *location);
    }
    // The installed tables, or those beside a program run from its build
    // tree (<bin>/../share/vindleproxy/strings).
    std::filesystem::path directory = "/usr/share/vindleproxy/strings";
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
      auto program = std::filesystem::read_symlink("/proc/self/exe", error);
      if (!error) {
        auto beside = program.parent_path().parent_path() / "share" / "vindleproxy" / "strings";
        if (std::filesystem::is_directory(beside, error)) directory = beside;
      }
    }
    if (const char* env = std::getenv("VINDLE_PROXY_STRINGS_DIRECTORY"); env && *env) directory = env;
    return new L10n(standard.get(), loadStringTables(directory));
  }();
  return *instance;
}

bool L10n::setLanguage(Language language) {
  if (language == language_) return true;
  if (defaults_) {
    const bool stored = defaults_->update([&](PlistDict& entries) {
      entries[std::string(kLanguageKey)] = PlistValue(std::string(rawValue(language)));
      entries[std::string(kAppleLanguagesKey)] = PlistValue(PlistArray{PlistValue(std::string(code(language)))});
    });
    if (!stored) return false;
  }
  language_ = language;
  for (const auto& observer : observers_) observer(language);
  return true;
}

std::string L10n::localized(std::string_view key, std::string_view defaultValue) const {
  auto lookup = [&](std::string_view languageCode) -> const std::string* {
    auto table = tables_.find(std::string(languageCode));
    if (table == tables_.end()) return nullptr;
    auto it = table->second.find(std::string(key));
    return it == table->second.end() ? nullptr : &it->second;
  };
  if (auto text = lookup(code(language_))) return *text;
  if (auto text = lookup("en")) return *text;
  return std::string(defaultValue.empty() ? key : defaultValue);
}

void L10n::addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

}  // namespace vindle::storage
