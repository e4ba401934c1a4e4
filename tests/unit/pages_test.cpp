// The embedded documents are the files of src/web/pages/, byte for byte, under the names the
// server's GET routes ask for.
#include "web/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/test_paths.h"

namespace {

// Binary mode matters on Windows, where text mode would turn CRLF into LF and spoil the
// comparison. A file that cannot be opened gives an empty string, which the caller rejects.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works in both directions: each file on disk must be found by its name, and comparing the two
// sets of names then catches an embedded document that has no file.
TEST(Pages, EveryFileOfTheFolderIsEmbeddedByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& entry :
       std::filesystem::directory_iterator(kvtest::test_path("KV_TEST_PAGES", KV_PAGES_DIR))) {
    const std::string name = entry.path().filename().string();
    on_disk.insert(name);
    const kv::web::EmbeddedFile* f = kv::web::embedded_file(name);
    ASSERT_NE(f, nullptr) << name;
    const std::string bytes = read_bytes(entry.path());
    ASSERT_FALSE(bytes.empty()) << name;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes rather than both
    // documents.
    EXPECT_TRUE(f->body == bytes) << name << ": embedded " << f->body.size() << " bytes, file "
                                  << bytes.size();
  }
  std::set<std::string> embedded;
  for (const auto& f : kv::web::embedded_files()) embedded.insert(std::string(f.name));
  EXPECT_EQ(embedded, on_disk);
}

TEST(Pages, RouteNamesAndContentTypes) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"pc.html", "text/html; charset=utf-8"},
      {"page.js", "text/javascript"},
      {"prova.html", "text/html; charset=utf-8"},
      {"phone.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const kv::web::EmbeddedFile* f = kv::web::embedded_file(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->content_type, c.type) << c.name;
  }
  // A name has to match in full: the extension is required, and a route's leading slash must be
  // removed before the lookup.
  EXPECT_EQ(kv::web::embedded_file("pc"), nullptr);
  EXPECT_EQ(kv::web::embedded_file(""), nullptr);
  EXPECT_EQ(kv::web::embedded_file("/page.js"), nullptr);
}

}  // namespace
