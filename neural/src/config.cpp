/*
 * Turns a JSON model configuration, in object or array form, into a Config. Both entry points run
 * parse_config, which looks at the first character after any space, hands the body to read_map or
 * read_array, and then reads the closing bracket and the end of the document. Either body reader
 * finds a field's index and calls read_field, which checks the token against the field's type and
 * stores the value. The index into kFields ties it all together: it is the array position, the bit
 * in the seen set and the case number of the store. Errors travel up as they are, and those
 * without a position get one in parse_config.
 */
#include "neural/src/config.h"

#include <array>
#include <bitset>
#include <utility>

namespace lotrevan {
namespace {

// Selects which tokens read_field accepts for a field. OptionalUnsigned is the one type that takes
// null.
enum class FieldType : std::uint8_t { Unsigned, OptionalUnsigned, Number, Activation, Boolean };

// One row of the field table. The object form matches on key, while the array form uses only the
// row's position and has_default.
struct FieldSpec {
  std::string_view key;
  FieldType type;
  bool has_default;  // absent optional fields (and the two nullable ones) need no value
};

// In the order of Config's fields and of the document's array form.
constexpr std::array<FieldSpec, 20> kFields = {{
    {"vocab_size", FieldType::Unsigned, false},
    {"d_model", FieldType::Unsigned, false},
    {"d_kv", FieldType::Unsigned, false},
    {"d_ff", FieldType::Unsigned, false},
    {"num_layers", FieldType::Unsigned, false},
    {"num_decoder_layers", FieldType::OptionalUnsigned, false},
    {"num_heads", FieldType::Unsigned, false},
    {"relative_attention_num_buckets", FieldType::Unsigned, false},
    {"relative_attention_max_distance", FieldType::Unsigned, true},
    {"dropout_rate", FieldType::Number, false},
    {"layer_norm_epsilon", FieldType::Number, false},
    {"initializer_factor", FieldType::Number, false},
    {"feed_forward_proj", FieldType::Activation, true},
    {"tie_word_embeddings", FieldType::Boolean, true},
    {"is_decoder", FieldType::Boolean, true},
    {"is_encoder_decoder", FieldType::Boolean, false},
    {"use_cache", FieldType::Boolean, true},
    {"pad_token_id", FieldType::Unsigned, false},
    {"eos_token_id", FieldType::Unsigned, false},
    {"decoder_start_token_id", FieldType::OptionalUnsigned, false},
}};

// A missing key is fine when it has a default or may be null.
constexpr bool may_be_absent(const FieldSpec& field) {
  return field.has_default || field.type == FieldType::OptionalUnsigned;
}

struct NamedActivation {
  std::string_view name;
  Activation activation;
};

// Exact, case-sensitive names that give an ungated activation. Two spellings may share one value,
// as `newgelu` and `gelu_new` do.
constexpr std::array<NamedActivation, 14> kPlainActivations = {{
    {"gelu", Activation::Gelu},
    {"newgelu", Activation::NewGelu},
    {"gelu_new", Activation::NewGelu},
    {"relu", Activation::Relu},
    {"relu2", Activation::Relu2},
    {"relu6", Activation::Relu6},
    {"silu", Activation::Silu},
    {"sigmoid", Activation::Sigmoid},
    {"hardsigmoid", Activation::HardSigmoid},
    {"swiglu", Activation::Swiglu},
    {"swish", Activation::Swish},
    {"hardswish", Activation::HardSwish},
    {"gelupytorchtanh", Activation::GeluPytorchTanh},
    {"gelu_pytorch_tanh", Activation::GeluPytorchTanh},
}};

// Tail of the unknown-variant message. It also lists `elu` and `leakyrelu`, which activation_named
// refuses with a message of their own, so this list and the table above differ on purpose of
// content and must be edited separately.
constexpr std::string_view kExpectedActivation =
    "one of `gelu`, `newgelu`, `gelu_new`, `relu`, `relu2`, `relu6`, `silu`, `sigmoid`, "
    "`hardsigmoid`, `swiglu`, `swish`, `hardswish`, `elu`, `leakyrelu`, `gelupytorchtanh`, "
    "`gelu_pytorch_tanh`";

// Passes on an error that may already hold its position; the overload below makes one without, and
// parse_config tells the two apart by has_position().
std::unexpected<JsonError> fail(JsonError error) { return std::unexpected(std::move(error)); }

// A refusal of the document's content; it is placed once the closing bracket is read.
std::unexpected<JsonError> fail(std::string message) {
  return std::unexpected(JsonError{std::move(message)});
}

std::string invalid_type(const JsonToken& token, std::string_view expected) {
  return "invalid type: " + describe_json_token(token) + ", expected " + std::string(expected);
}

// Takes a token that was already read and converts nothing: a number of kind Signed is an invalid
// value, while a Float, even a whole one, and any other token are an invalid type.
JsonResult<std::uint64_t> read_unsigned(JsonReader& reader, const JsonToken& token) {
  if (token.kind == JsonToken::Kind::Number) {
    if (token.number.kind == JsonNumber::Kind::Unsigned) return token.number.unsigned_value;
    if (token.number.kind == JsonNumber::Kind::Signed) {
      return fail(reader.error_here("invalid value: " + describe_json_number(token.number) +
                                    ", expected u64"));
    }
  }
  return fail(reader.error_here(invalid_type(token, "u64")));
}

// Its errors carry no position, unlike those of read_unsigned, so they are placed after the
// closing bracket.
JsonResult<FeedForwardActivation> activation_named(std::string_view name) {
  // The gated form uses the tanh approximation, whereas plain `gelu` in the table gives the erf
  // form.
  if (name == "gated-gelu") return FeedForwardActivation{true, Activation::NewGelu};
  if (name == "gated-silu") return FeedForwardActivation{true, Activation::Silu};
  for (const auto& plain : kPlainActivations) {
    if (name == plain.name) return FeedForwardActivation{false, plain.activation};
  }
  // These two take a parameter that a bare name cannot carry.
  if (name == "elu" || name == "leakyrelu") {
    return fail(std::string("invalid type: unit variant, expected newtype variant"));
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " +
              std::string(kExpectedActivation));
}

// Reads field `index`'s value into `config`.
JsonResult<void> read_field(JsonReader& reader, std::size_t index, Config& config) {
  // Works in two steps: the first switch reads the value into the local that fits the field's
  // type, the second stores that local by index. A field's type in kFields must therefore match
  // the local its case stores; otherwise the untouched zero, false or empty value would be stored
  // without an error.
  const FieldSpec& field = kFields[index];
  auto token = reader.read_token();
  if (!token) return fail(std::move(token.error()));

  std::uint64_t unsigned_value = 0;
  std::optional<std::uint64_t> optional_value;
  double number_value = 0.0;
  bool bool_value = false;
  FeedForwardActivation activation;
  switch (field.type) {
    case FieldType::Unsigned: {
      auto value = read_unsigned(reader, *token);
      if (!value) return fail(std::move(value.error()));
      unsigned_value = *value;
      break;
    }
    case FieldType::OptionalUnsigned:
      // Null leaves the optional empty, the same result as leaving the key out of an object.
      if (token->kind != JsonToken::Kind::Null) {
        auto value = read_unsigned(reader, *token);
        if (!value) return fail(std::move(value.error()));
        optional_value = *value;
      }
      break;
    case FieldType::Number:
      if (token->kind != JsonToken::Kind::Number) {
        return fail(reader.error_here(invalid_type(*token, "f64")));
      }
      // Whole numbers are accepted for a double field, so an Unsigned 1 becomes 1.0. Magnitudes
      // above 2^53 may be rounded.
      switch (token->number.kind) {
        case JsonNumber::Kind::Unsigned:
          number_value = static_cast<double>(token->number.unsigned_value);
          break;
        case JsonNumber::Kind::Signed:
          number_value = static_cast<double>(token->number.signed_value);
          break;
        case JsonNumber::Kind::Float:
          number_value = token->number.float_value;
          break;
      }
      break;
    case FieldType::Activation: {
      if (token->kind != JsonToken::Kind::String) {
        return fail(reader.error_here(invalid_type(*token, "a string")));
      }
      auto named = activation_named(token->string);
      if (!named) return fail(std::move(named.error()));
      activation = *named;
      break;
    }
    case FieldType::Boolean:
      if (token->kind != JsonToken::Kind::Bool) {
        return fail(reader.error_here(invalid_type(*token, "a boolean")));
      }
      bool_value = token->boolean;
      break;
  }

  // The case numbers are positions in kFields, so moving or inserting a row means renumbering
  // here. The default stands for index 19; a row added at index 20 without its own case would
  // overwrite decoder_start_token_id.
  switch (index) {
    case 0:
      config.vocab_size = unsigned_value;
      break;
    case 1:
      config.d_model = unsigned_value;
      break;
    case 2:
      config.d_kv = unsigned_value;
      break;
    case 3:
      config.d_ff = unsigned_value;
      break;
    case 4:
      config.num_layers = unsigned_value;
      break;
    case 5:
      config.num_decoder_layers = optional_value;
      break;
    case 6:
      config.num_heads = unsigned_value;
      break;
    case 7:
      config.relative_attention_num_buckets = unsigned_value;
      break;
    case 8:
      config.relative_attention_max_distance = unsigned_value;
      break;
    case 9:
      config.dropout_rate = number_value;
      break;
    case 10:
      config.layer_norm_epsilon = number_value;
      break;
    case 11:
      config.initializer_factor = number_value;
      break;
    case 12:
      config.feed_forward_proj = activation;
      break;
    case 13:
      config.tie_word_embeddings = bool_value;
      break;
    case 14:
      config.is_decoder = bool_value;
      break;
    case 15:
      config.is_encoder_decoder = bool_value;
      break;
    case 16:
      config.use_cache = bool_value;
      break;
    case 17:
      config.pad_token_id = unsigned_value;
      break;
    case 18:
      config.eos_token_id = unsigned_value;
      break;
    default:
      config.decoder_start_token_id = optional_value;
      break;
  }
  return {};
}

// A default-made Config already holds every default, so absent keys need no work.
JsonResult<void> read_map(JsonReader& reader, Config& config) {
  // One bit for each row of kFields, used both to refuse duplicates and to find what is missing at
  // the end.
  std::bitset<kFields.size()> seen;
  bool first = true;
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, &key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    // An index equal to kFields.size() after the search marks an unknown key.
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index].key != key) ++index;
    // The bound is tested first because seen has no bit for an unknown key. A repeated known key
    // is refused before its colon and value are read, while unknown keys may repeat.
    if (index < kFields.size() && seen[index]) {
      return fail("duplicate field `" + key + "`");
    }
    if (auto r = reader.read_colon(); !r) return r;
    if (index == kFields.size()) {
      // The value of an unknown key still has to be consumed, or the next key would be looked for
      // in the middle of it.
      if (auto r = reader.skip_value(); !r) return r;
      continue;
    }
    seen[index] = true;
    if (auto r = read_field(reader, index, config); !r) return r;
  }
  // Reports the first gap in table order, not document order: an empty object fails on
  // `vocab_size`.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i] && !may_be_absent(kFields[i])) {
      return fail("missing field `" + std::string(kFields[i].key) + "`");
    }
  }
  return {};
}

// Fills the fields by position and stops after the twentieth without asking for more; whatever
// follows is left to the end_array call in parse_config.
JsonResult<void> read_array(JsonReader& reader, Config& config) {
  bool first = true;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto more = reader.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      // The rest take their defaults up to the first that has none.
      for (std::size_t j = i; j < kFields.size(); ++j) {
        // Only has_default counts here, so a nullable field must be present, unlike in an object.
        // With 8 elements, index 8 has a default and index 9 has none, so the message says length
        // 9. The last field has no default either, so an array that ends early is refused.
        if (!kFields[j].has_default) {
          return fail("invalid length " + std::to_string(j) +
                      ", expected struct Config with 20 elements");
        }
      }
      return {};
    }
    if (auto r = read_field(reader, i, config); !r) return r;
  }
  return {};
}

JsonResult<Config> parse_config(std::string_view text, bool from_bytes) {
  JsonReader reader(text);
  // Has to be set before anything is read, since it changes how the reader treats the strings it
  // skips.
  if (from_bytes) reader.skip_strings_unchecked();
  const auto c = reader.skip_space();
  // Reached for an empty document or one of nothing but space.
  if (!c) return fail(reader.error_at_next("EOF while parsing a value"));
  Config config;
  if (*c == '{' || *c == '[') {
    const bool object = *c == '{';
    if (auto r = reader.enter(); !r) return fail(std::move(r.error()));
    // A refusal can leave config partly filled, but it is local and is returned only when
    // everything has succeeded.
    auto body = object ? read_map(reader, config) : read_array(reader, config);
    // The closing bracket is read even after a refusal, which is placed after it.
    auto end = object ? reader.end_object() : reader.end_array();
    // The body's error is looked at before the bracket's, so when both fail the first cause is
    // reported. An error that has a position is returned untouched; one without takes the reader's
    // present place.
    if (!body) {
      if (body.error().has_position()) return fail(std::move(body.error()));
      return fail(reader.error_here(std::move(body.error().message)));
    }
    if (!end) return fail(std::move(end.error()));
    reader.leave();
  } else {
    // Any other value is read as a token just so that the message can describe what was found.
    auto token = reader.read_token();
    if (!token) return fail(std::move(token.error()));
    return fail(reader.error_here(invalid_type(*token, "struct Config")));
  }
  if (auto r = reader.end_document(); !r) return fail(std::move(r.error()));
  return config;
}

}  // namespace

// The Config returned holds numbers, flags and enum values only, so it does not depend on the text
// staying alive.
JsonResult<Config> parse_config_json(std::string_view text) { return parse_config(text, false); }

JsonResult<Config> parse_config_slice(std::span<const std::byte> bytes) {
  return parse_config({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, true);
}

}  // namespace lotrevan
