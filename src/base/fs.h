// Environment variables and the few file operations the program needs (the local-control
// session file). Paths are UTF-8 text; they become UTF-16 only at the Win32 call.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv {

std::optional<std::string> get_env(const std::string& name);
// Drive-and-root or UNC on Windows, a leading '/' elsewhere.
bool is_absolute_path(std::string_view path);
std::string path_join(std::string_view dir, std::string_view name);
Status create_directories(const std::string& path);
// Creates a new file (failing if it exists) readable only by its owner, and writes data.
Status write_new_private_file(const std::string& path, std::string_view data);
// Renames over an existing target, atomically where the system allows.
Status rename_replace(const std::string& from, const std::string& to);
Result<std::string> read_whole_file(const std::string& path);
Status remove_file(const std::string& path);
// The running executable's full path.
Result<std::string> current_executable_path();

}  // namespace kv
