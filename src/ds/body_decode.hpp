// Strict decoding of a request body into its record, as the core's decoder
// reads it: only whether the body decodes matters, the gateway forwards the
// raw bytes. Members match fields without regard to letter case, unknown
// members are ignored, and every member that matches a field must hold a value
// of the field's type (see Kind). The error texts are for the log only.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "ds/record_schema.hpp"
#include "helpers/error.hpp"

namespace apigw::ds {

// `v` as one record: an object, or null (the record stays empty).
Result<> DecodeRecord(const boost::json::value& v, const RecordSchema& record);

// `v` as a list of records: an array of them, or null.
Result<> DecodeList(const boost::json::value& v, const RecordSchema& record);

// `v` as a value of type `t`.
Result<> DecodeValue(const boost::json::value& v, const Type& t);

// The field of `record` that a member called `key` fills, looking through
// embedded records; nullptr when the record has none.
const Field* FieldFor(const RecordSchema& record, std::string_view key);

// Whether `s` is an RFC 3339 date and time: 2006-01-02T15:04:05Z, with an
// optional fraction of seconds and a Z or ±hh:mm offset.
bool IsRFC3339(std::string_view s);

}  // namespace apigw::ds
