#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/fs.h"
#include "base/win_text_win.h"

namespace kv {
namespace {

std::string temp_folder(const char* name) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return path_join(*from_wide(std::wstring_view(buf, n)), name + std::to_string(GetCurrentProcessId()));
}

void remove_tree(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((to_wide_lossy(path) + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::string child = path_join(path, *from_wide(name));
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_tree(child);
      else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(to_wide_lossy(child).c_str());
      else
        DeleteFileW(to_wide_lossy(child).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(to_wide_lossy(path).c_str());
}

// LOCALAPPDATA in the long-path form: every missing folder below "\\?\C:\" is made.
TEST(PrivateFolderWin, LongPathFormIsCreatedFromItsFirstRealFolder) {
  const std::string base = temp_folder("kv-fs-long-");
  remove_tree(base);
  const std::string nested = R"(\\?\)" + path_join(path_join(base, "a"), "Kestrovaline");
  auto folder = PrivateFolder::open(nested);
  ASSERT_TRUE(folder) << folder.error().describe();
  ASSERT_TRUE(folder->write_new_file("f", "KV1-x"));
  EXPECT_EQ(folder->read_small_file("f", 1024).value_or("failed"), "KV1-x");
  const DWORD attr = GetFileAttributesW(to_wide_lossy(path_join(base, "a\\Kestrovaline")).c_str());
  EXPECT_NE(attr, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_DIRECTORY);
  remove_tree(base);
}

TEST(PrivateFolderWin, ReadsOnlyASmallRegularFile) {
  const std::string base = temp_folder("kv-fs-read-");
  remove_tree(base);
  auto folder = PrivateFolder::open(base);
  ASSERT_TRUE(folder) << folder.error().describe();
  ASSERT_TRUE(folder->write_new_file("exact", std::string(1024, 'k')));
  ASSERT_TRUE(folder->write_new_file("over", std::string(1025, 'k')));
  ASSERT_TRUE(CreateDirectoryW(to_wide_lossy(path_join(base, "folder")).c_str(), nullptr));
  EXPECT_EQ(folder->read_small_file("exact", 1024).value_or("failed").size(), 1024u);
  EXPECT_FALSE(folder->read_small_file("over", 1024));
  EXPECT_FALSE(folder->read_small_file("folder", 1024));
  EXPECT_FALSE(folder->read_small_file("missing", 1024));
  // A link in the file's place is refused even though its target is a fine small file.
  const std::wstring link = to_wide_lossy(path_join(base, "link"));
  if (CreateSymbolicLinkW(link.c_str(), to_wide_lossy(path_join(base, "exact")).c_str(), 0)) {
    EXPECT_FALSE(folder->read_small_file("link", 4096));
  } else {
    std::printf("no symbolic links here (error %lu): the link case is not run\n", GetLastError());
  }
  remove_tree(base);
}

}  // namespace
}  // namespace kv
