// The Content-Type a reply gets when its handler set none: guessed from the
// first bytes of the body, so that clients are told what they receive.
#pragma once

#include <string_view>

namespace apigw::http {

// HTML, XML, byte-order marks, PDF, PostScript, common images, gzip, zip and
// WebAssembly by signature; otherwise "text/plain; charset=utf-8" unless the
// data holds control bytes ("application/octet-stream").
std::string_view DetectContentType(std::string_view data) noexcept;

}  // namespace apigw::http
