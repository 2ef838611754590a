/*
 * Guesses a media type from the leading bytes of some data; the first test that matches wins. HTML
 * tags and the XML declaration are sought after leading whitespace, binary signatures at the very
 * first byte, and what remains is split into text or octet-stream by its control bytes. It keeps
 * no state.
 */
#include "http/sniff.hpp"

#include <array>

namespace apigw::http {
namespace {

constexpr std::size_t kSniffLen = 512;

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// "<TAG" compared without case, followed by a space or ">".
bool HtmlSig(std::string_view data, std::string_view tag) {
  // The extra byte is the terminator read below, so data ending right after the tag does not
  // match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Clears the case bit, 'h' (0x68) to 'H' (0x48), for letters only: a '1' or a space would be
    // altered and never match.
    if (tag[i] >= 'A' && tag[i] <= 'Z') c &= 0xDF;
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const char next = data[tag.size()];
  // Keeps "<B" from matching "<BODY", so the order of the tags does not matter.
  return next == ' ' || next == '>';
}

// Bytes that never appear in text: the C0 controls other than tab, line
// feed, form feed, carriage return and escape.
bool IsBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view DetectContentType(std::string_view data) noexcept {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  std::string_view trimmed = data;
  while (!trimmed.empty() && IsWhitespace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  static constexpr std::array<std::string_view, 17> kHtml = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kHtml) {
    if (HtmlSig(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";

  struct Magic {
    std::string_view prefix;
    std::string_view type;
  };
  // Entries starting with a zero byte need their explicit length: measured as a C string they
  // would be empty prefixes, which match everything.
  static constexpr std::array<Magic, 14> kMagic = {{
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  }};
  for (const auto& m : kMagic) {
    if (data.starts_with(m.prefix)) return m.type;
  }
  // Bytes from 0x7F up pass as text, and so does empty data.
  for (char c : data) {
    if (IsBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace apigw::http
