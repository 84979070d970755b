/*
 * Builds a LoadedModel from a vocabulary file and a model directory. load_model_and_vocab reads
 * the vocabulary, then takes one of two routes that both end in T5Model::load: load_from_pack
 * opens an encrypted container held in memory, load_from_files parses a plain config.json and maps
 * the weights. The first failure ends the load and travels up as a NeuralError, in places with a
 * context message put in front.
 */
#include "neural/src/load.h"

#include <utility>

#include "common/src/utf8.h"
#include "neural/src/config.h"
#include "neural/src/file_access.h"
#include "neural/src/model_pack.h"
#include "neural/src/safetensors.h"

namespace lotrevan {
namespace {

// Moves the error out of one result so that a function whose result holds another type can return
// it; the chain stays as it was.
std::unexpected<NeuralError> pass_on(NeuralError& error) {
  return std::unexpected(std::move(error));
}

std::unexpected<NeuralError> json_failure(const JsonError& error) {
  return neural_error(error.display());
}

NeuralResult<T5Model> load_from_pack(const std::string& pack_path) {
  auto container = read_file_bytes(pack_path);
  if (!container) {
    return std::unexpected(
        std::move(container.error()).context("reading " + path_debug_form(pack_path)));
  }
  // The sections own their buffers and point at nothing in the container, so it can be freed
  // before this result is even checked.
  auto sections = read_model_pack(*container);
  // Nothing of the container is needed once it is opened.
  std::vector<std::byte>().swap(*container);
  if (!sections) {
    return std::unexpected(std::move(sections.error()).context("decrypting model.pack"));
  }
  auto config = parse_config_slice(sections->config);
  if (!config) {
    return std::unexpected(
        NeuralError::message(config.error().display()).context("config.json (from pack)"));
  }
  // The image takes the weights buffer over; it goes when the load ends.
  auto image = SafetensorsImage::from_buffer(std::move(sections->weights));
  if (!image) return pass_on(image.error());
  return T5Model::load(WeightSource(*image), *config);
}

NeuralResult<T5Model> load_from_files(const std::string& model_dir) {
  auto text = read_file_bytes(join_path(model_dir, "config.json"));
  if (!text) return std::unexpected(std::move(text.error()).context("config.json"));
  // A view into `text`, which must stay alive and unchanged until parsing is done.
  const std::string_view config_text(reinterpret_cast<const char*>(text->data()), text->size());
  if (!is_valid_utf8(config_text)) {
    return std::unexpected(
        NeuralError::message("stream did not contain valid UTF-8").context("config.json"));
  }
  auto config = parse_config_json(config_text);
  if (!config) return json_failure(config.error());
  // Mapped after the configuration has parsed, so a bad config.json is reported before the weights
  // are touched.
  auto mapped = MappedFile::open(join_path(model_dir, "model.safetensors"));
  if (!mapped) return pass_on(mapped.error());
  auto image = SafetensorsImage::from_mapped(std::move(*mapped));
  if (!image) return pass_on(image.error());
  return T5Model::load(WeightSource(*image), *config);
}

}  // namespace

NeuralResult<LoadedModel> load_model_and_vocab(const std::string& model_dir,
                                               const std::string& vocab_path) {
  // A bad vocabulary ends the call here, before the work of loading the network.
  auto vocab = load_packed_vocab(vocab_path);
  if (!vocab) return pass_on(vocab.error());
  const std::string pack_path = join_path(model_dir, "model.pack");
  // No falling back: a model.pack that exists but fails is the error.
  auto network =
      path_metadata_readable(pack_path) ? load_from_pack(pack_path) : load_from_files(model_dir);
  if (!network) return pass_on(network.error());
  return LoadedModel{std::move(*network), Device::Cpu, std::move(*vocab)};
}

}  // namespace lotrevan
