#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vindle {

enum class Base64Alphabet {
  standard,  // "+/"
  url,       // "-_"
};

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                         bool padding = true);

struct Base64DecodeOptions {
  Base64Alphabet alphabet = Base64Alphabet::standard;
  // Accept "+/" and "-_" in one text (links and subscriptions mix them freely).
  bool eitherAlphabet = false;
  bool requirePadding = true;      // length a multiple of 4 with "=" padding
  bool ignoreWhitespace = false;   // skip spaces, tabs and line breaks anywhere
  bool ignoreUnknown = false;      // skip any other byte outside the alphabet
};

// Strict by default: the standard alphabet with padding, nothing else. Returns
// nullopt for any text the options do not accept. Non-zero trailing bits are
// tolerated, as most decoders do.
std::optional<std::string> base64Decode(std::string_view text, Base64DecodeOptions options = {});

// The forgiving form share links and subscription bodies need: either alphabet,
// padding optional, white space ignored.
inline std::optional<std::string> base64DecodeLenient(std::string_view text) {
  return base64Decode(text, {.eitherAlphabet = true, .requirePadding = false, .ignoreWhitespace = true});
}

}  // namespace vindle
