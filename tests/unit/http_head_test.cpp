// The request head parser and the response head: pure functions over bytes.
#include <gtest/gtest.h>

#include <string>

#include "web/http.h"

namespace kv {
namespace {

constexpr std::string_view get_pc = "GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n";
constexpr std::string_view post_pc =
    "POST /claim HTTP/1.1\r\nHOST:127.0.0.1:39380\r\nOrigin:   http://127.0.0.1:39380 \t\r\n"
    "X-KV: 1\r\nContent-Length: +5\r\nX-Empty:\r\n\r\nhello";

TEST(HttpHead, CompleteHeadsAndWhatTheyHold) {
  auto g = parse_http_head(get_pc);
  ASSERT_EQ(g.state, HeadState::complete);
  EXPECT_EQ(g.head.method, "GET");
  EXPECT_EQ(g.head.path, "/");
  EXPECT_EQ(g.head.header("host"), "127.0.0.1:39380");
  EXPECT_EQ(g.head.size, get_pc.size());

  auto p = parse_http_head(post_pc);
  ASSERT_EQ(p.state, HeadState::complete);
  EXPECT_EQ(p.head.method, "POST");
  EXPECT_EQ(p.head.path, "/claim");
  EXPECT_EQ(p.head.header("host"), "127.0.0.1:39380");  // name lower-cased, value trimmed
  EXPECT_EQ(p.head.header("origin"), "http://127.0.0.1:39380");
  EXPECT_EQ(p.head.header("x-kv"), "1");
  EXPECT_TRUE(p.head.has("x-empty"));
  EXPECT_EQ(p.head.header("x-empty"), "");
  EXPECT_FALSE(p.head.has("x-key"));
  EXPECT_EQ(post_pc.substr(p.head.size), "hello");  // the body is not part of the head
}

TEST(HttpHead, EveryTruncatedPrefixIsIncomplete) {
  for (std::string_view req : {get_pc, post_pc.substr(0, post_pc.size() - 5)}) {
    for (std::size_t n = 0; n < req.size(); ++n)
      EXPECT_EQ(parse_http_head(req.substr(0, n)).state, HeadState::incomplete) << n << " of " << req;
    EXPECT_EQ(parse_http_head(req).state, HeadState::complete);
  }
}

TEST(HttpHead, RequestLineForms) {
  struct Case {
    std::string_view bytes, method, path;
  } cases[] = {
      {"GET  /a\tHTTP/1.1 extra\r\n\r\n", "GET", "/a"},    // runs of whitespace, extra pieces ignored
      {"GET\r\n\r\n", "GET", ""},                          // no path
      {"PUT /?q=%41 HTTP/1.0\r\n\r\n", "PUT", "/?q=%41"},  // no decoding, the method is the caller's
      {"\r\n", "", ""},                                    // an empty head
  };
  for (const auto& c : cases) {
    auto r = parse_http_head(c.bytes);
    ASSERT_EQ(r.state, HeadState::complete) << c.bytes;
    EXPECT_EQ(r.head.method, c.method);
    EXPECT_EQ(r.head.path, c.path);
  }
}

TEST(HttpHead, InvalidHeads) {
  for (std::string_view bytes : {
           "GET / HTTP/1.1\nHost: a\r\n\r\n",               // LF-only request line
           "GET / HTTP/1.1\r\nHost: a\n\r\n",               // LF-only header line
           "GET / HTTP/1.1\r\nHost: a\r\n\n",               // LF-only empty line
           "GET / HTTP/1.1\r\nNoColon\r\n\r\n",             // header without colon
           "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n",  // repeated name, any case
           "GET / HTTP/1.1\r\nX-A: 1\r\nx-a:1\r\n",         // repeated, even before the end
           "GET / HTTP/1.1\r\nHost: a\r\n\n\r\n",           // bare LF ends nothing
       })
    EXPECT_EQ(parse_http_head(bytes).state, HeadState::invalid) << bytes;
  // A name is not trimmed: "Host " is another header than "host", so no repetition here.
  auto r = parse_http_head("GET / HTTP/1.1\r\nHost : a\r\nHost: b\r\n\r\n");
  ASSERT_EQ(r.state, HeadState::complete);
  EXPECT_EQ(r.head.header("host"), "b");
  EXPECT_EQ(r.head.header("host "), "a");
}

// A head of exactly `total` bytes: request line, one padding header, the empty line.
std::string head_of_size(std::size_t total) {
  std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
  std::string head = start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n";
  return head;
}

TEST(HttpHead, TheLimitCountsEveryByteOfTheHead) {
  std::string at_limit = head_of_size(http_head_limit);
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_EQ(parse_http_head(at_limit).state, HeadState::complete);
  EXPECT_EQ(parse_http_head(at_limit + "body").state, HeadState::complete);
  EXPECT_EQ(parse_http_head(head_of_size(http_head_limit + 1)).state, HeadState::invalid);

  // Still incomplete when the limit is reached: invalid, whether the line is open or ended.
  std::string open(http_head_limit, 'a');
  EXPECT_EQ(parse_http_head(open).state, HeadState::invalid);
  EXPECT_EQ(parse_http_head(open.substr(1)).state, HeadState::incomplete);
  std::string ended = at_limit.substr(0, at_limit.size() - 2);  // 8,190 bytes of complete lines
  ended += "X:";
  EXPECT_EQ(parse_http_head(ended).state, HeadState::invalid);
  std::string cr_at_end = at_limit.substr(0, at_limit.size() - 1);  // the final LF missing
  EXPECT_EQ(parse_http_head(cr_at_end).state, HeadState::incomplete);
  EXPECT_EQ(parse_http_head(cr_at_end + "x").state, HeadState::invalid);

  // The caller's limit is the one applied.
  EXPECT_EQ(parse_http_head(get_pc, get_pc.size()).state, HeadState::complete);
  EXPECT_EQ(parse_http_head(get_pc, get_pc.size() - 1).state, HeadState::invalid);
}

// Fed in pieces, the parser gives what the whole bytes give at once, at every split and byte by
// byte: valid heads (with a body after them), invalid ones, and heads at and past a small limit.
TEST(HttpHead, ParsingInPiecesGivesTheSameResults) {
  const auto same = [](const HeadParse& a, const HeadParse& b) {
    return a.state == b.state && a.head.method == b.head.method && a.head.path == b.head.path &&
           a.head.headers == b.head.headers && a.head.size == b.head.size;
  };
  const std::string small_limit_head = "GET / HTTP/1.1\r\nX: 12345\r\n\r\n";  // 31 bytes
  struct Case {
    std::string bytes;
    std::size_t limit;
  } cases[] = {
      {std::string(get_pc), http_head_limit},
      {std::string(post_pc), http_head_limit},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", http_head_limit},
      {"GET / HTTP/1.1\r\nX-A: 1\r\nx-a:1\r\n", http_head_limit},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", http_head_limit},
      {small_limit_head, small_limit_head.size()},
      {small_limit_head, small_limit_head.size() - 1},
      {small_limit_head + "body", small_limit_head.size()},
      {std::string(40, 'a'), 32},
  };
  for (const Case& c : cases) {
    const HeadParse whole = parse_http_head(c.bytes, c.limit);
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      HttpHeadParser parser(c.limit);
      EXPECT_EQ(parser.parse(std::string_view(c.bytes).substr(0, split)),
                parse_http_head(std::string_view(c.bytes).substr(0, split), c.limit).state);
      EXPECT_EQ(parser.parse(c.bytes), whole.state);
      EXPECT_TRUE(same(parser.result(), whole)) << "split at " << split << " of " << c.bytes;
    }
    HttpHeadParser bytewise(c.limit);
    for (std::size_t n = 1; n <= c.bytes.size(); ++n) bytewise.parse(std::string_view(c.bytes).substr(0, n));
    EXPECT_TRUE(same(bytewise.result(), whole)) << "byte by byte: " << c.bytes;
  }
}

TEST(HttpAdmission, HostOriginAndMarkerPerListener) {
  constexpr std::uint16_t port = 39380;
  constexpr std::string_view phone_name = "10.0.2.2";
  struct Case {
    std::string_view head;
    std::string_view other_address;  // empty: the listener answers to 127.0.0.1 only
    Admission want;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", {}, Admission::get},
      {"GET / HTTP/1.1\r\nHost: 10.0.2.2:39380\r\n\r\n", phone_name, Admission::get},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", phone_name, Admission::get},
      {"GET / HTTP/1.1\r\nHost: 10.0.2.2:39380\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: localhost:39380\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39381\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39380x\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: :39380\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\n\r\n", {}, Admission::refused},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nTransfer-Encoding: chunked\r\n\r\n",
       {},
       Admission::refused},
      {"PUT / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\nX-KV: 1\r\n\r\n",
       {},
       Admission::refused},
      {"get / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", {}, Admission::refused},  // methods are exact
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\nX-KV: 1\r\n\r\n",
       {},
       Admission::post},
      {"POST /claim HTTP/1.1\r\nHost: 10.0.2.2:39380\r\nOrigin: http://10.0.2.2:39380\r\nX-KV: 1\r\n\r\n",
       phone_name, Admission::post},
      // The origin must name the same host the request does.
      {"POST /claim HTTP/1.1\r\nHost: 10.0.2.2:39380\r\nOrigin: http://127.0.0.1:39380\r\nX-KV: 1\r\n\r\n",
       phone_name, Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: https://127.0.0.1:39380\r\nX-KV: 1\r\n\r\n",
       {},
       Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: null\r\nX-KV: 1\r\n\r\n",
       {},
       Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nX-KV: 1\r\n\r\n", {}, Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\n\r\n",
       {},
       Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\nX-KV: 2\r\n\r\n",
       {},
       Admission::refused},
      {"POST /claim HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\nX-KV: 1\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       {},
       Admission::refused},
  };
  for (const Case& c : cases) {
    const HeadParse p = parse_http_head(c.head);
    ASSERT_EQ(p.state, HeadState::complete) << c.head;
    EXPECT_EQ(admit_request(p.head, port, c.other_address), c.want)
        << c.head << " (other: " << c.other_address << ")";
  }
}

TEST(HttpHead, ContentLengthForms) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> n;
  } cases[] = {
      {"0", 0},
      {"+12", 12},
      {"750000", 750000},
      {"0750000", 750000},
      {"750001", {}},
      {"", {}},
      {"+", {}},
      {"-1", {}},
      {"1 2", {}},
      {"12a", {}},
      {"++1", {}},
      {"0x10", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.n) << c.value;
}

TEST(HttpResponseHead, ByteForByte) {
  HttpResponse r{200, content_type_jpeg, "X-Frame: 3\r\nX-Surface: monitor\r\nX-Manual: false\r\n",
                 std::string(300, 'x')};
  EXPECT_EQ(response_head(r),
            "HTTP/1.1 200 KV\r\n"
            "Content-Type: image/jpeg\r\n"
            "Content-Length: 300\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'self' 'unsafe-inline'; "
            "style-src 'unsafe-inline'; img-src blob:; media-src blob:; connect-src 'self'; "
            "frame-ancestors 'none'; base-uri 'none'\r\n"
            "X-Frame: 3\r\nX-Surface: monitor\r\nX-Manual: false\r\n"
            "Connection: close\r\n\r\n");
  HttpResponse no = refusal();
  EXPECT_EQ(no.body, "Rifiutato");
  EXPECT_EQ(response_head(no).substr(0, 62),
            "HTTP/1.1 403 KV\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n");
}

}  // namespace
}  // namespace kv
