#include "scripting/script_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::scripting {
namespace {

bool hasJSExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && ascii::toLower(name.substr(dot + 1)) == "js";
}

}  // namespace

std::string ScriptLibrary::sanitizedFileName(std::string_view name) {
  std::string text(name);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "/") last = "script.js";
  if (last == "." || last == "..") last = "script.js";
  if (!hasJSExtension(last)) last += ".js";
  return last;
}

std::optional<std::filesystem::path> ScriptLibrary::scriptsDirectory() const {
  auto store = storeDirectory_ ? storeDirectory_() : std::nullopt;
  if (!store) return std::nullopt;
  auto folder = *store / "Scripts";
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  if (!std::filesystem::exists(status)) std::filesystem::create_directories(folder, ec);
  // A linked folder is not followed: the scripts would live elsewhere.
  if (std::filesystem::is_symlink(status)) return std::nullopt;
  return folder;
}

std::vector<ScriptFile> ScriptLibrary::listScripts() const {
  std::vector<ScriptFile> out;
  auto folder = scriptsDirectory();
  if (!folder) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!hasJSExtension(name)) continue;
    std::error_code kind;
    if (entry.symlink_status(kind).type() != std::filesystem::file_type::regular) continue;  // links, folders
    ScriptFile file;
    file.name = name;
    std::error_code e2;
    auto size = entry.file_size(e2);
    if (!e2) file.size = static_cast<std::int64_t>(size);
    auto modified = entry.last_write_time(e2);
    if (!e2) file.modified = modified;
    out.push_back(std::move(file));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ScriptFile& a, const ScriptFile& b) { return ascii::toLower(a.name) < ascii::toLower(b.name); });
  return out;
}

std::optional<std::string> ScriptLibrary::readScript(std::string_view name) const {
  auto folder = scriptsDirectory();
  if (!folder) return std::nullopt;
  int fd = ::open((*folder / sanitizedFileName(name)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  try {
    (void)nlohmann::json(text).dump();
  } catch (const std::exception&) {
    return std::nullopt;  // not UTF-8
  }
  return text;
}

std::string ScriptLibrary::writeScript(std::string_view name, std::string_view contents) const {
  std::string file = sanitizedFileName(name);
  auto folder = scriptsDirectory();
  if (!folder) return file;
  auto target = *folder / file;
  if (auto error = writeFileAtomically(*folder / file, contents))
    systemLog("com.tassowe.vindleproxy.core", "ScriptLibrary", SystemLogLevel::error,
              "ScriptLibrary write failed for " + file + ": " + error.message());
  return file;
}

bool ScriptLibrary::deleteScript(std::string_view name) const {
  auto folder = scriptsDirectory();
  if (!folder) return false;
  std::error_code ec;
  std::filesystem::remove(*folder / sanitizedFileName(name), ec);
  return !ec;
}

bool ScriptLibrary::scriptExists(std::string_view name) const {
  auto folder = scriptsDirectory();
  if (!folder) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(*folder / sanitizedFileName(name), ec));
}

}  // namespace vindle::scripting
