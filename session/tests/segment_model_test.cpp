/*
 * Checks how a session turns roman input into a segmented preview and how a chosen alternative
 * changes that segmentation. Small in-memory lexicons feed the decoder, so the expected pieces
 * follow from the stored keys. Some tests let refresh_after_input_change build the preview, while
 * others plant a hand-made one to reach states that decoding would not give. The helpers treat
 * offsets as running character counts over the pieces, which leave out separators and dropped
 * apostrophes. The tests near the end plant indexes that fit no list and run the session's
 * operations over them, then decode a very long input.
 */
#include "session/src/segment_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/normalization.h"
#include "core/tests/decoder_fixture.h"
#include "session/src/candidates.h"
#include "session/src/commit_split.h"
#include "session/src/session.h"
#include "session/src/snapshot.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kSok = "\u179F\u17BB\u1781";
const std::string kSok2 = "\u179F\u17BB\u1780";  // a second word stored under sok
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";
const std::string kNas = "\u178E\u17B6\u179F\u17CB";
const std::string kKnhom = "\u1781\u17D2\u1789\u17BB\u17C6";
const std::string kSrolanh = "\u179F\u17D2\u179A\u179B\u17B6\u1789\u17CB";

Transliterator engine_over(const testing_fixture::DecoderFixture& fixture,
                           DecoderSettings settings = kLiveSettings) {
  return Transliterator::create(fixture.lexicon, fixture.composer, settings);
}

// Only the live engine and the preview mode are set; the rest of the bundle keeps its defaults, so
// differences between sessions over the same fixture come from the mode.
Session session_over(const testing_fixture::DecoderFixture& fixture, PreviewMode mode) {
  SessionBundle bundle;
  bundle.live = engine_over(fixture);
  bundle.preview_mode = mode;
  return Session::create(std::move(bundle));
}

std::vector<std::string> pieces_of(const SegmentedPreview& preview) {
  std::vector<std::string> pieces;
  for (const auto& segment : preview.segments) pieces.push_back(segment.piece);
  return pieces;
}

// Offsets run over the pieces' characters from 0.
void expect_running_offsets(const SegmentedPreview& preview) {
  // Each segment must begin where the last one ended, with no gap or overlap. For sok, sabay and
  // nas the ranges are 0 to 3, 3 to 8 and 8 to 11.
  std::uint64_t offset = 0;
  for (const auto& segment : preview.segments) {
    EXPECT_EQ(segment.start, offset) << segment.piece;
    offset += char_count(segment.piece);
    EXPECT_EQ(segment.end, offset) << segment.piece;
  }
}

// A preview that never came from a decoder: every offset and selection stale-free but
// hand-picked.
SegmentedPreview hand_preview(std::string raw_text,
                              std::vector<std::pair<std::string, std::vector<std::string>>> segs,
                              std::uint64_t focus) {
  SegmentedPreview preview{.raw_text = std::move(raw_text), .segments = {}, .focus = focus};
  std::uint64_t offset = 0;
  for (auto& [piece, alternatives] : segs) {
    // The end is measured before the next line moves the piece away. Pieces "o" and "ld" get the
    // ranges 0 to 1 and 1 to 3, and each segment starts with its alternative 0 selected.
    const std::uint64_t end = offset + char_count(piece);
    preview.segments.push_back({std::move(piece), std::move(alternatives), offset, end, 0});
    offset = end;
  }
  return preview;
}

class SegmentModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The word kNas is stored under five keys so that the tests can see the limit of three roman
    // hints. The other words have one key each.
    std::vector<LexiconRecord> records = {
        {"sok", kSok, 100}, {"sabay", kSabay, 50}, {"nas", kNas, 40},
        {"naas", kNas, 40}, {"nah", kNas, 40},     {"nass", kNas, 40},
        {"nos", kNas, 40},  {"knhom", kKnhom, 90}, {"srolanh", kSrolanh, 60},
    };
    // Thirteen words under one key.
    for (char32_t c = 0x1780; c <= 0x178C; ++c) records.push_back({"ka", to_utf8({&c, 1}), 1});
    fixture = testing_fixture::make_decoder_fixture(std::move(records));
  }
  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  UserHistory history;
};

TEST_F(SegmentModel, RefreshInEachMode) {
  // The flag says whether a refresh alone leaves a preview. Deferred mode behaves like Off here,
  // because its preview comes from a separate call to rebuild_segmented_preview.
  const struct {
    PreviewMode mode;
    bool preview;
  } kCases[] = {
      {PreviewMode::Off, false}, {PreviewMode::Deferred, false}, {PreviewMode::Eager, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Session session = session_over(*fixture, c.mode);
    session.raw_input = "soksabaynas";
    // Old state is planted with values other than the defaults, so a field that the refresh
    // forgets to reset shows up below. The preview belongs to another text and the edit points at
    // its second segment.
    session.preview = hand_preview("old", {{"o", {"x"}}, {"ld", {"y"}}}, 1);
    session.segment_edit = SegmentEditState{session.preview->segments[1], 1, false};
    session.refined_pieces = std::vector<std::string>{"x"};
    session.selected_index = 4;
    session.selected_phrase_index = 2;
    session.selection_moved = true;
    session.refresh_after_input_change();

    EXPECT_FALSE(session.candidates.empty());
    // A fatal check is needed because the next line binds a reference to the first phrase.
    ASSERT_FALSE(session.phrase_candidates.empty());
    const auto& top = session.phrase_candidates[0];
    EXPECT_EQ(top.text, kSok + kSabay + kNas);
    ASSERT_EQ(top.segments.size(), 3u);
    EXPECT_EQ(top.segments[0], (PhraseSegment{"sok", kSok, {"sok"}}));
    // Of the five keys the three-letter ones are kept. The second stored key, naas, is left out,
    // so the hints are not just the first three records.
    EXPECT_EQ(top.segments[2], (PhraseSegment{"nas", kNas, {"nas", "nah", "nos"}}));
    EXPECT_EQ(session.selected_index, 0u);
    EXPECT_EQ(session.selected_phrase_index, 0u);
    EXPECT_FALSE(session.selection_moved);
    EXPECT_FALSE(session.refined_pieces);
    EXPECT_EQ(session.preview.has_value(), c.preview);
    // Eager mode leaves an edit alone; the other modes drop it with the preview.
    EXPECT_EQ(session.segment_edit.has_value(), c.preview);

    // Empty input is stricter than changed input: it drops the segment edit in Eager mode too,
    // along with both candidate lists and the preview.
    session.raw_input.clear();
    session.refresh_after_input_change();
    EXPECT_TRUE(session.candidates.empty());
    EXPECT_TRUE(session.phrase_candidates.empty());
    EXPECT_FALSE(session.preview);
    EXPECT_FALSE(session.segment_edit);
  }
}

TEST_F(SegmentModel, EagerPreviewOfThreeSegments) {
  Session session = session_over(*fixture, PreviewMode::Eager);
  session.raw_input = "soksabaynas";
  session.refresh_after_input_change();
  ASSERT_TRUE(session.preview);
  const SegmentedPreview& preview = *session.preview;
  EXPECT_EQ(preview.raw_text, "soksabaynas");
  EXPECT_EQ(preview.focus, 0u);
  EXPECT_THAT(pieces_of(preview), ElementsAre("sok", "sabay", "nas"));
  // The middle segment proves the running count: three letters of sok put its start at 3, and five
  // letters of sabay put its end at 8.
  EXPECT_EQ(preview.segments[1].start, 3u);
  EXPECT_EQ(preview.segments[1].end, 8u);
  EXPECT_EQ(preview.segments[2].end, 11u);
  expect_running_offsets(preview);
  const std::string firsts[] = {kSok, kSabay, kNas};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(preview.segments[i].selected, 0u);
    EXPECT_EQ(preview.segments[i].alternatives.at(0), firsts[i]);
  }

  // A one-segment top phrase shows no preview.
  session.raw_input = "nas";
  // The same session still holds the three-segment preview at this point, so the refresh has to
  // remove it and not merely decline to build a new one.
  session.refresh_after_input_change();
  EXPECT_FALSE(session.preview);
  EXPECT_FALSE(session.phrase_candidates.empty());
}

TEST_F(SegmentModel, PhraseSegmentsKeepFlagsAndGetTheirOwnHints) {
  // The text "t" does not match the joined segments, so the check below shows that it is carried
  // over and not rebuilt from them. The two flags have opposite values, so swapping them would
  // fail.
  Candidate candidate{.text = "t",
                      .segments = {{"nas", kNas, 9}, {"xyz", "\u17A0", 9}, {".", kNas, 9}},
                      .score = 1,
                      .confidence = 2,
                      .from_model = true,
                      .lexicon_verified = false};
  const auto phrases = phrase_candidates_from(*fixture->lexicon, {candidate});
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].text, "t");
  EXPECT_TRUE(phrases[0].from_model);
  EXPECT_FALSE(phrases[0].lexicon_verified);
  EXPECT_THAT(phrases[0].segments,
              ElementsAre(PhraseSegment{"nas", kNas, {"nas", "nah", "nos"}},  // 5 keys, 3 kept
                          PhraseSegment{"xyz", "\u17A0", {}},                 // no stored key
                          PhraseSegment{".", kNas, {}}));  // a roman that normalizes to nothing
  EXPECT_THAT(phrase_candidates_from(*fixture->lexicon, {}), IsEmpty());
}

TEST_F(SegmentModel, BuildPreviewSegment) {
  // The engine is called directly, without a session, and the history stays empty, so nothing
  // learned from earlier choices affects the order of alternatives.
  const Transliterator engine = engine_over(*fixture);
  const std::string kKa = "\u1780", kKha = "\u1781", kOther = "\u17A0";
  const struct {
    std::string piece;
    // A preferred word ends up first in each case that has one. It is moved if already listed and
    // inserted otherwise, so for ka the count stays at ten: an insertion pushes the last entry
    // out.
    std::optional<std::string> preferred;
    std::vector<std::string> first;  // the leading alternatives
    // For nas the count is 2, the stored word plus the raw piece. For ka it is 13 words plus the
    // raw piece, 14 in total, cut to 10.
    std::size_t count;
  } kCases[] = {
      // Thirteen words and the raw piece give ten alternatives.
      {"ka", std::nullopt, {kKa, kKha}, 10},
      {"ka", kKha, {kKha, kKa, "\u1782"}, 10},            // moved to the front
      {"ka", kKa, {kKa, kKha}, 10},                       // already first
      {"ka", kOther, {kOther, kKa, kKha}, 10},            // inserted, the tenth cut
      {"ka", kSok + " " + kNas, {kSok + kNas, kKa}, 10},  // collapsed first
      {"-", std::nullopt, {"-"}, 1},                      // nothing decoded: the piece itself
      {"-", kSok, {kSok}, 1},
      {"nas", std::nullopt, {kNas, "nas"}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.piece + " " + c.preferred.value_or("-"));
    // The start offset 7 is passed in and not derived, so a segment can be built for any place in
    // a preview. For ka the result runs from 7 to 9.
    const auto segment = build_preview_segment(
        engine, history, c.piece,
        c.preferred ? std::optional<std::string_view>(*c.preferred) : std::nullopt, 7);
    EXPECT_EQ(segment.piece, c.piece);
    EXPECT_EQ(segment.start, 7u);
    // The byte size serves as the character count here because the pieces are plain ASCII.
    EXPECT_EQ(segment.end, 7u + c.piece.size());
    EXPECT_EQ(segment.selected, 0u);
    ASSERT_EQ(segment.alternatives.size(), c.count);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(segment.alternatives[i], c.first[i]);
    // Removing duplicates must not shorten the list. This catches a preferred word that was put in
    // front but also left in its old place.
    EXPECT_EQ(dedupe_candidates(segment.alternatives).size(), c.count) << "no repeats";
  }
}

TEST_F(SegmentModel, RebuildGuards) {
  // None means that the old preview is removed, Unchanged that it survives as it was, and Built
  // that a new one replaces it.
  enum class Expect { Built, None, Unchanged };
  const struct {
    const char* name;
    PreviewMode mode;
    // raw becomes the session's current input, while text is the argument of the rebuild. They
    // must match exactly: one trailing space or one capital letter leaves the preview alone. Off
    // mode is decided before that comparison, since it clears the preview even for the text
    // "other".
    std::string raw;
    std::string text;
    bool editing;
    bool moved;
    Expect expect;
  } kCases[] = {
      {"off clears whatever the text", PreviewMode::Off, "soksabaynas", "other", false, false,
       Expect::None},
      {"editing", PreviewMode::Eager, "soksabaynas", "soksabaynas", true, false, Expect::Unchanged},
      {"empty input", PreviewMode::Eager, "", "", false, false, Expect::Unchanged},
      {"trailing space", PreviewMode::Eager, "soksabaynas", "soksabaynas ", false, false,
       Expect::Unchanged},
      {"letter case", PreviewMode::Deferred, "soksabaynas", "Soksabaynas", false, false,
       Expect::Unchanged},
      {"selection moved", PreviewMode::Deferred, "soksabaynas", "soksabaynas", false, true,
       Expect::Unchanged},
      {"deferred", PreviewMode::Deferred, "soksabaynas", "soksabaynas", false, false,
       Expect::Built},
      {"eager", PreviewMode::Eager, "soksabaynas", "soksabaynas", false, false, Expect::Built},
      {"one span", PreviewMode::Eager, "nas", "nas", false, false, Expect::None},
      {"nothing decodes", PreviewMode::Eager, "-", "-", false, false, Expect::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Session session = session_over(*fixture, c.mode);
    session.raw_input = c.raw;
    // The old preview has two segments and focus 1, so it cannot be mistaken for a rebuilt one,
    // which has three segments and focus 0.
    const SegmentedPreview old = hand_preview("old", {{"o", {"x"}}, {"ld", {"y"}}}, 1);
    session.preview = old;
    if (c.editing) session.segment_edit = SegmentEditState{old.segments[0], 0, true};
    session.selection_moved = c.moved;
    // These made-up candidates would vanish if the rebuild decoded the list again. It may change
    // the preview, but not the candidates, the selected index or the moved flag.
    session.candidates = {"a", "b", "c"};
    session.selected_index = 2;
    session.rebuild_segmented_preview(c.text);
    EXPECT_EQ(session.candidates.size(), 3u);
    EXPECT_EQ(session.selected_index, 2u);
    EXPECT_EQ(session.selection_moved, c.moved);
    switch (c.expect) {
      case Expect::None:
        EXPECT_FALSE(session.preview);
        break;
      case Expect::Unchanged:
        EXPECT_EQ(session.preview, old);
        break;
      case Expect::Built:
        ASSERT_TRUE(session.preview);
        EXPECT_EQ(session.preview->raw_text, c.raw);
        EXPECT_EQ(session.preview->focus, 0u);
        EXPECT_THAT(pieces_of(*session.preview), ElementsAre("sok", "sabay", "nas"));
        EXPECT_EQ(session.preview->segments[2].alternatives.at(0), kNas);
        expect_running_offsets(*session.preview);
        break;
    }
  }
}

TEST(SpanPairs, SegmentsFirstElseSplitSpans) {
  DecoderComparison comparison;
  // The second string has no separator and is skipped, so four strings give three pairs. An empty
  // roman side is kept, and later separators stay in the second half.
  comparison.wfst_top_spans = {"a=>b", "no separator", "=>c", "d=>e=>f"};
  EXPECT_THAT(span_pairs_from_comparison(comparison),
              ElementsAre(SpanPair{"a", "b"}, SpanPair{"", "c"}, SpanPair{"d", "e=>f"}));
  // The spans from above are still set, so this shows that segments replace them and are not added
  // to them.
  comparison.wfst_top_segments = {{"sok", kSok, 1}, {"nas", kNas, 1}};
  EXPECT_THAT(span_pairs_from_comparison(comparison),
              ElementsAre(SpanPair{"sok", kSok}, SpanPair{"nas", kNas}));
  EXPECT_THAT(span_pairs_from_comparison(DecoderComparison{}), IsEmpty());
}

TEST(SplitSpanPair, AtTheFirstSeparator) {
  const struct {
    std::string text;
    // An empty half still makes a pair, so "=>" gives two empty strings, while text without the
    // full separator gives nullopt.
    std::optional<SpanPair> pair;
  } kCases[] = {
      {"sok=>" + kSok, SpanPair{"sok", kSok}},
      {"a=>b=>c", SpanPair{"a", "b=>c"}},
      {"=>x", SpanPair{"", "x"}},
      {"x=>", SpanPair{"x", ""}},
      {"=>", SpanPair{"", ""}},
      {"a=b>c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(split_span_pair(c.text), c.pair) << c.text;
}

TEST(SubstringByChars, CountsCharacters) {
  // Each of these letters takes three bytes in UTF-8. Characters 1 to 3 are therefore bytes 3 to
  // 9, and counting bytes instead would cut a letter apart.
  const std::string khmer = "\u1780\u1781\u1782";
  const struct {
    std::string text;
    // The range is half-open and clamped to the text. A start at or past the end, or an end not
    // after the start, gives an empty string, and UINT64_MAX as the end must not overflow.
    std::uint64_t a, b;
    std::string out;
  } kCases[] = {
      {khmer, 1, 3, "\u1781\u1782"},
      {khmer, 0, 1, "\u1780"},
      {khmer, 5, 9, ""},
      {khmer, 3, 4, ""},
      {khmer, 2, 2, ""},
      {khmer, 2, 1, ""},
      {khmer, 1, 99, "\u1781\u1782"},
      {"abc", 0, UINT64_MAX, "abc"},
      {"", 0, 1, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(substring_by_chars(c.text, c.a, c.b), c.out) << c.a << " " << c.b;
  }
}

// Words stored under keys that cross the decoders' segments.
const std::string kSokSabay = kSok + kSabay;    // so, soksabay
const std::string kSabayNas = kSabay + kNas;    // sabaynas
const std::string kTooLong = "\u17A2\u17A3";    // soksabaynasx
const std::string kNoPrefix = "\u17A4";         // zzz
const std::string kKnhomSro = "\u17A5\u17A6";   // knhomsro
const std::string kSro = "\u179F\u17D2\u179A";  // sro

// Uses a lexicon of its own in which some words have keys that span two decoded pieces. Choosing
// such a word has to move the segment boundary, which the records of SegmentModel would not
// exercise.
class SegmentChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = testing_fixture::make_decoder_fixture({
        {"sok", kSok, 100},
        {"sok", kSok2, 10},
        {"sabay", kSabay, 50},
        {"nas", kNas, 40},
        {"knhom", kKnhom, 90},
        {"srolanh", kSrolanh, 60},
        {"so", kSokSabay, 1},
        {"soksabay", kSokSabay, 1},
        {"sabaynas", kSabayNas, 1},
        {"soksabaynasx", kTooLong, 1},
        {"zzz", kNoPrefix, 1},
        {"knhomsro", kKnhomSro, 1},
        {"sro", kSro, 1},
    });
  }
  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
};

TEST_F(SegmentChoice, Cases) {
  using Segs = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Each alternative of sok stands for one outcome. Index 1 has a key that reaches into sabay, 2
  // has a key of 12 letters for a text of 11, 3 has a key that the text does not begin with, and 4
  // has a key exactly as long as the segment. Only index 1 moves a boundary.
  const Segs kSokSabayNas = {{"sok", {kSok, kSokSabay, kTooLong, kNoPrefix, kSok2}},
                             {"sabay", {kSabay, kSabayNas}},
                             {"nas", {kNas}}};
  // The typed text has an apostrophe that the pieces lack. The eight-letter key knhomsro therefore
  // uses up nine typed characters, k'nhomsro, and leaves lanh. No stored key covers that rest, so
  // it stays as its own text.
  const Segs kApostrophe = {{"knhom", {kKnhom, kKnhomSro}}, {"srolanh", {kSrolanh, kSro}}};
  const struct {
    const char* name;
    std::string raw;
    Segs segs;
    std::uint64_t focus;
    // When several keys of the chosen word fit the text, the longest wins: kSokSabay is stored
    // under so and soksabay, and choosing it in soksabaynas gives soksabay and nas. Choosing index
    // 0, which is already selected, can still re-segment if its key is shorter than the piece.
    std::uint64_t k;
    // Empty: the segmentation stays and only the focused selection may change.
    std::vector<std::string> pieces;
    // The default lets cases that keep their segmentation leave this out; the loop goes on to the
    // next case before reading it for them.
    std::vector<std::string> first_alternatives = {};
  } kCases[] = {
      {"focus past the end", "soksabaynas", kSokSabayNas, 3, 0, {}},
      {"k past the alternatives", "soksabaynas", kSokSabayNas, 0, 5, {}},
      {"every key longer than the text", "soksabaynas", kSokSabayNas, 0, 2, {}},
      {"no key is a prefix", "soksabaynas", kSokSabayNas, 0, 3, {}},
      {"key as long as the segment", "soksabaynas", kSokSabayNas, 0, 4, {}},
      {"the tail is empty", "soksabay", {{"soksabay", {kSok}}, {"", {kSabay, kNas}}}, 1, 1, {}},
      {"a longer key swallows the next segment",
       "soksabaynas",
       kSokSabayNas,
       0,
       1,
       {"soksabay", "nas"},
       {kSokSabay, kNas}},
      {"a key that reaches the end",
       "soksabaynas",
       kSokSabayNas,
       1,
       1,
       {"sok", "sabaynas"},
       {kSok, kSabayNas}},
      {"a shorter key re-segments the rest",
       "knhomnassrolanh",
       {{"knhomna", {kKnhom}}, {"ssrolanh", {kSrolanh}}},
       0,
       0,
       {"knhom", "nas", "srolanh"},
       {kKnhom, kNas, kSrolanh}},
      {"the rest in one span",
       "knhomsoksabay",
       {{"knhomso", {kKnhom}}, {"ksabay", {kSabay}}},
       0,
       0,
       {"knhom", "soksabay"},
       {kKnhom, kSokSabay}},
      {"a dropped apostrophe before the key's end",
       "k'nhomsrolanh",
       kApostrophe,
       0,
       1,
       {"knhomsro", "lanh"},
       {kKnhomSro, "lanh"}},
      {"a dropped apostrophe before the segment",
       "k'nhomsrolanh",
       kApostrophe,
       1,
       1,
       {"knhom", "sro", "lanh"},
       {kKnhom, kSro, "lanh"}},
      // The decoders leave the separators between pieces out of every piece.
      {"a separator before the segment",
       "nas,soksabay",
       {{"nas", {kNas}}, {"sok", {kSok, kSokSabay}}, {"sabay", {kSabay}}},
       1,
       1,
       {"nas", "soksabay"},
       {kNas, kSokSabay}},
      // Counted as characters of the pieces, the three commas would start the tail at "so,".
      {"separators do not move the tail into the previous piece",
       "nas,nas,so,sabay",
       {{"nas", {kNas}}, {"nas", {kNas}}, {"so", {kSokSabay}}, {"sabay", {kSabay, kSokSabay}}},
       3,
       1,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Session session = session_over(*fixture, PreviewMode::Eager);
    session.raw_input = c.raw;
    session.candidates = {"a", "b"};
    session.selected_index = 1;
    session.preview = hand_preview(c.raw, c.segs, c.focus);
    // The first segment gets a selection that differs from the default, so the test can see that
    // segments before the focus are kept untouched. In some cases it has just one alternative, and
    // the index is still carried over as it is.
    if (c.focus > 0 && c.focus <= c.segs.size()) session.preview->segments[0].selected = 1;
    // A copy is needed because the choice changes the preview in place.
    const SegmentedPreview before = *session.preview;
    session.choose_segment_alternative(c.k);

    ASSERT_TRUE(session.preview);
    const SegmentedPreview& after = *session.preview;
    EXPECT_EQ(session.raw_input, c.raw);
    EXPECT_EQ(session.selected_index, 1u);
    EXPECT_FALSE(session.selection_moved);
    EXPECT_EQ(after.raw_text, c.raw);
    EXPECT_EQ(after.focus, c.focus);
    if (c.pieces.empty()) {
      SegmentedPreview expected = before;
      // Both limits are exclusive: with three segments a focus of 3 is out of range, and with five
      // alternatives so is k = 5. Then nothing may change, not even the focus.
      const bool valid =
          c.focus < before.segments.size() && c.k < before.segments[c.focus].alternatives.size();
      if (valid) expected.segments[c.focus].selected = c.k;
      EXPECT_EQ(after, expected);
      continue;
    }
    EXPECT_EQ(pieces_of(after), c.pieces);
    for (std::size_t i = 0; i < c.first_alternatives.size() && i < after.segments.size(); ++i) {
      EXPECT_EQ(after.segments[i].alternatives.at(0), c.first_alternatives[i]) << i;
    }
    // This compares whole segments, so pieces, alternatives, offsets and selections before the
    // focus must all survive the new split.
    for (std::uint64_t i = 0; i < c.focus; ++i) EXPECT_EQ(after.segments[i], before.segments[i]);
    // The focused segment is built anew with the chosen word in front, so its selection returns to
    // 0 and does not stay at k.
    EXPECT_EQ(after.segments[c.focus].selected, 0u);
    expect_running_offsets(after);
    // Moving boundaries must neither lose nor repeat typed letters. Normalizing drops the
    // apostrophe, so k'nhomsrolanh and the joined pieces knhomsro and lanh compare as equal.
    std::string joined;
    for (const auto& piece : c.pieces) joined += piece;
    std::string typed = normalize_roman(c.raw);
    std::erase(typed, ',');  // separators stand between pieces, never in one
    EXPECT_EQ(normalize_roman(joined), typed);
  }
}

TEST_F(SegmentChoice, NoPreviewIsNoChoice) {
  Session session = session_over(*fixture, PreviewMode::Eager);
  session.raw_input = "sok";
  // Without a preview the choice does nothing; it does not build one from the raw input.
  session.choose_segment_alternative(0);
  EXPECT_FALSE(session.preview);
}

TEST_F(SegmentChoice, CyclingAfterResegmentingStartsFromTheWord) {
  Session session = session_over(*fixture, PreviewMode::Eager);
  session.raw_input = "soksabaynas";
  session.refresh_after_input_change();
  ASSERT_TRUE(session.preview);
  // This lexicon stores sabaynas as a key, so the decoder prefers two pieces here, where the
  // SegmentModel lexicon gives three.
  ASSERT_THAT(pieces_of(*session.preview), ElementsAre("sok", "sabaynas"));
  auto& first = session.preview->segments[0].alternatives;
  // The word is appended by hand so that its index is known, whatever the decoder listed before
  // it.
  first.push_back(kSokSabay);
  session.choose_segment_alternative(first.size() - 1);
  ASSERT_THAT(pieces_of(*session.preview), ElementsAre("soksabay", "nas"));
  EXPECT_EQ(session.preview->segments[0].alternatives[0], kSokSabay);
  // A later choice starts from the new list and may re-segment again.
  auto& again = session.preview->segments[0].alternatives;
  // The list is fetched again because the choice replaced the segment that the earlier reference
  // pointed into. The key sok is shorter than soksabay, so the remaining text sabaynas is decoded
  // afresh and becomes one piece.
  again.push_back(kSok);
  session.choose_segment_alternative(again.size() - 1);
  EXPECT_THAT(pieces_of(*session.preview), ElementsAre("sok", "sabaynas"));
  EXPECT_EQ(session.preview->segments[0].alternatives[0], kSok);
  expect_running_offsets(*session.preview);
}

// Indexes that no longer fit their lists, through every operation of the segment model.
TEST_F(SegmentModel, StaleIndexesAreNeverFollowed) {
  // A valid preview of the input used below, from which most cases start before spoiling one part.
  const SegmentedPreview two = hand_preview("soksabay", {{"sok", {kSok}}, {"sabay", {kSabay}}}, 0);
  struct Case {
    const char* name;
    // A plain function pointer is enough because these lambdas capture nothing. The operations
    // further down use std::function, since one of them captures the test for its fixture.
    void (*stale)(Session&, const SegmentedPreview&);
  };
  const Case kCases[] = {
      {"focus past the segments",
       [](Session& s, const SegmentedPreview& p) {
         s.preview = p;
         s.preview->focus = 99;
       }},
      {"selected past the alternatives",
       [](Session& s, const SegmentedPreview& p) {
         s.preview = p;
         s.preview->segments[0].selected = 99;
       }},
      {"selected_index past the candidates",
       [](Session& s, const SegmentedPreview&) {
         s.candidates = {"x"};
         s.selected_index = 99;
         s.selected_phrase_index = 99;
       }},
      {"edit of a missing segment",
       [](Session& s, const SegmentedPreview& p) {
         s.preview = p;
         // The stored segment is real, but the index 99 is not, so code that trusts the index
         // without comparing it with the preview would read past the end.
         s.segment_edit = SegmentEditState{p.segments[0], 99, true};
       }},
      {"edit without a preview",
       [](Session& s, const SegmentedPreview& p) {
         s.segment_edit = SegmentEditState{p.segments[0], 0, false};
       }},
      {"preview without segments",
       [](Session& s, const SegmentedPreview&) {
         s.preview = SegmentedPreview{"soksabay", {}, 0};
       }},
      {"offsets past the text",
       [](Session& s, const SegmentedPreview& p) {
         s.preview = p;
         // The text is now shorter than its segments, and the second segment starts near the
         // largest value and ends at 3. Adding to the start or subtracting it from the end would
         // wrap around. Focus 1 leads the operations to that segment.
         s.preview->raw_text = "s";
         s.preview->segments[1].start = UINT64_MAX - 1;
         s.preview->segments[1].end = 3;
         s.preview->focus = 1;
       }},
  };
  const std::vector<std::pair<std::string, std::function<void(Session&)>>> operations = {
      {"choose",
       [](Session& s) {
         // With one alternative per segment, 0 fits and the other values do not. UINT64_MAX also
         // catches a check that adds one before comparing.
         for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{99}, UINT64_MAX})
           s.choose_segment_alternative(k);
       }},
      {"rebuild", [](Session& s) { s.rebuild_segmented_preview(s.raw_input); }},
      {"refresh", [](Session& s) { s.refresh_after_input_change(); }},
      {"job", [](Session& s) { (void)s.make_refinement_job(s.raw_input); }},
      {"split", [](Session& s) { (void)split_commit_by_spans(s, s.live, s.raw_input); }},
      {"upgrade",
       [this](Session& s) {
         s.apply_upgrade(engine_over(*fixture), engine_over(*fixture), std::nullopt,
                         PreviewMode::Off);
       }},
      {"replace piece",
       [](Session& s) {
         for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{99}})
           s.replace_segment_piece(i, "sa");
       }},
      {"keys",
       [](Session& s) {
         // Space, Up, Down, Left, Right, Tab, a digit, 0, a letter, BackSpace, Escape, Return.
         for (std::uint32_t key : {0x20u, 0xFF52u, 0xFF54u, 0xFF51u, 0xFF53u, 0xFF09u, 0x33u, 0x30u,
                                   0x61u, 0xFF08u, 0xFF1Bu, 0xFF0Du}) {
           (void)s.handle_key(key, 0, 0);
         }
       }},
      {"editing keys",
       [](Session& s) {
         // These are Tab, b, four BackSpaces, Left, Space, 2 and Escape, so deleting and moving
         // are tried in a row on state that was already stale.
         for (std::uint32_t key : {0xFF09u, 0x62u, 0xFF08u, 0xFF08u, 0xFF08u, 0xFF08u, 0xFF51u,
                                   0x20u, 0x32u, 0xFF1Bu}) {
           (void)s.handle_key(key, 0, 0);
         }
       }},
      {"commit", [](Session& s) { (void)s.commit_composition(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (PreviewMode mode : {PreviewMode::Off, PreviewMode::Deferred, PreviewMode::Eager}) {
      // Seven stale states, three modes and ten operations give 210 runs. Each has a new session,
      // so one operation cannot repair the state for the next.
      for (const auto& [op, run] : operations) {
        SCOPED_TRACE(op);
        Session session = session_over(*fixture, mode);
        session.raw_input = "soksabay";
        c.stale(session, two);
        // No result is checked here, because what matters is that the operation returns. The
        // snapshot then reads whatever state is left, and clearing must still remove both the
        // preview and the edit.
        run(session);
        (void)session.snapshot();
        session.clear_composition();
        EXPECT_FALSE(session.preview);
        EXPECT_FALSE(session.segment_edit);
      }
    }
  }
}

TEST_F(SegmentModel, LongInputPreviewRunsOverEverySegment) {
  std::string input;
  // One round has 5 + 7 + 3 + 5 = 20 letters, so the input is 2000 characters long and could give
  // 400 pieces. The lower bound of 300 leaves the decoder room to join some.
  for (int i = 0; i < 100; ++i) input += "knhomsrolanhsoksabay";
  Session session = session_over(*fixture, PreviewMode::Eager);
  session.raw_input = input;
  session.refresh_after_input_change();
  ASSERT_TRUE(session.preview);
  EXPECT_GE(session.preview->segments.size(), 300u);
  expect_running_offsets(*session.preview);
  // The last end must equal the input length, 2000, which shows that no letters were dropped on
  // the way. Bytes and characters agree because the input is ASCII without separators.
  EXPECT_EQ(session.preview->segments.back().end, input.size());
}

}  // namespace
}  // namespace lotrevan
