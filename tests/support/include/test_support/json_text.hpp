#pragma once
// The JSON helpers of the test programs: records to compact text and back,
// and parsed documents, through the contracts library's reader and writer.

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>

#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"

namespace zz_test {

namespace json = zz::contracts::json;

// Compact JSON with members in the order they were built (unlike
// write_compact_sorted), so member order can be asserted.
inline std::string compact_in_order(const json::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

// `value` written as compact JSON in member order.
template <class T>
std::string write_text(const T& value) {
  json::Document document;
  return compact_in_order(json::write(value, document.GetAllocator()));
}

// `value` written as compact JSON with members sorted by name.
template <class T>
std::string write_sorted_text(const T& value) {
  json::Document document;
  return json::write_compact_sorted(json::write(value, document.GetAllocator()));
}

// `text` parsed; a syntax error fails the test (and gives an empty document).
inline json::Document parsed(std::string_view text) {
  auto document = json::parse(text);
  EXPECT_TRUE(document.has_value()) << text;
  return document ? std::move(*document) : json::Document();
}

// `text` parsed and read as T; a syntax error fails the test.
template <class T>
json::Read<T> read_text(std::string_view text) {
  auto document = json::parse(text);
  EXPECT_TRUE(document.has_value()) << text;
  if (!document) return std::unexpected(document.error());
  return json::read<T>(*document);
}

// The instant written in RFC 3339 form; a malformed one fails the test.
inline zz::contracts::Timestamp at(std::string_view rfc3339) {
  auto parsed_instant = zz::contracts::Timestamp::from_str(rfc3339);
  EXPECT_TRUE(parsed_instant.has_value()) << rfc3339;
  return *parsed_instant;
}

}  // namespace zz_test
