#pragma once
// The bridge's documents: real files in src/web/pages/, embedded byte for byte at build time by
// cmake/embed_pages.cmake (every file of the folder, no filtering, no rewriting).
//
//   name          port   GET route   content type
//   pc.html       39380  /           text/html; charset=utf-8   (the PC page)
//   page.js       39380  /page.js    text/javascript            (the capture script)
//   prova.html    39380  /prova      text/html; charset=utf-8   (the touch test page)
//   phone.html    39381  /           text/html; charset=utf-8   (the phone page)
//
// The server maps each route to embedded_file(name) and answers with content_type and body as
// they stand; every other GET is refused by the server, not here.

#include <span>
#include <string_view>

namespace kv::web {

struct EmbeddedFile {
  std::string_view name;          // file name inside src/web/pages/, e.g. "pc.html"
  std::string_view content_type;  // from the extension: .html, .js (the only two used)
  std::string_view body;          // the file's bytes, unchanged
};

// Every embedded file, sorted by name; the storage lives for the whole program.
std::span<const EmbeddedFile> embedded_files();

// The file with exactly this name, or nullptr.
const EmbeddedFile* embedded_file(std::string_view name);

}  // namespace kv::web
