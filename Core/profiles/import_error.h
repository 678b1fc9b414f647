#pragma once

// Why an import, a refresh or an edited document stored nothing: a kind with
// its data. The desktop program and the command line word each kind; a
// description that came as text (a transport's, a reader's, a store's) is
// passed on as it came.

#include <exception>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage/shared_directory_problem.h"

namespace vindle {
struct ClashParseError;
}
namespace vindle::storage {
class ServerStoreError;
}

namespace vindle::profiles {

struct ImportError {
  enum class Kind {
    described,              // detail: a description as it came, or a stored finding (a refused link)
    documentEmpty,          // the document holds nothing but blanks and comments
    notAClashDocument,      // YAML, but not a mapping of settings
    notYAML,                // detail: the YAML reader's description
    invalidResponse,        // not text, an empty answer, or no such profile
    noServersFound,         // detail: the stored finding of a list's first refused line, or empty
    unrecognizedFormat,     // no reader knows the document, or nothing to refresh from
    noUsableProxy,          // a profile with not one server that can be used
    notAProfile,            // neither a profile, a sing-box or Surge file nor a list of links
    credentialsRefused,     // sharedDirectory: its own problem, when it has one
    credentialsNotWritten,  // as above
    serverListNotWritten,   // as above
    // A file of the profile store not written; sharedDirectory: as above.
    resolvedNotWritten,
    profileNotAdded,
    activeProfileNotWritten,
    configEntryNotWritten,
    profileListNotWritten,
    defaultServerNotWritten,
    documentNotWritten,  // detail: the system's own description of the failed write
    noSuchProfile,       // detail: the id asked for
    resolvedUnreadable,  // detail: the profile's name; its resolved servers and rules
    notJSON,             // a sing-box file that is not a JSON object
    noOutbounds,         // a sing-box file without a list of outbound objects
    noProxySection,      // a Surge file without a [Proxy] section
  };
  Kind kind = Kind::described;
  std::string detail;
  // Why nothing can be written to the shared directory at all, for the
  // kinds of a store write; it is the reason, shown before what failed.
  // (An older build kept it as English text in `detail`.)
  std::optional<storage::SharedDirectoryProblem> sharedDirectory;

  bool operator==(const ImportError&) const = default;

  static ImportError described(std::string text) { return {Kind::described, std::move(text)}; }
  static ImportError of(const ClashParseError& error);
  static ImportError of(const storage::ServerStoreError& error);
  // The kind an exception carries (a refused import, a write of the store
  // that did not happen), or its what() as a description.
  static ImportError of(const std::exception& error);

  // The form kept in a profile's lastError: "error-kind:<kind>", with
  // ":<detail>" when there is one, or ":shared-directory:<its stored form>";
  // a description is kept as it stands.
  std::string stored() const;
  // Reads that form back. Anything else (a description, or the English
  // sentence an older build stored) is a description.
  static ImportError fromStored(std::string_view text);
  // A short English line for logs and what(), never shown as the reason.
  std::string logLine() const;
};

// The log line, for logs and test messages.
std::ostream& operator<<(std::ostream& out, const ImportError& error);
std::ostream& operator<<(std::ostream& out, const std::optional<ImportError>& error);

// An import that stored nothing, thrown where a caller takes exceptions.
class ImportRefused : public std::runtime_error {
 public:
  explicit ImportRefused(ImportError error) : std::runtime_error(error.logLine()), error_(std::move(error)) {}
  const ImportError& error() const { return error_; }

 private:
  ImportError error_;
};

}  // namespace vindle::profiles
