#include "base/fs.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Folder creation starts after the root: a root taken too short makes it create "\\?" or
// "\\server" and fail; one taken too long skips a folder that must be made.
TEST(WindowsPathRoot, LengthOfTheRootOfEachForm) {
  const struct {
    std::string path;
    std::string root;
  } cases[] = {
      {R"(C:\Users\a\AppData\Local)", R"(C:\)"},
      {"c:/x", "c:/"},
      {R"(\\?\C:\Users\a)", R"(\\?\C:\)"},
      {R"(\\.\D:\x)", R"(\\.\D:\)"},
      {R"(\\?\Volume{0b1c}\x)", R"(\\?\Volume{0b1c}\)"},
      {R"(\\server\share\profiles\a)", R"(\\server\share\)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\UNC\server\share\profiles\a)", R"(\\?\UNC\server\share\)"},
      {R"(//server/share/x)", R"(//server/share/)"},
      // No root to start from.
      {R"(\\server)", ""},
      {R"(\\server\)", ""},
      {R"(\\?\UNC\server)", ""},
      {R"(\\?\)", ""},
      {R"(\\)", ""},
      {"C:", ""},
      {"relative\\x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path.substr(0, windows_path_root_length(c.path)), c.root) << c.path;
}

}  // namespace
}  // namespace kv
