// Opens arbitrary bytes as a safetensors image, reads every tensor it names and
// binds a tiny T5 model from it: no read outside the image, no allocation
// beyond what the image holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "neural/src/safetensors.h"
#include "neural/src/t5_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lotrevan;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  auto image = SafetensorsImage::from_buffer(std::vector<std::byte>(bytes, bytes + size));
  if (!image) return 0;
  for (const auto& [name, stored] : image->tensors()) {
    auto tensor = image->get(name, stored.shape);
    if (!tensor) __builtin_trap();  // a checked entry always reads
  }
  Config config;
  config.vocab_size = 4;
  config.d_model = 2;
  config.d_kv = 1;
  config.d_ff = 2;
  config.num_layers = 1;
  config.num_heads = 2;
  config.relative_attention_num_buckets = 2;
  config.is_encoder_decoder = true;
  (void)T5Model::load(WeightSource(*image), config);
  return 0;
}
