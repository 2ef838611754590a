// The gateway's JSON writer. The wire form is fixed by what clients and the
// core already see: compact output, records in declared member order, relayed
// values with object members sorted by name, `<` `>` `&` U+2028 U+2029 written
// as \u escapes, invalid UTF-8 replaced by \ufffd, numbers in their shortest
// exact text. Commas and colons are the writer's business, not the caller's.
//
//   Writer w;
//   w.BeginObject();
//   w.Key("traceId"); w.String(id);
//   w.OptInt("errorCode", code);      // left out when 0
//   w.EndObject();
//   std::string body = std::move(w).Take();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "helpers/error.hpp"

namespace apigw::json {

class Writer {
 public:
  // Writes into a buffer of its own; Take() hands it over.
  Writer() : out_(&own_) {}
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out) : out_(&out) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member name; the member's value is the next thing written.
  void Key(std::string_view name);

  void String(std::string_view text);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // NaN and the infinities have no JSON form: they are written as null, so
  // the output stays well-formed, and the writer fails (see Ok()). Returns
  // false in that case.
  bool Double(double v);
  void Bool(bool v);
  void Null();
  // Text that is already JSON, copied unchanged.
  void Raw(std::string_view encoded);
  // A relayed value: object members sorted by name (byte-wise), integers with
  // every digit. Returns false when it held a non-finite double (see Double)
  // or arrays and objects nested deeper than kMaxDepth (parse.hpp), which are
  // written as null: a value built in code has no parser to bound it, and the
  // writer recurses.
  bool Value(const boost::json::value& v);
  bool Value(const boost::json::object& obj);

  // Members that records leave out when empty.
  void OptString(std::string_view key, std::string_view text);
  void OptInt(std::string_view key, std::int64_t v);
  void OptUint(std::string_view key, std::uint64_t v);
  void OptBool(std::string_view key, bool v);

  // False once something could not be encoded; Failure() says what.
  bool Ok() const noexcept { return error_.Message().empty(); }
  const Error& Failure() const noexcept { return error_; }

  const std::string& Str() const noexcept { return *out_; }
  // The written text; only for a writer with its own buffer.
  std::string Take() && { return std::move(own_); }

 private:
  void Separate() {
    if (needComma_) out_->push_back(',');
    needComma_ = true;
  }
  bool WriteDouble(double v);
  // `depth`: the arrays and objects around v (or obj).
  bool WriteValue(const boost::json::value& v, std::size_t depth);
  bool WriteObject(const boost::json::object& obj, std::size_t depth);
  bool TooDeep();

  std::string own_;
  std::string* out_;
  bool needComma_ = false;
  Error error_;
  // Member order of the objects being written by Value(), nested ones on top.
  std::vector<const boost::json::key_value_pair*> members_;
};

// The escaped, quoted form of `text`, appended to `out`.
void AppendString(std::string& out, std::string_view text);
// A finite double in the encoder's form: plain decimal, or exponent form
// ("1e+21", "1.5e-7") when the magnitude is below 1e-6 or at least 1e21.
void AppendDouble(std::string& out, double v);

}  // namespace apigw::json
