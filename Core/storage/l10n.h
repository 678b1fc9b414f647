#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/defaults_suite.h"

namespace vindle::storage {

// Key to text, per language code ("en", "pt-BR", ...).
using StringTables = std::map<std::string, std::map<std::string, std::string>>;

// Reads "<directory>/<code>.json" (one JSON object of key to text) for every
// language; a missing or malformed file leaves that language without a table.
StringTables loadStringTables(const std::filesystem::path& directory);

// The interface language chosen inside the application, independent of the
// system's, with a string lookup that falls back from the chosen language to
// English, then to the caller's default text, then to the key. Used on the
// application's main thread; the application adapts it to its toolkit.
class L10n {
 public:
  enum class Language {
    english, spanish, french, german, italian, portuguese, russian, turkish, arabic, persian, hindi,
    indonesian, thai, vietnamese, korean, japanese, chineseSimplified, chineseTraditional, dutch, polish, ukrainian,
  };
  static constexpr std::string_view kLanguageKey = "VindleProxy_Language";
  static constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";
  static constexpr std::string_view kChangedNotification = "VindleProxyLanguageChanged";

  static const std::array<Language, 21>& allLanguages();
  static std::string_view code(Language language);
  static std::string_view rawValue(Language language);  // the language's own name; how the choice is stored
  static std::string_view englishName(Language language);
  static bool isRightToLeft(Language language);

  // A stored choice: a raw value, or the earlier "Chinese" and "Japanese".
  static std::optional<Language> decodeStored(std::string_view text);
  // The first of the preferred languages (BCP 47 or POSIX forms) that matches
  // an interface language; English when none does.
  static Language detectSystemLanguage(const std::vector<std::string>& preferred);
  // LANGUAGE (colon-separated), then the first set of LC_ALL, LC_MESSAGES and
  // LANG, as "pt-BR"-style tags; "C" and "POSIX" are skipped.
  static std::vector<std::string> preferredLanguagesFromEnvironment();

  // `defaults` holds the choice (the application's own settings suite; may be
  // null, then nothing is stored).
  L10n(DefaultsSuite* defaults, StringTables tables,
       std::vector<std::string> preferred = preferredLanguagesFromEnvironment());

  static L10n& shared();

  Language language() const { return language_; }
  // False when the suite's file could not be written: the language stays
  // as stored and no observer runs.
  bool setLanguage(Language language);

  std::string localized(std::string_view key, std::string_view defaultValue = {}) const;

  using Observer = std::function<void(Language)>;
  void addObserver(Observer observer);

 private:
  DefaultsSuite* defaults_;
  StringTables tables_;
  Language language_;
  std::vector<Observer> observers_;
};

}  // namespace vindle::storage
