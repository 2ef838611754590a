/*
 * Reads and writes gzip in memory, with zlib doing only the raw deflate part while the header and
 * trailer are handled here. gzipData appends a fixed header, the deflate stream, then CRC-32 and
 * length. gunzipData goes the other way, member by member: ReadHeader, InflateMember, trailer
 * check. These steps share one offset into the input and one growing output string, so each must
 * leave the offset exactly where the next part begins.
 */
#include "messaging/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "helpers/format.hpp"

namespace apigw::messaging {
namespace {

// Header as the original platform writes it: no name, no time, OS unknown.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};

// Bits of the header's flag byte. The fields they announce do not follow in bit order: ReadHeader
// takes extra, name, comment and then the header CRC.
constexpr unsigned char kFlagHeaderCRC = 1 << 1;
constexpr unsigned char kFlagExtra = 1 << 2;
constexpr unsigned char kFlagName = 1 << 3;
constexpr unsigned char kFlagComment = 1 << 4;

// zlib counts in uInt; feed it in slices so inputs above 4 GiB stay correct.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The caller has checked that four bytes are there. Each byte is widened first, since a promoted
// int would overflow when 0x80 or more is shifted by 24.
std::uint32_t GetLE32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Continues a running CRC; start with 0. For n == 0 the loop is skipped and p is not read, so it
// may be null.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const std::size_t k = std::min(n, kSlice);
    crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(k)));
    p += k, n -= k;
  }
  return crc;
}

Error ZlibError(int code, const z_stream& z) {
  return Error(z.msg != nullptr ? std::string("flate: ") + z.msg : Sprintf("flate: zlib error %d", code));
}

// `open` is set only once deflateInit2 has succeeded, so every later return frees zlib's state and
// a failed init does not. Zeroing z also selects zlib's default allocators and tells the loops
// that no input is loaded yet.
struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

struct Inflater {
  z_stream z{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
};

const Error kUnexpectedEOF("unexpected EOF");
const Error kInvalidHeader("gzip: invalid header");
const Error kInvalidChecksum("gzip: invalid checksum");

// Reads one member header at data[pos]; advances pos past it.
Result<> ReadHeader(std::string_view data, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t start = pos;
  // pos never exceeds n, so n - pos cannot wrap; comparing pos + len with n could overflow
  // instead.
  if (n - pos < 10) return Fail(kUnexpectedEOF);
  if (p[pos] != 0x1f || p[pos + 1] != 0x8b || p[pos + 2] != 8) return Fail(kInvalidHeader);
  const unsigned char flags = p[pos + 3];
  pos += 10;
  if (flags & kFlagExtra) {
    if (n - pos < 2) return Fail(kUnexpectedEOF);
    // Low byte first: 05 01 means 261 bytes to skip.
    const std::size_t len = p[pos] | std::size_t{p[pos + 1]} << 8;
    pos += 2;
    if (n - pos < len) return Fail(kUnexpectedEOF);
    pos += len;
  }
  // Name before comment, as they lie in the stream. Each ends with a zero byte, and a missing one
  // means the input was cut short.
  for (unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    const std::size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) return Fail(kUnexpectedEOF);
    pos = end + 1;
  }
  if (flags & kFlagHeaderCRC) {
    if (n - pos < 2) return Fail(kUnexpectedEOF);
    const std::uint32_t want = p[pos] | std::uint32_t{p[pos + 1]} << 8;
    // The field holds the low 16 bits of the CRC-32 over the header bytes before it, hence the
    // range from start up to pos.
    if ((Crc32(0, p + start, pos - start) & 0xffff) != want) return Fail(kInvalidHeader);
    pos += 2;
  }
  return {};
}

// Inflates one raw deflate stream at data[pos] onto out; advances pos past it.
Result<> InflateMember(std::string_view data, std::size_t& pos, std::string& out, std::size_t limit) {
  Inflater inf;
  // Negative window bits select raw deflate: zlib then expects no header or trailer of its own.
  if (int rc = inflateInit2(&inf.z, -MAX_WBITS); rc != Z_OK) return Fail(ZlibError(rc, inf.z));
  inf.open = true;
  const std::size_t out_begin = out.size();
  // out.size() is the room available, produced the part really filled; they differ until the final
  // resize.
  std::size_t produced = out.size();
  while (true) {
    if (inf.z.avail_in == 0 && pos < data.size()) {
      const std::size_t k = std::min(data.size() - pos, kSlice);
      inf.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      inf.z.avail_in = static_cast<uInt>(k);
      // Counts the whole slice as read at once; what inflate leaves over is subtracted at the end.
      pos += k;
    }
    if (produced == out.size()) {
      if (out.size() > limit) {
        out.resize(out_begin);
        return Fail(Sprintf("gzip: decompressed data exceeds %d bytes", limit));
      }
      // Grow geometrically, but never far beyond the limit.
      const std::size_t grow = std::clamp<std::size_t>(out.size(), 4096, kSlice);
      // One byte past the limit tells a full result from an oversized one. With a limit of 10, out
      // may reach 11 bytes: a 10-byte result ends with room to spare, a longer one fills the 11th
      // and fails. The limit covers all members together, since out holds the earlier ones too.
      out.resize(std::min(out.size() + grow, limit + 1));
    }
    inf.z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    inf.z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kSlice));
    const uInt before = inf.z.avail_out;
    const int rc = inflate(&inf.z, Z_NO_FLUSH);
    produced += before - inf.z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR) {
      out.resize(out_begin);
      // total_in counts from the start of this member's deflate data, not from the start of
      // `data`.
      return Fail(Sprintf("flate: corrupt input before offset %d", inf.z.total_in));
    }
    // There is room for output at every call, so no progress with all input used up means the
    // stream is truncated. Other Z_BUF_ERRORs just go round the loop again.
    if (rc == Z_BUF_ERROR && inf.z.avail_in == 0 && pos >= data.size()) {
      out.resize(out_begin);
      return Fail(kUnexpectedEOF);
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      out.resize(out_begin);
      return Fail(ZlibError(rc, inf.z));
    }
  }
  // The stream can end in the very call that filled the extra byte, and then the check at the top
  // of the loop is not reached.
  if (produced > limit) {
    out.resize(out_begin);
    return Fail(Sprintf("gzip: decompressed data exceeds %d bytes", limit));
  }
  out.resize(produced);
  // For example, if pos stands at 500 with 8 bytes unused, it returns to 492, where the trailer
  // starts.
  pos = pos - inf.z.avail_in;  // give back what the stream did not use
  return {};
}

}  // namespace

bool isGzipped(std::string_view data) noexcept {
  // The casts matter where char is signed: 0x8b would compare as a negative number.
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

// `data` must not point into out, whose buffer may move as it grows.
Result<> gzipData(std::string_view data, std::string& out) {
  const std::size_t start = out.size();
  Deflater def;
  if (int rc = deflateInit2(&def.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); rc != Z_OK) {
    return Fail(Errorf("gzip write: %w", ZlibError(rc, def.z)));
  }
  def.open = true;
  out.append(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  std::size_t produced = out.size();
  std::size_t pos = 0;
  bool done = false;
  while (!done) {
    if (def.z.avail_in == 0 && pos < data.size()) {
      const std::size_t k = std::min(data.size() - pos, kSlice);
      def.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      def.z.avail_in = static_cast<uInt>(k);
      pos += k;
    }
    // Once the last slice is loaded every call passes Z_FINISH, which zlib requires until it
    // reports the end. Empty input finishes from the first call.
    const int flush = (pos >= data.size()) ? Z_FINISH : Z_NO_FLUSH;
    if (produced == out.size()) {
      const std::size_t bound =
          deflateBound(&def.z, static_cast<uLong>(std::min(data.size() - pos + def.z.avail_in, kSlice)));
      // Sized for the input still to come, so one growth normally suffices. The minimum of 64
      // leaves room even when only zlib's internal buffer remains to be flushed.
      out.resize(out.size() + std::max<std::size_t>(bound, 64));
    }
    def.z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    def.z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kSlice));
    const uInt before = def.z.avail_out;
    const int rc = deflate(&def.z, flush);
    produced += before - def.z.avail_out;
    if (rc == Z_STREAM_END) {
      done = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      out.resize(start);
      return Fail(Errorf(flush == Z_FINISH ? "gzip close: %w" : "gzip write: %w", ZlibError(rc, def.z)));
    }
  }
  // Cuts the unused room first, or the trailer would land behind it.
  out.resize(produced);
  PutLE32(out, Crc32(0, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  // The format stores the length modulo 2^32: 5 GiB of input is recorded as 1 GiB. gunzipData
  // truncates in the same way before comparing.
  PutLE32(out, static_cast<std::uint32_t>(data.size()));
  return {};
}

Result<std::string> gzipData(std::string_view data) {
  std::string out;
  if (auto r = gzipData(data, out); !r) return Fail(std::move(r.error()));
  return out;
}

// The result views either `data` or `storage`, so it is valid only while that one lives unchanged.
// Two matching first bytes are enough to be treated as gzip; a plain reply that happens to start
// with them gives an error.
Result<std::string_view> InflateReply(std::string_view data, std::string_view reply, std::string& storage) {
  if (!isGzipped(data)) return data;
  auto plain = gunzipData(data);
  if (!plain) return Fail(Errorf("gzip decompress reply on subject %s: %w", reply, plain.error()));
  storage = std::move(*plain);
  return std::string_view(storage);
}

Result<std::string> gunzipData(std::string_view data, std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  if (data.empty()) return Fail(Errorf("gzip reader: %w", Error("EOF")));
  if (auto h = ReadHeader(data, pos); !h) return Fail(Errorf("gzip reader: %w", h.error()));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  while (true) {
    // CRC and length cover one member, not the whole output, so its starting place is kept.
    const std::size_t member_start = out.size();
    if (auto r = InflateMember(data, pos, out, limit); !r) return Fail(Errorf("gzip read: %w", r.error()));
    if (data.size() - pos < 8) return Fail(Errorf("gzip read: %w", kUnexpectedEOF));
    const std::uint32_t crc =
        Crc32(0, reinterpret_cast<const unsigned char*>(out.data()) + member_start, out.size() - member_start);
    if (GetLE32(p + pos) != crc || GetLE32(p + pos + 4) != static_cast<std::uint32_t>(out.size() - member_start)) {
      return Fail(Errorf("gzip read: %w", kInvalidChecksum));
    }
    pos += 8;
    // Concatenated members form one stream; anything else after a member is an error.
    if (pos == data.size()) break;
    // From the second header on, errors read "gzip read". Even a single stray byte after a trailer
    // ends here, as an unexpected EOF.
    if (auto h = ReadHeader(data, pos); !h) return Fail(Errorf("gzip read: %w", h.error()));
  }
  return out;
}

}  // namespace apigw::messaging
