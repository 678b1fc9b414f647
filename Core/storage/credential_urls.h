#pragma once

// Whole URLs of stored records (profile sources, configuration entries),
// which may carry tokens in their user part, path or query, kept in the
// owner's credential file ("<prefix><lower-case id>"); the records others of
// the group may read keep scheme, host and port only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::storage {

// One record's URL: its id in lower case and where its URL sits.
using URLSlots = std::vector<std::pair<std::string, std::optional<std::string>*>>;

// Puts the credential file's whole URLs into the slots that have one there.
void restoreCredentialURLs(std::string_view prefix, const URLSlots& slots);

// Makes the credential file's items under `prefix` exactly the slots' URLs
// (an item whose stored form is all a slot holds stands: the process could
// not read it) and, when the file took them, turns every slot into its stored
// form. False, slots untouched, when the file refused them.
bool moveURLsToCredentials(std::string_view prefix, const URLSlots& slots);

// Scheme, host and port of a URL ("redacted:" when it has no host).
std::string storedURLForm(const std::string& url);

// A URL that holds more than its stored form (a path, query or user part).
bool holdsMoreThanStoredForm(const std::optional<std::string>& url);

}  // namespace vindle::storage
