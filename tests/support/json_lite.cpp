#include "support/json_lite.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "support/test_paths.h"

namespace kvtest {

namespace {

struct Parser {
  const std::string& s;
  std::size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  [[noreturn]] void bad() { throw std::runtime_error("bad JSON at offset " + std::to_string(i)); }
  void expect(char c) {
    ws();
    if (i >= s.size() || s[i] != c) bad();
    ++i;
  }
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string string() {
    expect('"');
    std::string out;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        ++i;
        if (i >= s.size()) bad();
        char c = s[i++];
        switch (c) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u': {
            unsigned cp = std::stoul(s.substr(i, 4), nullptr, 16);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && s.compare(i, 2, "\\u") == 0) {
              unsigned lo = std::stoul(s.substr(i + 2, 4), nullptr, 16);
              i += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default:
            out += c;
        }
      } else {
        out += s[i++];
      }
    }
    if (i >= s.size()) bad();
    ++i;
    return out;
  }
  Json value() {
    ws();
    if (i >= s.size()) bad();
    Json j;
    char c = s[i];
    if (c == '{') {
      j.type = Json::Type::object;
      ++i;
      ws();
      if (s[i] == '}') {
        ++i;
        return j;
      }
      for (;;) {
        std::string k = string();
        expect(':');
        j.obj[k] = value();
        ws();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        expect('}');
        return j;
      }
    }
    if (c == '[') {
      j.type = Json::Type::array;
      ++i;
      ws();
      if (s[i] == ']') {
        ++i;
        return j;
      }
      for (;;) {
        j.arr.push_back(value());
        ws();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        expect(']');
        return j;
      }
    }
    if (c == '"') {
      j.type = Json::Type::string;
      j.str = string();
      return j;
    }
    if (s.compare(i, 4, "true") == 0) {
      j.type = Json::Type::boolean, j.b = true, i += 4;
      return j;
    }
    if (s.compare(i, 5, "false") == 0) {
      j.type = Json::Type::boolean, i += 5;
      return j;
    }
    if (s.compare(i, 4, "null") == 0) {
      i += 4;
      return j;
    }
    std::size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' ||
                            s[i] == '.' || s[i] == 'e' || s[i] == 'E'))
      ++i;
    if (start == i) bad();
    j.type = Json::Type::number;
    j.str = s.substr(start, i - start);
    j.num = std::stod(j.str);
    return j;
  }
};

}  // namespace

const Json& Json::operator[](const std::string& k) const {
  auto it = obj.find(k);
  if (it == obj.end()) throw std::runtime_error("missing JSON member " + k);
  return it->second;
}

Json parse_json(const std::string& text) {
  Parser p{text};
  return p.value();
}

std::string read_text_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

Json load_vectors(const std::string& file_name) {
  return parse_json(read_text_file(test_path("KV_TEST_VECTORS", KV_VECTORS_DIR) + "/" + file_name));
}

}  // namespace kvtest
