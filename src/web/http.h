// The HTTP/1.1 subset of the web bridge: one request per connection, GET and POST only, no
// chunked bodies. The head parser is a pure function over bytes; the caller sets the limit.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

constexpr std::size_t http_head_limit = 8192;  // request line and headers, every CR LF counted
constexpr std::size_t http_read_buffer = 8192;
constexpr std::uint64_t http_body_limit = 750000;
constexpr std::chrono::seconds http_request_deadline{4};  // the whole request, from accept
constexpr std::chrono::seconds http_io_timeout{2};        // one read, one write

struct HttpHead {
  std::string method;                          // first piece of the request line
  std::string path;                            // second piece, empty if absent
  std::map<std::string, std::string> headers;  // lower-cased name -> trimmed value, each name once
  std::size_t size = 0;                        // bytes of the head, the empty line included
  // The value of `name` (lower case), empty when absent.
  std::string_view header(std::string_view name) const;
  bool has(std::string_view name) const;
};

enum class HeadState { complete, incomplete, invalid };

struct HeadParse {
  HeadState state = HeadState::incomplete;
  HttpHead head;  // filled only when complete
};

// Parses the head at the start of `bytes`. complete: the head ends within `limit` bytes (bytes
// after it are not looked at). incomplete: every line so far ends in CR LF and the head may still
// end within the limit. invalid: a bare LF, a header line without a colon, a repeated header name,
// or no end within the limit.
HeadParse parse_http_head(std::string_view bytes, std::size_t limit = http_head_limit);

// The same parse for a head that arrives in pieces: each call passes every byte so far (those of
// earlier calls unchanged, more after them) and only the lines not yet parsed are read. After any
// call, result() is what parse_http_head gives for the same bytes; complete and invalid are final.
class HttpHeadParser {
 public:
  explicit HttpHeadParser(std::size_t limit = http_head_limit) : limit_(limit) {}
  HeadState parse(std::string_view bytes);
  const HeadParse& result() const { return out_; }

 private:
  std::size_t limit_;
  std::size_t pos_ = 0;      // the start of the first line not yet parsed
  std::size_t scanned_ = 0;  // bytes from pos_ on already searched for its LF
  bool first_ = true;        // the request line is still to come
  HeadParse out_;
};

// Which requests a loopback listener on `port` takes. The Host must name the listener,
// "127.0.0.1:{port}" or "{other_address}:{port}" when another address is given, and a head with
// transfer-encoding is refused (bodies are framed by content-length only). A GET is then taken; a
// POST only with Origin "http://" + that host and x-kv "1", a header no other site's page can send
// without a preflight, which is never answered; any other method is refused.
enum class Admission { refused, get, post };
Admission admit_request(const HttpHead& head, std::uint16_t port, std::string_view other_address = {});

// A content-length value: digits with one optional leading '+', at most `limit`.
std::optional<std::uint64_t> parse_content_length(std::string_view value,
                                                  std::uint64_t limit = http_body_limit);

struct HttpResponse {
  std::uint16_t status = 200;  // 200, 403 or 409
  std::string_view content_type = "text/plain";
  std::string extra_headers;  // complete lines, each ending in CR LF
  std::string body;
};

constexpr std::string_view content_type_html = "text/html; charset=utf-8";
constexpr std::string_view content_type_js = "text/javascript";
constexpr std::string_view content_type_text = "text/plain";
constexpr std::string_view content_type_jpeg = "image/jpeg";

// 403 "Rifiutato": every rejection that gets an answer.
HttpResponse refusal();
HttpResponse text_response(std::string body, std::uint16_t status = 200);

// The response head, byte-exact, ending in the empty line.
std::string response_head(const HttpResponse& r);

}  // namespace kv
