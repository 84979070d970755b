// lotrevan-pack: writes a model.pack container from config.json and
// model.safetensors under the key this build carries, or opens one again.
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/utf8.h"
#include "neural/src/config.h"
#include "neural/src/file_access.h"
#include "neural/src/model_pack.h"
#include "neural/src/safetensors.h"
#include "tools/pack/src/pack_writer.h"

namespace {

using namespace lotrevan;

constexpr const char* kUsage =
    "usage: lotrevan-pack pack CONFIG_JSON MODEL_SAFETENSORS OUT_PACK\n"
    "       lotrevan-pack unpack MODEL_PACK OUT_DIR\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "lotrevan-pack: %s\n", message.c_str());
  return 1;
}

NeuralResult<std::vector<std::byte>> read_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + path));
  return bytes;
}

// Replaces an existing file. A failed open needs no test of its own: the stream stays in its
// failed state through write and close, and the final test reports it.
bool write_file(const std::string& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only here; the state has to be read
  // afterwards.
  out.close();
  return static_cast<bool>(out);
}

// Nothing is written until both inputs have been read and checked, so a refused input leaves an
// existing output file as it was.
int pack(const std::string& config_path, const std::string& weights_path,
         const std::string& out_path) {
  auto config = read_file(config_path);
  if (!config) return fail(config.error().alternate());
  auto weights = read_file(weights_path);
  if (!weights) return fail(weights.error().alternate());
  // Refuse inputs that the program would refuse at load.
  const std::string_view text(reinterpret_cast<const char*>(config->data()), config->size());
  if (!is_valid_utf8(text)) return fail(config_path + ": not valid UTF-8");
  // The parsed form is dropped after the check; the pack carries the file's own bytes, not a
  // rewritten configuration.
  if (auto parsed = parse_config_json(text); !parsed) {
    return fail(config_path + ": " + parsed.error().display());
  }
  if (auto image = SafetensorsImage::from_buffer(*weights); !image) {
    return fail(weights_path + ": " + image.error().alternate());
  }
  // Not const, so that this copy can be wiped once the container is sealed, ahead of the write
  // that may return early.
  ModelPackKey key = built_in_container_key();
  const auto plain = model_pack_plaintext(*config, *weights);
  const auto container = seal_model_pack(plain, key, random_model_pack_nonce());
  sodium_memzero(key.data(), key.size());
  if (!write_file(out_path, container)) return fail("cannot write " + out_path);
  return 0;
}

int unpack(const std::string& pack_path, const std::string& out_dir) {
  auto container = read_file(pack_path);
  if (!container) return fail(container.error().alternate());
  auto sections = read_model_pack(*container);
  if (!sections)
    return fail(std::move(sections.error()).context("decrypting " + pack_path).alternate());
  // The directory must already exist, since opening a file does not create it. The configuration
  // goes first and stays behind if the weights cannot be written.
  if (!write_file(join_path(out_dir, "config.json"), sections->config) ||
      !write_file(join_path(out_dir, "model.safetensors"), sections->weights)) {
    return fail("cannot write into " + out_dir);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The count is tested first, so args[0] is read only when it exists. Wrong usage exits with 2,
  // failed work with 1.
  if (args.size() == 4 && args[0] == "pack") return pack(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "unpack") return unpack(args[1], args[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
