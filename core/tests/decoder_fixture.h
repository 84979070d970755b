#pragma once

// Small lexicons for the weighted-span decoder's tests, written by the same writer as the
// built-in data, with engines and contexts over them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/composer/composer.h"
#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/settings_presets.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan::testing_fixture {

// The image bytes and the records outlive the lexicon and composer that view them.
struct DecoderFixture {
  std::vector<std::byte> bytes;
  std::vector<LexiconRecord> records;
  std::shared_ptr<const LegacyData> lexicon;
  std::shared_ptr<const Composer> composer;
};

// `full_index` builds the fuzzy index over every key, as the full engine does.
inline std::unique_ptr<DecoderFixture> make_decoder_fixture(const ImageInput& input,
                                                            bool full_index = false) {
  auto fixture = std::make_unique<DecoderFixture>();
  fixture->bytes = write_dictionary_image(input);
  auto image = DictionaryImage::open_bytes(fixture->bytes);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message);
  if (!image) return fixture;
  fixture->records = input.records;
  std::vector<CompiledLexiconEntry> entries;
  for (const auto& r : fixture->records) entries.push_back({r.key, r.target, r.tag, r.frequency});
  fixture->lexicon =
      full_index ? build_legacy_data(std::move(entries), CorpusStats{}, NextWordStats{}, *image)
                 : build_first_phase_legacy_data(std::move(entries), *image);
  fixture->composer = std::make_shared<const Composer>(Composer{*image});
  return fixture;
}

inline std::unique_ptr<DecoderFixture> make_decoder_fixture(std::vector<LexiconRecord> records) {
  ImageInput input;
  input.records = std::move(records);
  return make_decoder_fixture(input);
}

inline WeightedSpanContext make_context(const DecoderFixture& fixture,
                                        const DecoderSettings& settings,
                                        std::shared_ptr<const SpanProposer> proposer = nullptr) {
  return WeightedSpanContext{std::move(proposer), std::make_unique<ProposalCache>(),
                             fixture.lexicon, settings};
}

// Live settings with the given switch; the live engine's limits otherwise.
inline DecoderSettings live_settings(bool extended_search = true) {
  DecoderSettings s = kLiveSettings;
  s.extended_search = extended_search;
  return s;
}

// A clock that moves on by `step` every time it is read, from an arbitrary origin.
struct SteppingClock {
  mutable DecodeClock::Instant now{};
  std::chrono::nanoseconds step{0};

  DecodeClock clock() const {
    return DecodeClock{[](const void* state) {
                         auto* self = static_cast<const SteppingClock*>(state);
                         self->now += self->step;
                         return self->now;
                       },
                       this};
  }
};

}  // namespace lotrevan::testing_fixture
