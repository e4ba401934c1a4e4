#include "desktop/phone_link.h"

namespace kv {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The last two whitespace-separated words of a line, if it has two.
bool ends_in_mapping(std::string_view line) {
  std::string_view words[2];
  std::size_t found = 0;
  std::size_t end = line.size();
  while (found < 2) {
    while (end > 0 && is_blank(line[end - 1])) --end;
    if (end == 0) return false;
    std::size_t begin = end;
    while (begin > 0 && !is_blank(line[begin - 1])) --begin;
    words[found++] = line.substr(begin, end - begin);
    end = begin;
  }
  const std::string port = adb_reverse_port();
  return words[0] == port && words[1] == port;
}

std::string pc_page_url() { return "http://127.0.0.1:" + std::to_string(bridge_pc_port) + "/"; }

}  // namespace

std::string text_usb_failed() {
  return "USB non disponibile. Controlla il cavo e la porta " + std::to_string(bridge_phone_port) + ".";
}
std::string text_chrome_missing() { return "Apri " + pc_page_url() + " in Google Chrome."; }
std::string chrome_app_argument() { return "--app=" + pc_page_url(); }
std::string adb_reverse_port() { return "tcp:" + std::to_string(bridge_phone_port); }

bool windows_path_is_absolute(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && is_separator(p[2]);
  return drive || (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]));
}

std::string windows_path_join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && !is_separator(s.back())) s += '\\';
  s += name;
  return s;
}

std::optional<std::string> find_tool(ToolHost& host, const ToolLocation& where) {
  const auto value = host.env(where.variable);
  if (!value) return std::nullopt;
  std::string path = windows_path_join(*value, where.relative_path);
  if (!windows_path_is_absolute(path) || !host.is_file(path)) return std::nullopt;
  return path;
}

std::optional<std::string> find_adb(ToolHost& host) {
  for (const auto& where : adb_locations)
    if (auto p = find_tool(host, where)) return p;
  const auto path = host.env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t semi = rest.find(';');
    const std::string_view dir = rest.substr(0, semi);
    if (windows_path_is_absolute(dir)) {
      std::string candidate = windows_path_join(dir, "adb.exe");
      if (host.is_file(candidate)) return candidate;
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<std::string> find_chrome(ToolHost& host) {
  for (const auto& where : chrome_locations)
    if (auto p = find_tool(host, where)) return p;
  return std::nullopt;
}

bool reverse_listing_has_mapping(std::string_view output) {
  // Matching works on the raw bytes: replacing invalid UTF-8 could not make or break an ASCII
  // word, and a carriage return before the line feed counts as white space here.
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    if (ends_in_mapping(output.substr(0, lf))) return true;
    if (lf == std::string_view::npos) break;
    output.remove_prefix(lf + 1);
  }
  return false;
}

std::string link_usb(ToolHost& host) {
  const auto adb = find_adb(host);
  if (!adb) return std::string(text_adb_missing);
  const CapturedRun listing = host.run_captured(*adb, {"-d", "reverse", "--list"});
  if (!listing.started || listing.exit_code != 0) return std::string(text_adb_unauthorised);
  if (reverse_listing_has_mapping(listing.standard_output)) return std::string(text_usb_ready);
  // --no-rebind: a mapping of another program on the phone's port is never replaced.
  const CapturedRun mapping =
      host.run_captured(*adb, {"-d", "reverse", "--no-rebind", adb_reverse_port(), adb_reverse_port()});
  if (!mapping.started || mapping.exit_code != 0) return text_usb_failed();
  return std::string(text_usb_ready);
}

void open_browser(ToolHost& host) {
  const auto chrome = find_chrome(host);
  if (!chrome) {
    host.show_warning(text_chrome_missing());
    return;
  }
  if (!host.start_detached(*chrome, {chrome_app_argument()}))
    host.show_warning(std::string(text_chrome_failed));
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is quoted whole: backslashes in it are path separators, never escapes.
  std::string line(1, '"');
  line.append(program);
  line += '"';
  for (const std::string& a : args) {
    line += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += a;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand as is.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');  // before the closing quote
    line += '"';
  }
  return line;
}

}  // namespace kv
