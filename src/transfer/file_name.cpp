#include "transfer/file_name.h"

#include <algorithm>
#include <array>

#include "base/journal.h"
#include "base/utf8.h"

namespace kv::transfer {

namespace {

// Invisible characters that reorder or hide text (direction marks and embeddings, zero-width
// characters, the soft hyphen, the byte-order mark, tag characters): dropped from a saved name.
bool is_invisible(char32_t cp) {
  return cp == 0x00AD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

// Characters a name may not hold: controls (C0, DEL, C1), the line and paragraph separators, and
// what Windows gives a meaning in a path (separators, the drive and stream colon, wildcards, the
// quote and the redirections). Each becomes '_'.
bool is_refused(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
  constexpr std::string_view path_chars = "/\\:*?\"<>|";
  return cp < 0x80 && path_chars.find(static_cast<char>(cp)) != std::string_view::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

// Windows' device names, reserved in every folder and with any extension ("nul.txt" is NUL).
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string b = ascii_lower(base);
  static constexpr std::array<std::string_view, 7> plain = {"con",    "prn",     "aux",   "nul",
                                                            "conin$", "conout$", "clock$"};
  if (std::find(plain.begin(), plain.end(), b) != plain.end()) return true;
  if (b.starts_with("com") || b.starts_with("lpt")) {
    const std::string_view digit = std::string_view(b).substr(3);
    // COM0-9, LPT0-9 and the superscript digits ¹ ² ³ that Windows also maps to them.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" ||
           digit == "\u00b2" || digit == "\u00b3";
  }
  return false;
}

// The longest prefix of s of at most max bytes that ends at a character.
std::string_view cut_at_char(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void strip_trailing_dots_and_blanks(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Where the kept extension begins (its dot), or the size when there is none to keep.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > extension_max) return name.size();
  return dot;
}

// name cut to fit `max` bytes together with `suffix`, inserted before the extension.
std::string fit_with_suffix(std::string_view name, std::string_view suffix, std::size_t max) {
  const std::size_t ext = extension_start(name);
  std::string stem(cut_at_char(name.substr(0, ext), max - suffix.size() - (name.size() - ext)));
  if (stem.size() < ext) strip_trailing_dots_and_blanks(stem);  // a cut may end in either
  if (stem.empty()) stem = fallback_name;
  stem.append(suffix);
  stem.append(name.substr(ext));
  return stem;
}

}  // namespace

std::string safe_file_name(std::string_view offered) {
  std::string name;
  for (std::size_t i = 0; i < offered.size();) {
    const auto c = decode_utf8_at(offered, i);
    if (!c) {
      name += '_';
      ++i;
      continue;
    }
    i += c->len;
    if (is_invisible(c->cp)) continue;
    if (is_refused(c->cp)) {
      name += '_';
    } else if (c->cp == '.' && !name.empty() && name.back() == '.') {
      continue;  // a run of dots is one dot, so ".." never appears
    } else {
      append_utf8(name, c->cp);
    }
  }
  const std::size_t lead = name.find_first_not_of(' ');
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  strip_trailing_dots_and_blanks(name);
  if (name.size() > saved_name_max) {
    name = fit_with_suffix(name, "", saved_name_max);
    strip_trailing_dots_and_blanks(name);
  }
  if (name.empty() || name == ".") name = fallback_name;
  if (is_device_name(name)) {
    name.resize(cut_at_char(name, saved_name_max - 1).size());
    name.insert(name.begin(), '_');
  }
  strip_trailing_dots_and_blanks(name);
  return name;
}

std::string numbered_name(std::string_view safe_name, unsigned n) {
  if (n <= 1) return std::string(safe_name);
  return fit_with_suffix(safe_name, " (" + std::to_string(n) + ")", saved_name_max);
}

std::string extension_of(std::string_view safe_name) {
  const std::size_t dot = safe_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(safe_name.substr(dot + 1));
}

bool is_program_name(std::string_view safe_name) {
  // What Windows runs, installs, or hands to an interpreter on a double click, and the files that
  // point at or register such things.
  static constexpr std::array<std::string_view, 37> programs = {
      "exe",        "com",       "scr", "pif", "cpl", "msi",         "msp",   "msix", "msixbundle", "appx",
      "appxbundle", "appref-ms", "bat", "cmd", "ps1", "psm1",        "psd1",  "vbs",  "vbe",        "js",
      "jse",        "wsf",       "wsh", "wsc", "hta", "lnk",         "url",   "scf",  "reg",        "inf",
      "jar",        "dll",       "sys", "msc", "chm", "application", "gadget"};
  const std::string ext = extension_of(safe_name);
  return !ext.empty() && std::find(programs.begin(), programs.end(), ext) != programs.end();
}

std::string describe_offered_name(std::string_view offered) {
  std::string text = escape_peer_text(offered, 400);
  const std::string saved = safe_file_name(offered);
  if (saved != offered) text += "\nSarà salvato come " + escape_peer_text(saved, 400);
  if (is_program_name(saved))
    text += "\nAttenzione: è un programma. Aprilo solo se ti fidi di chi lo manda e sai che cosa fa.";
  return text;
}

}  // namespace kv::transfer
