#include "web/pages.h"

namespace kv::web {

const EmbeddedFile* embedded_file(std::string_view name) {
  for (const EmbeddedFile& f : embedded_files()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace kv::web
