#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/span_proposal.h"
#include "neural/src/load.h"
#include "neural/src/poison_mutex.h"

namespace lotrevan {

inline constexpr std::string_view kPelorLogTarget = "lotrevan_pelor";

// The neural span proposer. Registration only records the two paths; the model
// and vocabulary are loaded by the first proposal request and kept from then on.
class PelorProvider final : public SpanProposer {
 public:
  PelorProvider(std::string model_dir, std::string vocab_path);

  std::vector<std::uint64_t> propose_span_ends(std::string_view input, std::uint64_t start,
                                               std::span<const char32_t> chars) const override;
  std::vector<SpanProposal> propose_candidates(const SpanRequest& request) const override;

  std::string model_dir;   // as the environment gave it
  std::string vocab_path;  // as the environment gave it
  // Held for a whole proposal request; empty until a load succeeds.
  mutable PoisonMutex<std::optional<LoadedModel>> loaded_model;
};

// The status of the last proposal run that got past the model load; empty before.
PoisonMutex<std::string>& last_inference_status();

// Reads LOTREVAN_PELOR_MODEL_DIR and LOTREVAN_PELOR_VOCAB (unset or not UTF-8
// counts as absent) and, with both present, installs the provider. Returns
// whether a provider is now in the process-wide slot.
bool provider_from_env();

// Registers an unloaded provider when the model files and the vocabulary exist;
// otherwise logs a warning. True when registered (or the slot was already taken).
bool install_provider(std::string model_dir, std::string vocab_path);

// Whether model.pack, or else model.safetensors, exists in the directory.
bool model_files_present(const std::string& model_dir);

// The last status as a new NUL-terminated allocation that the caller owns and
// releases with delete[]; empty before any run, after a poisoning, or when the
// text holds a NUL.
char* last_status_c_string();

}  // namespace lotrevan
