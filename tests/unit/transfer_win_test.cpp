// The transfer's Windows side on real files: a file received into the folder under a free name
// with its mark, nothing left of one that ended otherwise, the folder refused when it is not a
// real folder, files opened for sending, and the clipboard.
#include "transfer/transfer_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/win_text_win.h"
#include "crypto/sha256.h"
#include "transfer/transfer.h"

namespace kv::transfer {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string temp_folder(const char* name) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  const std::string path =
      path_join(*from_wide(std::wstring_view(buf, n)), name + std::to_string(GetCurrentProcessId()));
  CreateDirectoryW(to_wide_lossy(path).c_str(), nullptr);
  return path;
}

// The names of the files and folders in a folder.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((to_wide_lossy(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = fd.cFileName;
    // Wine keeps a file's streams as files named "{file}:{stream}" beside it.
    if (name != L"." && name != L".." && name.find(L':') == std::wstring::npos)
      names.push_back(*from_wide(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const std::string& path) {
  for (const auto& name : names_in(path)) {
    const std::string child = path_join(path, name);
    const DWORD attr = GetFileAttributesW(to_wide_lossy(child).c_str());
    if (attr & FILE_ATTRIBUTE_DIRECTORY)
      remove_tree(child);
    else
      DeleteFileW(to_wide_lossy(child).c_str());
  }
  RemoveDirectoryW(to_wide_lossy(path).c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(to_wide_lossy(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(to_wide_lossy(path).c_str(), std::ios::binary);
  out << data;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
  return b;
}

constexpr Instant t0{std::chrono::hours(1)};

// Sends `path` through the portable ends into `folder`; the receiver's ending.
Ending send_through(const std::string& path, const std::string& offered_name, DownloadFolder& folder,
                    Receiver** keep = nullptr) {
  auto first = open_file_to_send(path);
  EXPECT_TRUE(first);
  const auto digest = digest_file(*first->file);
  EXPECT_TRUE(digest);
  const Offer offer{Offer::Kind::file, 11, digest->size, digest->fingerprint, offered_name};
  auto again = open_file_to_send(path);
  FileSender sender(offer, std::move(again->file), t0);
  static std::optional<Receiver> receiver;
  receiver.emplace(offer, t0);
  if (keep) *keep = &*receiver;
  if (!receiver->start(folder, t0)) return receiver->ending();
  while (auto out = sender.next(t0)) {
    const auto line = parse_transfer_line(out->line);
    const auto reply = line->kind == TransferLine::Kind::chunk ? receiver->on_chunk(out->bytes, t0)
                                                               : receiver->on_line(*line, t0);
    if (reply.line) sender.on_line(*parse_transfer_line(*reply.line));
  }
  return receiver->ending();
}

TEST(TransferWin, AFileArrivesWholeMarkedAndNeverOverAnything) {
  const std::string top = temp_folder("kv-transfer-");
  const std::string source = path_join(top, "source.bin");
  const Bytes content = pattern(100000);
  write_file(source, std::string(content.begin(), content.end()));
  auto folder = downloads_folder(top);
  const std::string dir = path_join(top, "Kestrovaline");

  Receiver* r = nullptr;
  ASSERT_EQ(send_through(source, "log\u202Etxt.exe", *folder, &r), Ending::saved);
  EXPECT_EQ(r->saved_name(), "logtxt.exe");
  EXPECT_EQ(r->saved_path(), path_join(dir, "logtxt.exe"));
  EXPECT_EQ(read_file(path_join(dir, "logtxt.exe")), std::string(content.begin(), content.end()));
  const DWORD attr = GetFileAttributesW(to_wide_lossy(path_join(dir, "logtxt.exe")).c_str());
  EXPECT_FALSE(attr & FILE_ATTRIBUTE_HIDDEN);
  // The mark: a stream of the file on NTFS, a file beside it under Wine, read the same way.
  EXPECT_EQ(read_file(path_join(dir, "logtxt.exe") + std::string(zone_identifier_stream)),
            zone_identifier_text);

  // A file, and a folder, of the next names: the numbers go past them and touch neither.
  write_file(path_join(dir, "logtxt (2).exe"), "other");
  CreateDirectoryW(to_wide_lossy(path_join(dir, "logtxt (3).exe")).c_str(), nullptr);
  ASSERT_EQ(send_through(source, "logtxt.exe", *folder, &r), Ending::saved);
  EXPECT_EQ(r->saved_name(), "logtxt (4).exe");
  EXPECT_EQ(read_file(path_join(dir, "logtxt (2).exe")), "other");
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"logtxt (2).exe", "logtxt (3).exe", "logtxt (4).exe", "logtxt.exe"}));
  remove_tree(top);
}

TEST(TransferWin, NothingIsLeftOfATransferThatEndedOtherwise) {
  const std::string top = temp_folder("kv-transfer-left-");
  auto folder = downloads_folder(top);
  const std::string dir = path_join(top, "Kestrovaline");
  const Bytes content = pattern(50000);
  for (int how = 0; how < 3; ++how) {
    Receiver r(Offer{Offer::Kind::file, 4, content.size(), "0123456789abcdef", "x.txt"}, t0);
    ASSERT_TRUE(r.start(*folder, t0));
    r.on_chunk(std::span<const std::uint8_t>(content).first(32000), t0);
    EXPECT_EQ(names_in(dir).size(), 1u);  // the temporary file
    if (how == 0) r.cancel();
    if (how == 1) r.on_line(*parse_transfer_line("4 END"), t0);  // too few bytes
    if (how == 2) r.session_ended();
    EXPECT_TRUE(names_in(dir).empty()) << how;
  }
  {
    // Destroyed while still under way (the session thread's end).
    Receiver r(Offer{Offer::Kind::file, 4, content.size(), "0123456789abcdef", "x.txt"}, t0);
    ASSERT_TRUE(r.start(*folder, t0));
  }
  EXPECT_TRUE(names_in(dir).empty());
  remove_tree(top);
}

TEST(TransferWin, AFolderThatIsNotAFolderTakesNothing) {
  const std::string top = temp_folder("kv-transfer-file-");
  write_file(path_join(top, "Kestrovaline"), "not a folder");
  auto folder = downloads_folder(top);
  EXPECT_FALSE(folder->begin(10));
  // No room for the size.
  const std::string top2 = temp_folder("kv-transfer-room-");
  EXPECT_FALSE(downloads_folder(top2)->begin(std::uint64_t{1} << 62));
  remove_tree(top);
  remove_tree(top2);
}

// A link in the folder's place: nothing is written through it to where it points.
TEST(TransferWin, ALinkInTheFolderPlaceTakesNothing) {
  const std::string top = temp_folder("kv-transfer-link-");
  const std::string elsewhere = temp_folder("kv-transfer-elsewhere-");
  const std::wstring link = to_wide_lossy(path_join(top, "Kestrovaline"));
  CreateSymbolicLinkW(link.c_str(), to_wide_lossy(elsewhere).c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Wine 8 says it made one and makes none (tests/system/two_computers_files.sh puts a Unix
    // link there instead); Windows without the right to make links makes none either.
    std::cout << "[          ] no directory link made here (error " << GetLastError() << ")\n";
  } else {
    EXPECT_FALSE(downloads_folder(top)->begin(10));
    EXPECT_TRUE(names_in(elsewhere).empty());
    RemoveDirectoryW(link.c_str());
  }
  remove_tree(top);
  remove_tree(elsewhere);
}

TEST(TransferWin, FilesToSendAreRegularFiles) {
  const std::string top = temp_folder("kv-transfer-send-");
  write_file(path_join(top, "nota.txt"), "ciao");
  const auto f = open_file_to_send(path_join(top, "nota.txt"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size, 4u);
  EXPECT_EQ(f->name, "nota.txt");
  EXPECT_FALSE(open_file_to_send(top));
  EXPECT_FALSE(open_file_to_send(path_join(top, "missing.txt")));
  EXPECT_FALSE(open_file_to_send("NUL"));
  remove_tree(top);
}

TEST(TransferWin, TheMarkIsTheInternetZone) {
  const std::string top = temp_folder("kv-transfer-mark-");
  const std::string file = path_join(top, "a.txt");
  write_file(file, "x");
  ASSERT_TRUE(mark_from_other_computer(file));
  EXPECT_EQ(read_file(file + std::string(zone_identifier_stream)), "[ZoneTransfer]\r\nZoneId=3\r\n");
  EXPECT_EQ(read_file(file), "x");
  remove_tree(top);
}

TEST(TransferWin, TheClipboardTakesAndGivesUnicodeText) {
  const std::string text = "ipconfig /all\r\nperché \u202E «x»";
  ASSERT_TRUE(put_text_on_clipboard(text));
  EXPECT_EQ(clipboard_text(), text);
}

}  // namespace
}  // namespace kv::transfer
