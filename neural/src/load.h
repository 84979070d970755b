#pragma once

#include <string>

#include "neural/src/neural_error.h"
#include "neural/src/packed_vocab.h"
#include "neural/src/t5_model.h"

namespace lotrevan {

// A model ready to propose: the network, where its weights live, and the words
// it may spell.
struct LoadedModel {
  T5Model network;
  Device device = Device::Cpu;
  PackedVocab packed_vocab;
};

// Reads the vocabulary first, then the model: from model.pack when that path
// exists (whatever it is), else from config.json and a mapped model.safetensors.
NeuralResult<LoadedModel> load_model_and_vocab(const std::string& model_dir,
                                               const std::string& vocab_path);

}  // namespace lotrevan
