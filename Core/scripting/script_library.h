#pragma once

// The user's own script files: ".js" files in the store's "Scripts" folder,
// listed, read, written and deleted by name. A name is reduced to its last
// path component (so nothing lands outside the folder) and gets ".js" when it
// has another extension. Nothing here parses or runs scripts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::scripting {

struct ScriptFile {
  std::string name;
  std::int64_t size = 0;
  std::filesystem::file_time_type modified{};
  friend bool operator==(const ScriptFile&, const ScriptFile&) = default;
};

class ScriptLibrary {
 public:
  // The store directory, when there is one.
  explicit ScriptLibrary(std::function<std::optional<std::filesystem::path>()> storeDirectory)
      : storeDirectory_(std::move(storeDirectory)) {}

  // "<store>/Scripts", created when missing (a failure to create it is not one).
  std::optional<std::filesystem::path> scriptsDirectory() const;
  // The ".js" files, by name without regard to case.
  std::vector<ScriptFile> listScripts() const;
  std::optional<std::string> readScript(std::string_view name) const;
  // Atomic; the file name used, also when writing failed (that is logged).
  std::string writeScript(std::string_view name, std::string_view contents) const;
  // True once no script of that name is there (also when there was none);
  // false when it could not be removed (it stays).
  bool deleteScript(std::string_view name) const;
  bool scriptExists(std::string_view name) const;

  static std::string sanitizedFileName(std::string_view name);

 private:
  std::function<std::optional<std::filesystem::path>()> storeDirectory_;
};

}  // namespace vindle::scripting
