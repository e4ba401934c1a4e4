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
