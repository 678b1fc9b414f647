#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app_models/providers/provider_words.h"
#include "testing/provider_words_cases.h"

namespace vindle::app {
namespace {

QStringList listOf(const std::vector<std::string>& lines) {
  QStringList out;
  for (const auto& line : lines) out << QString::fromStdString(line);
  return out;
}

// Every built-in entry is worded here in the English it had; the test fails
// when an entry has no row, and when a row names no entry.
TEST(ProviderWords, EveryBuiltInEntryInWords) {
  const auto cases = testing::providerWordsCases();
  std::set<std::string> worded;
  for (const auto& c : cases) worded.insert(c.id);
  std::set<std::string> builtIn;
  for (const auto& provider : providers::ProviderDirectory::builtIn().providers) {
    builtIn.insert(provider.id);
    EXPECT_TRUE(provider.wordedByProgram()) << provider.id;
    EXPECT_TRUE(worded.count(provider.id)) << "no row for " << provider.id;
  }
  for (const auto& c : cases) {
    EXPECT_TRUE(builtIn.count(c.id)) << "a row for no entry: " << c.id;
    const auto* provider = [&]() -> const providers::Provider* {
      for (const auto& p : providers::ProviderDirectory::builtIn().providers)
        if (p.id == c.id) return &p;
      return nullptr;
    }();
    if (!provider) continue;
    const ProviderWords words = providerWords(*provider);
    EXPECT_EQ(words.summary, QString::fromStdString(c.summary)) << c.id;
    EXPECT_EQ(words.steps, listOf(c.steps)) << c.id;
    const std::optional<std::string> hint = c.urlHint ? c.urlHint : provider->urlHint;
    EXPECT_EQ(words.urlHint.has_value(), hint.has_value()) << c.id;
    if (words.urlHint && hint) EXPECT_EQ(*words.urlHint, QString::fromStdString(*hint)) << c.id;
  }
}

// A downloaded entry shows its own words, also under a built-in id; one
// without words of its own is worded only when its id is known.
TEST(ProviderWords, ADownloadedEntryKeepsItsOwnWords) {
  struct Case {
    const char* name;
    providers::Provider entry;
    ProviderWords expected;
  };
  auto entry = [](std::string id, std::string summary, std::vector<std::string> steps,
                  std::optional<std::string> hint) {
    providers::Provider p;
    p.id = std::move(id);
    p.name = "N";
    p.summary = std::move(summary);
    p.instructions = std::move(steps);
    p.urlHint = std::move(hint);
    return p;
  };
  const Case cases[] = {
      {"its own words under a built-in id", entry("mullvad", "Own summary", {"One.", "Two."}, "own hint"),
       {QStringLiteral("Own summary"), {QStringLiteral("One."), QStringLiteral("Two.")}, QStringLiteral("own hint")}},
      {"a summary of its own and no steps", entry("ivpn", "Own", {}, std::nullopt),
       {QStringLiteral("Own"), {}, std::nullopt}},
      {"an unknown id without words", entry("newvpn", "", {}, std::nullopt), {QString(), {}, std::nullopt}},
      {"a built-in id without words, with its own example link",
       entry("airvpn", "", {}, "https://example.net/x"),
       {QStringLiteral("Sign in with an API key, or import an AirVPN WireGuard .conf."),
        {QStringLiteral("Sign in at airvpn.org and open Client Area \u2192 API."),
         QStringLiteral("Create or activate an API key for your account."),
         QStringLiteral("Paste the API key here, choose a device, port, and server, then add it."),
         QStringLiteral("You can also use AirVPN's config generator and import the .conf file.")},
        QStringLiteral("https://example.net/x")}},
  };
  for (const auto& c : cases) {
    const ProviderWords words = providerWords(c.entry);
    EXPECT_EQ(words.summary, c.expected.summary) << c.name;
    EXPECT_EQ(words.steps, c.expected.steps) << c.name;
    EXPECT_EQ(words.urlHint, c.expected.urlHint) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
