#include "scripting/script_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vindle::scripting {
namespace {

namespace fs = std::filesystem;

TEST(ScriptLibrary, FileNames) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"up.js", "up.js"},       {"notes.txt", "notes.txt.js"}, {"a", "a.js"},
      {"A.JS", "A.JS"},         {"../../etc/x.js", "x.js"},     {"/abs/dir/", "dir.js"},
      {"", "script.js"},        {"dir/.js", ".js.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScriptLibrary::sanitizedFileName(c.name), c.file);
  }
}

TEST(ScriptLibrary, Files) {
  fs::path store = fs::temp_directory_path() / ("vindle-script-library-" + std::to_string(::getpid()));
  ScriptLibrary library([store] { return std::optional<fs::path>(store); });
  EXPECT_TRUE(library.listScripts().empty());
  EXPECT_TRUE(fs::is_directory(store / "Scripts"));
  EXPECT_EQ(library.writeScript("b", "$done();"), "b.js");
  EXPECT_EQ(library.writeScript("../A.js", "x"), "A.js");
  std::ofstream(store / "Scripts" / "notes.txt") << "not listed";
  fs::create_directories(store / "Scripts" / "remote");
  auto list = library.listScripts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A.js");
  EXPECT_EQ(list[1].name, "b.js");
  EXPECT_EQ(list[1].size, 8);
  EXPECT_EQ(library.readScript("b"), "$done();");
  EXPECT_TRUE(library.scriptExists("b.js"));
  EXPECT_TRUE(library.deleteScript("b"));
  EXPECT_FALSE(library.scriptExists("b"));
  EXPECT_TRUE(library.deleteScript("b")) << "nothing left to remove";
  // A folder with contents under a script's name cannot be removed.
  fs::create_directories(store / "Scripts" / "full.js" / "inside");
  EXPECT_FALSE(library.deleteScript("full.js"));
  EXPECT_TRUE(fs::exists(store / "Scripts" / "full.js" / "inside"));
  fs::remove_all(store / "Scripts" / "full.js");
  EXPECT_EQ(library.readScript("b"), std::nullopt);
  std::ofstream(store / "Scripts" / "bin.js", std::ios::binary) << std::string("\xff\xfe", 2);
  EXPECT_EQ(library.readScript("bin.js"), std::nullopt) << "not UTF-8";
  // Links are neither listed nor read through, and a linked folder is none.
  std::ofstream(store / "outside.js") << "kept";
  fs::create_symlink(store / "outside.js", store / "Scripts" / "link.js");
  fs::create_directories(store / "Scripts" / "folder.js");
  list = library.listScripts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A.js");
  EXPECT_EQ(list[1].name, "bin.js");
  EXPECT_EQ(library.readScript("link.js"), std::nullopt);
  fs::path linked = fs::temp_directory_path() / ("vindle-script-linked-" + std::to_string(::getpid()));
  fs::create_directories(linked);
  fs::create_symlink(store / "Scripts", linked / "Scripts");
  ScriptLibrary throughLink([linked] { return std::optional<fs::path>(linked); });
  EXPECT_TRUE(throughLink.listScripts().empty());
  EXPECT_EQ(throughLink.readScript("A.js"), std::nullopt);
  fs::remove_all(linked);
  ScriptLibrary none([] { return std::optional<fs::path>(); });
  EXPECT_EQ(none.writeScript("x", "y"), "x.js");
  EXPECT_TRUE(none.listScripts().empty());
  fs::remove_all(store);
}

}  // namespace
}  // namespace vindle::scripting
