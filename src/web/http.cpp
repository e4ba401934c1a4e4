#include "web/http.h"

#include <algorithm>

namespace kv {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The next whitespace-separated piece of `s`, consumed from it; empty when none is left.
std::string_view next_piece(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && !is_space(s[n])) ++n;
  std::string_view piece = s.substr(0, n);
  s.remove_prefix(n);
  return piece;
}

}  // namespace

std::string_view HttpHead::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

bool HttpHead::has(std::string_view name) const { return headers.find(std::string(name)) != headers.end(); }

HeadState HttpHeadParser::parse(std::string_view bytes) {
  if (out_.state != HeadState::incomplete) return out_.state;
  HttpHead& head = out_.head;
  const auto invalid = [&] {
    out_ = {HeadState::invalid, {}};
    return out_.state;
  };
  for (;;) {
    const std::size_t lf = bytes.find('\n', pos_ + scanned_);
    if (lf == std::string_view::npos || lf >= limit_) {
      // No further line ends within the limit: the next line would need at least its LF there.
      scanned_ = std::min(bytes.size(), limit_) - pos_;
      if (bytes.size() >= limit_) return invalid();
      return out_.state;  // incomplete
    }
    if (lf == pos_ || bytes[lf - 1] != '\r') return invalid();  // a bare LF
    std::string_view line = bytes.substr(pos_, lf - 1 - pos_);
    pos_ = lf + 1;
    scanned_ = 0;
    if (line.empty()) break;  // the empty line ends the head
    if (first_) {
      first_ = false;
      std::string_view rest = line;
      head.method = std::string(next_piece(rest));
      head.path = std::string(next_piece(rest));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return invalid();
    auto [it, fresh] = head.headers.emplace(ascii_lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    if (!fresh) return invalid();
  }
  head.size = pos_;
  out_.state = HeadState::complete;
  return out_.state;
}

HeadParse parse_http_head(std::string_view bytes, std::size_t limit) {
  HttpHeadParser parser(limit);
  parser.parse(bytes);
  return parser.result();
}

Admission admit_request(const HttpHead& head, std::uint16_t port, std::string_view other_address) {
  const std::string digits = std::to_string(port);
  const std::string_view host = head.header("host");
  // Whether the Host is "{address}:{port}".
  const auto names = [&](std::string_view address) {
    return !address.empty() && host.size() == address.size() + 1 + digits.size() &&
           host.starts_with(address) && host[address.size()] == ':' && host.ends_with(digits);
  };
  if (!(names("127.0.0.1") || names(other_address)) || head.has("transfer-encoding"))
    return Admission::refused;
  if (head.method == "GET") return Admission::get;
  if (head.method != "POST") return Admission::refused;
  constexpr std::string_view scheme = "http://";
  const std::string_view origin = head.header("origin");
  if (!origin.starts_with(scheme) || origin.substr(scheme.size()) != host || head.header("x-kv") != "1")
    return Admission::refused;
  return Admission::post;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value, std::uint64_t limit) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > limit) return std::nullopt;  // also stops any overflow: limit is far below 2^64 / 10
  }
  return n;
}

HttpResponse refusal() { return HttpResponse{403, content_type_text, {}, "Rifiutato"}; }

HttpResponse text_response(std::string body, std::uint16_t status) {
  return HttpResponse{status, content_type_text, {}, std::move(body)};
}

std::string response_head(const HttpResponse& r) {
  std::string h;
  h.reserve(512 + r.extra_headers.size());
  h += "HTTP/1.1 ";
  h += std::to_string(r.status);
  h += " KV\r\nContent-Type: ";
  h += r.content_type;
  h += "\r\nContent-Length: ";
  h += std::to_string(r.body.size());
  h += "\r\nCache-Control: no-store\r\n"
       "X-Content-Type-Options: nosniff\r\n"
       "Content-Security-Policy: default-src 'none'; script-src 'self' 'unsafe-inline'; "
       "style-src 'unsafe-inline'; img-src blob:; media-src blob:; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'\r\n";
  h += r.extra_headers;
  h += "Connection: close\r\n\r\n";
  return h;
}

}  // namespace kv
