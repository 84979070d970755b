#include "neural/src/provider.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "common/src/structured_log.h"
#include "common/src/utf8.h"
#include "neural/src/file_access.h"

namespace lotrevan {
namespace {

// A variable that is unset or not UTF-8 counts as absent; an empty one as present.
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

PelorProvider::PelorProvider(std::string model_dir, std::string vocab_path)
    : model_dir(std::move(model_dir)), vocab_path(std::move(vocab_path)) {}

PoisonMutex<std::string>& last_inference_status() {
  static PoisonMutex<std::string> status;
  return status;
}

bool model_files_present(const std::string& model_dir) {
  return path_metadata_readable(join_path(model_dir, "model.pack")) ||
         path_metadata_readable(join_path(model_dir, "model.safetensors"));
}

bool install_provider(std::string model_dir, std::string vocab_path) {
  // config.json is not looked for here; a missing one fails the first load.
  if (model_files_present(model_dir) && path_metadata_readable(vocab_path)) {
    // A filled slot keeps its first provider; this one is then dropped.
    register_global_span_proposer(
        std::make_shared<const PelorProvider>(std::move(model_dir), std::move(vocab_path)));
    return true;
  }
  log_event(LogLevel::Warn, kPelorLogTarget,
            "pelor model/vocab not found; staying on Standard decoding",
            {log_display("dir", path_debug_form(model_dir)),
             log_display("vocab", path_debug_form(vocab_path))});
  return false;
}

bool provider_from_env() {
  // Both are read, whatever the first holds.
  auto model_dir = read_env("LOTREVAN_PELOR_MODEL_DIR");
  auto vocab_path = read_env("LOTREVAN_PELOR_VOCAB");
  if (!model_dir || !vocab_path) return false;
  return install_provider(std::move(*model_dir), std::move(*vocab_path));
}

char* last_status_c_string() {
  std::string text;
  {
    auto status = last_inference_status().lock();
    if (!status.poisoned()) text = *status;
  }
  if (text.find('\0') != std::string::npos) text.clear();
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace lotrevan
