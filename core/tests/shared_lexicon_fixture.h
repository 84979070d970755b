#pragma once

// Small shared lexicons for tests, made by the same writer that builds the built-in image.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan::testing_fixture {

inline std::vector<CompiledLexiconEntry> compiled_from(const std::vector<LexiconRecord>& records) {
  std::vector<CompiledLexiconEntry> entries;
  for (const LexiconRecord& record : records) {
    CompiledLexiconEntry entry;
    entry.key = record.key;
    entry.target = record.target;
    entry.tag = record.tag;
    entry.frequency = record.frequency;
    entries.push_back(std::move(entry));
  }
  return entries;
}

enum class Form { FirstPhase, Full };

// An image held in memory and a lexicon over it. The bytes live as long as the
// fixture and may be altered after opening to damage the image.
struct FixtureLexicon {
  std::vector<std::byte> bytes;
  std::vector<LexiconRecord> records;  // the compiled entries view these
  std::shared_ptr<const LegacyData> lexicon;

  // The byte offset of section k inside `bytes`.
  std::size_t section_offset(std::uint32_t k) const {
    return static_cast<std::size_t>(lexicon->image.view(k).data() - bytes.data());
  }
};

// A lexicon over `input`; the full form's progress lines are captured and dropped.
// The full form's index kind is given here, whatever the environment of the test run says.
inline std::unique_ptr<FixtureLexicon> make_lexicon(const ImageInput& input, Form form,
                                                    bool symspell = false) {
  auto fixture = std::make_unique<FixtureLexicon>();
  fixture->bytes = write_dictionary_image(input);
  fixture->records = input.records;
  auto image = DictionaryImage::open_bytes(fixture->bytes);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message);
  if (!image) return nullptr;
  if (form == Form::FirstPhase) {
    fixture->lexicon = build_first_phase_legacy_data(compiled_from(fixture->records), *image);
  } else {
    ::testing::internal::CaptureStderr();
    fixture->lexicon =
        build_legacy_data(compiled_from(fixture->records), CorpusStats{}, NextWordStats{}, *image,
                          symspell ? SearchIndexKind::SymSpell : SearchIndexKind::NGram);
    ::testing::internal::GetCapturedStderr();
  }
  return fixture;
}

}  // namespace lotrevan::testing_fixture
