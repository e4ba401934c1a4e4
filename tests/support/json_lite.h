// A small JSON reader for test data files (vectors). Test code only; not for untrusted input.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

struct Json {
  enum class Type { null, boolean, number, string, array, object } type = Type::null;
  bool b = false;
  double num = 0;
  std::string str;  // the string value, or the raw text of a number
  std::vector<Json> arr;
  std::map<std::string, Json> obj;

  const Json& operator[](const std::string& k) const;
  const Json& operator[](std::size_t i) const { return arr.at(i); }
  bool has(const std::string& k) const { return obj.count(k) != 0; }
  std::size_t size() const { return type == Type::array ? arr.size() : obj.size(); }
  long long as_int() const { return std::stoll(str); }
};

Json parse_json(const std::string& text);
// Reads and parses a file of the test vector directory (KV_VECTORS_DIR).
Json load_vectors(const std::string& file_name);
std::string read_text_file(const std::string& path);

}  // namespace kvtest
