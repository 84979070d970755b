#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lotrevan {

// Appends `text` as a JSON string: only the double quote, the backslash and
// the characters below U+0020 are escaped (\b \t \n \f \r, else \u00xx in
// lower-case hex); everything else is copied byte for byte.
void append_json_string(std::string& out, std::string_view text);

// Writes compact JSON into one growing buffer, in call order: entries of an
// object come out exactly in the order they are written. Commas are placed by
// the writer; the caller only balances begin/end and gives each value of an
// object its key first.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 128) { out_.reserve(reserve); }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null_value();
  JsonWriter& bool_value(bool value);
  JsonWriter& uint_value(std::uint64_t value);
  JsonWriter& int_value(std::int64_t value);
  // The protocol's shortest form; null when not finite.
  JsonWriter& double_value(double value);
  JsonWriter& string_value(std::string_view value);
  JsonWriter& optional_string_value(const std::optional<std::string>& value);
  JsonWriter& optional_uint_value(const std::optional<std::uint64_t>& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  std::string out_;
  bool first_ = true;  // the next item opens its container or follows a key
};

}  // namespace lotrevan
