/*
 * Checks the exact bytes of a response head, and the Response object and content sniffing it is
 * built from. Most tests fill a Response, render it through Head with a ReplyContext, and compare
 * the whole text, so field order and spelling are part of the contract. The context carries what
 * the response cannot know: whether the request was a HEAD, its version and whether the connection
 * stays open. The rendering also reports whether body bytes must follow the head, which is checked
 * separately from Content-Length.
 */
#include "http/wire.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http/sniff.hpp"

namespace apigw::http {
namespace {

// The head with the Date line, whose value changes, cut out.
std::string Head(const Response& res, ReplyContext ctx, bool* with_body = nullptr) {
  std::string out;
  const bool body = AppendResponseHead(out, res, ctx);
  if (with_body) *with_body = body;
  // Only a well-formed GMT date is replaced. A date in another format, or one set by a handler
  // such as "then", stays in the text and is compared as it stands.
  return std::regex_replace(
      out, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"), "Date: *\r\n");
}

TEST(ResponseHead, FramesTheBodyAndTheConnection) {
  Response res;
  res.SetHeader("x-query-count", "3");
  res.SetHeader("Content-Type", "application/json");
  res.SetBody("{}");
  bool body = false;
  // Handler fields come first in the order they were set, with their names made canonical; Date
  // and Content-Length follow. The body "{}" is two bytes long.
  EXPECT_EQ(Head(res, {}, &body),
            "HTTP/1.1 200 OK\r\nX-Query-Count: 3\r\nContent-Type: application/json\r\nDate: *\r\n"
            "Content-Length: 2\r\n\r\n");
  EXPECT_TRUE(body);

  // HEAD: the length a GET would get, no body
  EXPECT_EQ(Head(res, {.headRequest = true}, &body),
            "HTTP/1.1 200 OK\r\nX-Query-Count: 3\r\nContent-Type: application/json\r\nDate: *\r\n"
            "Content-Length: 2\r\n\r\n");
  EXPECT_FALSE(body);

  Response empty;
  empty.SetStatus(405);
  EXPECT_EQ(Head(empty, {.keepAlive = false}),
            "HTTP/1.1 405 Method Not Allowed\r\nDate: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // Version 10 needs keep-alive spelled out, while the default context above prints no Connection
  // line. The status line says HTTP/1.1 either way.
  EXPECT_EQ(Head(empty, {.keepAlive = true, .version = 10}),
            "HTTP/1.1 405 Method Not Allowed\r\nDate: *\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  // With an empty body a HEAD reply leaves Content-Length out, where the same response to another
  // method says 0.
  EXPECT_EQ(Head(empty, {.headRequest = true}), "HTTP/1.1 405 Method Not Allowed\r\nDate: *\r\n\r\n");
}

TEST(ResponseHead, StatusesWithoutBodyAndUnknownCodes) {
  Response res;
  res.SetBody("ignored");
  // Starts as true so that the false expected below can only come from the call.
  bool body = true;
  res.SetStatus(204);
  EXPECT_EQ(Head(res, {}, &body), "HTTP/1.1 204 No Content\r\nDate: *\r\n\r\n");
  EXPECT_FALSE(body);
  res.SetStatus(599);
  // The body is still "ignored" from the 204 case, where it was not announced. It is emptied here
  // so that the next heads show a length of 0 and no guessed Content-Type.
  res.SetBody("");
  EXPECT_EQ(Head(res, {}), "HTTP/1.1 599 status code 599\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
  // A status of 0 is sent as a 500 rather than printed as it is.
  res.SetStatus(0);
  EXPECT_EQ(Head(res, {}), "HTTP/1.1 500 Internal Server Error\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
  res.SetStatus(413);
  EXPECT_EQ(Head(res, {}), "HTTP/1.1 413 Request Entity Too Large\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
}

TEST(ResponseHead, HandlerFieldsCannotBreakFramingOrInjectLines) {
  Response res;
  res.SetHeader("Location", "/a\r\nSet-Cookie: x=1");
  res.SetHeader("Content-Length", "999");
  res.SetHeader("Transfer-Encoding", "chunked");
  res.SetHeader("Connection", "keep-alive");
  res.SetHeader("Bad Name", "x");
  res.SetHeader("Date", "then");
  res.SetBody("abc");
  // CR and LF each become one space, which is why two spaces follow "/a". The handler's length of
  // 999 gives way to the real 3, its Transfer-Encoding and Connection are dropped, and so is the
  // field with a space in its name. Its Date replaces the generated one.
  EXPECT_EQ(Head(res, {}),
            "HTTP/1.1 200 OK\r\nLocation: /a  Set-Cookie: x=1\r\nDate: then\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\n");
}

TEST(ResponseHead, ContentTypeIsGuessedOnlyWhenNoneWasSetAndNotEncoded) {
  Response res;
  res.SetBody("{\"errorMsg\":\"x\"}");
  // JSON has no signature of its own and is guessed as plain text, so a handler that sends JSON
  // has to set the type itself.
  EXPECT_NE(Head(res, {}).find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // Once the body is encoded, its bytes would reveal the encoding and not the content, so no type
  // is guessed.
  res.SetHeader("Content-Encoding", "gzip");
  EXPECT_EQ(Head(res, {}).find("Content-Type"), std::string::npos);
}

TEST(Response, FieldsAreCanonicalAndSetReplacesEveryOccurrence) {
  Response res;
  res.AddHeader("vary", "a");
  res.AddHeader("X-One", "1");
  res.AddHeader("VARY", "b");
  // With several occurrences, the lookup returns the first one.
  EXPECT_EQ(res.GetHeader("Vary"), "a");
  // Both Vary fields are removed and the new one is added at the end, which moves X-One to index
  // 0.
  res.SetHeader("vary", "c");
  ASSERT_EQ(res.Headers().size(), 2u);
  EXPECT_EQ(res.Headers()[0].name, "X-One");
  EXPECT_EQ(res.Headers()[1].name, "Vary");
  EXPECT_EQ(res.Headers()[1].value, "c");
  res.DelHeader("x-one");
  EXPECT_FALSE(res.GetHeader("X-One"));
  res.Reset();
  EXPECT_EQ(res.Headers().size(), 0u);
  EXPECT_EQ(res.Status(), 200);
}

TEST(DetectContentType, SignaturesThenTextOrBinary) {
  struct Case {
    std::string_view data, want;
  };
  // White space before an HTML tag is skipped, and the tag name must end there: "<htmlx>" is only
  // text. The NUL row gives its length explicitly, since a plain literal would be cut to "a" and
  // pass as text. An escape byte, 0x1B, still counts as text.
  const Case cases[] = {
      {"{\"a\":1}", "text/plain; charset=utf-8"},
      {"404 page not found\n", "text/plain; charset=utf-8"},
      {" \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\x1F\x8B\x08\x00", "application/x-gzip"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {std::string_view("a\0b", 3), "application/octet-stream"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9\t\r\n\x1B", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.data;
}

}  // namespace
}  // namespace apigw::http
