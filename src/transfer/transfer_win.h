// The Windows side of a transfer: the user's Downloads\Kestrovaline folder, files opened for
// sending, the mark of a file come from another computer, the open dialog and the clipboard.
// Windows-only.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transfer/file_seam.h"

namespace kv::transfer {

// Downloads\Kestrovaline of this user (SHGetKnownFolderPath), or `parent`\Kestrovaline when a
// parent folder is given (tests). The folder is made when missing and must be a real folder: a
// link, junction or file in its place makes every begin() fail. It is held open while a file is
// received, so that it cannot be swapped meanwhile.
std::unique_ptr<DownloadFolder> downloads_folder(std::optional<std::string> parent = {});

// The Zone.Identifier stream that makes Windows treat a file as downloaded from the Internet.
inline constexpr std::string_view zone_identifier_stream = ":Zone.Identifier";
inline constexpr std::string_view zone_identifier_text = "[ZoneTransfer]\r\nZoneId=3\r\n";
Status mark_from_other_computer(const std::string& path);

// A regular file opened for sending (read; others may keep reading and writing it).
Result<FileToSend> open_file_to_send(const std::string& path);

// The system's open dialog over `owner` (an HWND, or 0) with `title`; the chosen file's path, or
// nothing when the person cancels.
std::optional<std::string> pick_file_to_send(std::uintptr_t owner, std::string_view title);

// The clipboard as Unicode text.
Status put_text_on_clipboard(std::string_view text, std::uintptr_t owner = 0);
// The clipboard's text, when it holds any; invalid UTF-16 becomes U+FFFD.
std::optional<std::string> clipboard_text();

}  // namespace kv::transfer
