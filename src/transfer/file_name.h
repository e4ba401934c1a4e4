// The name a received file is saved under, and how an offered name is shown to the person asked.
// Pure functions over the offered text, which comes from the other computer and may be anything.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::transfer {

// The longest saved name in UTF-8 bytes, a number added included: well inside the 255 UTF-16
// units of a name on NTFS, and it leaves room for the folder under MAX_PATH.
inline constexpr std::size_t saved_name_max = 150;
// The longest extension kept whole when a long name is cut (dot included).
inline constexpr std::size_t extension_max = 16;
// The name used when nothing of the offered one is left.
inline constexpr std::string_view fallback_name = "file";

// A name that can be nothing but one plain file in the target folder: no path separator, drive
// letter or stream colon, no character Windows refuses in a name, no control, direction or
// zero-width character, no "..", no leading or trailing dots or blanks, no reserved device name
// (CON, NUL, COM1, LPT1, … with any extension), valid UTF-8, at most saved_name_max bytes with the
// extension kept. Never empty.
std::string safe_file_name(std::string_view offered);

// The n-th name to try for a safe name: n = 1 is the name itself, n >= 2 is "stem (n).ext", the
// stem cut so that the whole stays within saved_name_max. A file is never overwritten: the saver
// tries 1, 2, 3, … until a name is free.
std::string numbered_name(std::string_view safe_name, unsigned n);

// The extension of a safe name in lower-case ASCII without its dot ("" when it has none).
std::string extension_of(std::string_view safe_name);

// Whether opening a file of this (safe) name runs something: programs, installers, scripts,
// shortcuts and the like.
bool is_program_name(std::string_view safe_name);

// The offered name as the question shows it: quoted and escaped (a direction mark that would hide
// the real extension shows as \u{202e}), then where it will be saved when that name differs, and
// a plain warning when it is a program.
std::string describe_offered_name(std::string_view offered);

}  // namespace kv::transfer
