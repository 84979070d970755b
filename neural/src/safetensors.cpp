/*
 * Turns a safetensors image, mapped from a file or held in a buffer, into float tensors looked up
 * by name. Both factories store the bytes in the image first and then hand it to open, which reads
 * the length prefix, parses the JSON header entry by entry and compares the byte ranges with the
 * data and with each other. Lookups rely on those checks and do no bounds tests of their own. Each
 * lookup converts the stored elements into a fresh float tensor, so the image stays unchanged.
 * WeightSource adds only a dotted prefix to the names before they reach the image.
 */
#include "neural/src/safetensors.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/src/json_reader.h"
#include "common/src/utf8.h"

namespace lotrevan {
namespace {

struct NamedType {
  std::string_view name;
  StoredType type;
  std::size_t size;
};

// The header's dtype strings with the bytes one element takes. A new stored type needs a row here
// and a case in the switch of get.
constexpr NamedType kTypes[] = {
    {"F32", StoredType::F32, 4},
    {"F16", StoredType::F16, 2},
    {"BF16", StoredType::BF16, 2},
    {"F64", StoredType::F64, 8},
};

// Gives 0 for a type without a row in the table. The caller divides by the result, so each
// StoredType must be listed.
std::size_t element_size(StoredType type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.size;
  }
  return 0;
}

std::unexpected<NeuralError> header_error(const JsonError& error) {
  return neural_error("invalid safetensors header: " + error.display());
}

// Builds the value from the highest byte down, so the result depends on neither the host's byte
// order nor the alignment of p. The bytes 00 3C read as a 16-bit value give 0x3C00.
template <typename T>
T load_le(const std::byte* p) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, p, sizeof(T));
  std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t> bits = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | raw[i];
  // The accumulator is 32 bits wide here, and bit_cast demands equal sizes, so the 16-bit case
  // narrows instead.
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return static_cast<T>(bits);
  else
    return std::bit_cast<T>(bits);
}

// Widens a 16-bit float bit by bit. Each half value has an exact float counterpart, so nothing is
// rounded.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0x1F) {
    // An exponent of all ones is infinity or NaN; keeping the mantissa bits keeps a NaN from
    // turning into infinity.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // The exponent bias moves from 15 to 127, hence 112. For 0x3C00 the exponent 15 becomes 127,
    // which is 1.0f.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: shift until the leading bit is the implicit one.
    std::uint32_t e = 113;
    // The smallest subnormal, mantissa 1, takes ten shifts and brings e from 113 to 103, which
    // encodes 2^-24. The loop ends because the mantissa is not zero here.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    // Zero keeps its sign, so 0x8000 becomes -0.0f.
    bits = sign;
  }
  return std::bit_cast<float>(bits);
}

// Rounds to the nearest float; beyond the float range that is an infinity
// (a plain conversion of such a value is undefined).
float double_to_float(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway past FLT_MAX: rounds up
  if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
    return std::signbit(d) ? -INFINITY : INFINITY;
  }
  // Values past FLT_MAX but short of the halfway point round down to it. They are handled apart
  // because the cast is defined only within the float range.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return std::signbit(d) ? -FLT_MAX : FLT_MAX;
  // NaN and infinities also arrive here, since both tests above require a finite value.
  return static_cast<float>(d);
}

// Accepts only number tokens the reader classes as Unsigned. The token is already consumed when
// the error is built, so the message can describe it.
JsonResult<std::uint64_t> read_u64(JsonReader& reader) {
  auto token = reader.read_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->kind != JsonToken::Kind::Number || token->number.kind != JsonNumber::Kind::Unsigned) {
    return std::unexpected(
        reader.error_here("invalid type: " + describe_json_token(*token) + ", expected u64"));
  }
  return token->number.unsigned_value;
}

// An array of unsigned integers.
JsonResult<std::vector<std::uint64_t>> read_u64_list(JsonReader& reader) {
  const auto c = reader.skip_space();
  if (c != '[') {
    // The wrong value is read only to name its kind in the message; if it is malformed itself,
    // that error is returned instead.
    auto token = reader.read_token();
    if (!token) return std::unexpected(std::move(token.error()));
    return std::unexpected(reader.error_here("invalid type: " + describe_json_token(*token) +
                                             ", expected a sequence"));
  }
  // Paired with leave on success. The error returns skip leave, which works because the callers
  // abandon the whole parse.
  if (auto r = reader.enter(); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::uint64_t> values;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto value = read_u64(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(*value);
  }
  if (auto r = reader.end_array(); !r) return std::unexpected(std::move(r.error()));
  reader.leave();
  return values;
}

// One tensor's entry: {"dtype": ..., "shape": [...], "data_offsets": [begin, end]}.
NeuralResult<StoredTensor> read_entry(JsonReader& reader, const std::string& name) {
  if (reader.skip_space() != '{') {
    return neural_error("safetensors entry " + name + " is not an object");
  }
  if (auto r = reader.enter(); !r) return header_error(r.error());
  // Keys may come in any order, so the fields are collected first and judged after the object
  // closes. The optionals tell a missing key from an empty list: a shape of [] counts as present.
  std::optional<std::string> dtype;
  std::optional<std::vector<std::uint64_t>> shape;
  std::optional<std::vector<std::uint64_t>> offsets;
  bool first = true;
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, &key);
    if (!more) return header_error(more.error());
    if (!*more) break;
    if (auto r = reader.read_colon(); !r) return header_error(r.error());
    // Tested before the value is read, because the assignments below would silently replace the
    // earlier one.
    if ((key == "dtype" && dtype) || (key == "shape" && shape) ||
        (key == "data_offsets" && offsets)) {
      return neural_error("safetensors entry " + name + " repeats " + key);
    }
    if (key == "dtype") {
      auto token = reader.read_token();
      if (!token) return header_error(token.error());
      if (token->kind != JsonToken::Kind::String) {
        return neural_error("safetensors entry " + name + " has a dtype that is not a string");
      }
      dtype = std::move(token->string);
    } else if (key == "shape" || key == "data_offsets") {
      auto list = read_u64_list(reader);
      if (!list) return header_error(list.error());
      (key == "shape" ? shape : offsets) = std::move(*list);
    } else if (auto r = reader.skip_value(); !r) {
      return header_error(r.error());
    }
  }
  if (auto r = reader.end_object(); !r) return header_error(r.error());
  reader.leave();
  // With several keys missing, the message names the first in the order dtype, shape,
  // data_offsets.
  if (!dtype || !shape || !offsets) {
    return neural_error("safetensors entry " + name + " lacks " +
                        (!dtype   ? "dtype"
                         : !shape ? "shape"
                                  : "data_offsets"));
  }
  StoredTensor tensor;
  const NamedType* type = nullptr;
  for (const auto& t : kTypes) {
    if (t.name == *dtype) type = &t;
  }
  // Names must match the table exactly, case included, so "f32" is refused.
  if (type == nullptr) {
    return neural_error("safetensors tensor " + name + " has unsupported dtype " + *dtype);
  }
  tensor.dtype = type->type;
  if (offsets->size() != 2) {
    return neural_error("safetensors tensor " + name + " needs two data offsets");
  }
  tensor.begin = (*offsets)[0];
  tensor.end = (*offsets)[1];
  tensor.shape.reserve(shape->size());
  for (const std::uint64_t d : *shape) tensor.shape.push_back(static_cast<std::size_t>(d));
  const auto count = checked_element_count(tensor.shape);
  // Keeps the product of count and element size in the next check from wrapping round to a small
  // number that might match the offsets.
  if (!count || *count > UINT64_MAX / type->size) {
    return neural_error("safetensors tensor " + name +
                        " has a shape too large: " + shape_text(tensor.shape));
  }
  // The order test comes first because the unsigned difference would wrap if begin were larger. An
  // F32 tensor of shape [2, 3] needs 6 * 4 = 24 bytes, so [8, 32] fits and [8, 30] does not.
  if (tensor.begin > tensor.end || tensor.end - tensor.begin != *count * type->size) {
    return neural_error("safetensors tensor " + name + " has data offsets [" +
                        std::to_string(tensor.begin) + ", " + std::to_string(tensor.end) +
                        "] that do not fit its shape " + shape_text(tensor.shape));
  }
  return tensor;
}

}  // namespace

std::span<const std::byte> SafetensorsImage::image_bytes() const {
  if (const auto* file = std::get_if<MappedFile>(&storage_)) return file->bytes();
  return std::get<std::vector<std::byte>>(storage_);
}

NeuralResult<SafetensorsImage> SafetensorsImage::from_mapped(MappedFile file) {
  SafetensorsImage image;
  // The bytes must be in the image before open runs, since open takes its views from there.
  image.storage_ = std::move(file);
  return open(std::move(image));
}

NeuralResult<SafetensorsImage> SafetensorsImage::from_buffer(std::vector<std::byte> buffer) {
  SafetensorsImage image;
  image.storage_ = std::move(buffer);
  return open(std::move(image));
}

// Takes the image by value, fills in data_ and tensors_, and returns it; a failure drops it. For a
// buffer, data_ stays valid through the moves because a moved vector hands over its heap block.
NeuralResult<SafetensorsImage> SafetensorsImage::open(SafetensorsImage image) {
  const auto bytes = image.image_bytes();
  // Also keeps the subtraction of 8 below from wrapping.
  if (bytes.size() < 8) return neural_error("safetensors image is too short for its header length");
  const auto header_size = load_le<std::uint64_t>(bytes.data());
  if (header_size > kMaxHeaderSize) {
    return neural_error("safetensors header length " + std::to_string(header_size) +
                        " is too large");
  }
  // Compares with what is left after the prefix: an image of 100 bytes can hold a header of at
  // most 92.
  if (header_size > bytes.size() - 8) {
    return neural_error("safetensors header length " + std::to_string(header_size) +
                        " runs past the end of the image");
  }
  const std::string_view header(reinterpret_cast<const char*>(bytes.data()) + 8, header_size);
  if (!is_valid_utf8(header)) return neural_error("safetensors header is not valid UTF-8");
  // Tensor offsets count from here. With a header of 92 bytes, a begin of 0 means byte 100 of the
  // image.
  image.data_ = bytes.subspan(8 + header_size);

  JsonReader reader(header);
  if (reader.skip_space() != '{') return neural_error("safetensors header is not a JSON object");
  if (auto r = reader.enter(); !r) return header_error(r.error());
  bool first = true;
  std::string name;
  for (;;) {
    auto more = reader.next_key(first, &name);
    if (!more) return header_error(more.error());
    if (!*more) break;
    if (auto r = reader.read_colon(); !r) return header_error(r.error());
    // This key holds no tensor entry, so its value is skipped unchecked and the name stays unknown
    // to contains and get.
    if (name == "__metadata__") {
      if (auto r = reader.skip_value(); !r) return header_error(r.error());
      continue;
    }
    auto entry = read_entry(reader, name);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Checking the end is enough, because read_entry has already refused a begin past it.
    if (entry->end > image.data_.size()) {
      return neural_error("safetensors tensor " + name + " runs past the end of the data");
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated name shows
    // up.
    if (!image.tensors_.emplace(name, std::move(*entry)).second) {
      return neural_error("safetensors header names tensor " + name + " twice");
    }
  }
  if (auto r = reader.end_object(); !r) return header_error(r.error());
  reader.leave();
  if (auto r = reader.end_document(); !r) return header_error(r.error());

  // No two tensors may share bytes.
  std::vector<std::pair<const std::string*, const StoredTensor*>> ranges;
  ranges.reserve(image.tensors_.size());
  for (const auto& [key, tensor] : image.tensors_) {
    // A tensor without elements owns no bytes, so it may sit anywhere, even inside another's
    // range.
    if (tensor.begin < tensor.end) ranges.emplace_back(&key, &tensor);
  }
  // Once sorted by start, comparing neighbours finds any overlap: if each range begins at or after
  // the end of the one before, the ends ascend too.
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.second->begin < b.second->begin; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // Touching ranges are allowed: [0, 8] and [8, 16] pass, while [0, 8] and [4, 12] fail.
    if (ranges[i].second->begin < ranges[i - 1].second->end) {
      return neural_error("safetensors tensors " + *ranges[i - 1].first + " and " +
                          *ranges[i].first + " overlap");
    }
  }
  return image;
}

bool SafetensorsImage::contains(std::string_view name) const {
  return tensors_.find(std::string(name)) != tensors_.end();
}

NeuralResult<Tensor> SafetensorsImage::get(std::string_view name,
                                           std::span<const std::size_t> expected) const {
  const auto it = tensors_.find(std::string(name));
  if (it == tensors_.end()) return neural_error("cannot find tensor " + std::string(name));
  const StoredTensor& stored = it->second;
  // The four-iterator form compares the rank as well, so a stored [6] does not match an expected
  // [2, 3].
  if (!std::equal(stored.shape.begin(), stored.shape.end(), expected.begin(), expected.end())) {
    return neural_error("shape mismatch for " + std::string(name) + ": expected " +
                        shape_text(expected) + ", got " + shape_text(stored.shape));
  }
  // The byte range was checked against the data when the image was opened.
  const std::size_t size = element_size(stored.dtype);
  // Divides without remainder, since read_entry matched the range's length to the element count.
  const std::size_t count = (stored.end - stored.begin) / size;
  const std::byte* p = data_.data() + stored.begin;
  std::vector<float> values(count);
  switch (stored.dtype) {
    case StoredType::F32:
      if constexpr (std::endian::native == std::endian::little) {
        // memcpy copes with data that is not aligned for float. An empty tensor skips it, as the
        // pointers may then be null.
        if (count > 0) std::memcpy(values.data(), p, count * sizeof(float));
      } else {
        for (std::size_t i = 0; i < count; ++i) values[i] = load_le<float>(p + 4 * i);
      }
      break;
    case StoredType::F16:
      for (std::size_t i = 0; i < count; ++i) {
        values[i] = half_to_float(load_le<std::uint16_t>(p + 2 * i));
      }
      break;
    case StoredType::BF16:
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t bits = load_le<std::uint16_t>(p + 2 * i);
        // A BF16 value is the upper half of a float's bits, so the shift restores it exactly:
        // 0x3F80 becomes 0x3F800000, which is 1.0f.
        values[i] = std::bit_cast<float>(bits << 16);
      }
      break;
    case StoredType::F64:
      for (std::size_t i = 0; i < count; ++i)
        values[i] = double_to_float(load_le<double>(p + 8 * i));
      break;
  }
  return Tensor::from_values(std::move(values), stored.shape);
}

// The new source points at the same image, which must outlive each source made from it.
WeightSource WeightSource::push(std::string_view part) const {
  return WeightSource(*image_, full_name(part));
}

// An empty prefix adds no dot. Under "encoder.block.0" the name "weight" becomes
// "encoder.block.0.weight".
std::string WeightSource::full_name(std::string_view name) const {
  if (prefix_.empty()) return std::string(name);
  std::string full = prefix_;
  full += '.';
  full += name;
  return full;
}

}  // namespace lotrevan
