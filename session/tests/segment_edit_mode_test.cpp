/*
 * Exercises composing, previewing, segment editing and committing by sending key values to
 * Session::handle_key and reading the session or its snapshot. With eager preview the input is cut
 * into segments with alternatives; Tab opens the focused one for editing, the arrows then move
 * between them, Escape restores a saved copy and Return commits and counts the pieces. Some tests
 * type their way into a state, others set the fields directly to get exact cuts, indexes and page
 * sizes. Raw input, preview segments and the saved copy have to agree with each other, and many
 * checks rest on that.
 */
#include "session/src/segment_edit_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/decoder/settings_presets.h"
#include "core/tests/decoder_fixture.h"
#include "session/src/key_dispatch.h"
#include "session/src/session.h"
#include "session/src/snapshot.h"

namespace lotrevan {
namespace {

using testing_fixture::DecoderFixture;
using testing_fixture::make_decoder_fixture;

// A step of a key sequence: a run of typed characters or one key by its keysym.
struct Keys {
  std::vector<std::uint32_t> keyvals;
  Keys(const char* typed) {  // NOLINT: a table reads better with bare strings
    // Going through unsigned char keeps a byte above 0x7F from turning into a huge key value where
    // char is signed.
    for (const char* p = typed; *p != '\0'; ++p) keyvals.push_back(static_cast<unsigned char>(*p));
  }
  Keys(std::uint32_t keyval) : keyvals{keyval} {}  // NOLINT
};

constexpr std::uint32_t kSpace = keysym::kSpace;
constexpr std::uint32_t kTab = keysym::kTab;
constexpr std::uint32_t kBs = keysym::kBackSpace;
constexpr std::uint32_t kRet = keysym::kReturn;
constexpr std::uint32_t kEsc = keysym::kEscape;
constexpr std::uint32_t kLeft = keysym::kLeft;
constexpr std::uint32_t kRight = keysym::kRight;
constexpr std::uint32_t kUp = keysym::kUp;

using Delta = std::map<std::string, std::uint64_t>;

class SegmentEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With ka, kar and ngar in the lexicon, karngar can be cut after ka or after kar, which the
    // re-segmenting test depends on.
    data = make_decoder_fixture({{"knhom", "ខ្ញុំ", 90},
                                 {"srolanh", "ស្រលាញ់", 80},
                                 {"bong", "បង", 70},
                                 {"ka", "ក", 50},
                                 {"kar", "ការ", 40},
                                 {"ngar", "ងារ", 30}})
               .release();
  }
  static void TearDownTestSuite() {
    delete data;
    data = nullptr;
  }

  // The preview mode, the commit refiner and the live decoder settings are what the tests vary;
  // the visible refiner stays off and the mode is Roman.
  static Session make_session(PreviewMode preview, bool commit_refiner = true,
                              const DecoderSettings& live = kLiveSettings) {
    std::optional<Transliterator> refiner;
    if (commit_refiner) {
      refiner = Transliterator::create(data->lexicon, data->composer, kCommitRefinerSettings);
    }
    SessionBundle bundle{
        .history = {},
        .page_size = 10,
        .preview_mode = preview,
        .visible_refiner = std::nullopt,
        .commit_refiner = std::move(refiner),
        .live = Transliterator::create(data->lexicon, data->composer, live),
        .input_mode = InputMode::Roman,
    };
    return Session::create(std::move(bundle));
  }

  static inline DecoderFixture* data = nullptr;
};

// Gives the texts whose count changed, with the difference; texts missing from before count as 0
// and unchanged ones are left out. For example, ក going from 1 to 3 gives 2. Counts must not
// shrink, since the unsigned subtraction would wrap, and a text that vanishes from after is not
// reported.
Delta history_delta(const UserHistory& before, const UserHistory& after) {
  Delta delta;
  for (const auto& [text, count] : after) {
    const auto it = before.find(text);
    const std::uint64_t old = it == before.end() ? 0 : it->second;
    if (count != old) delta[text] = count - old;
  }
  return delta;
}

// One key sequence on a new session and what it must leave. An empty preedit or a selection
// without a value is a real expectation when raw is empty; when raw is not empty it means the row
// leaves that field unchecked.
struct SequenceCase {
  const char* name;
  PreviewMode preview;
  std::vector<Keys> keys;
  bool consumed;                          // of the last key
  std::optional<std::string> commit;      // of the last key
  std::string preedit;                    // the snapshot's
  std::string raw;                        // raw_input
  // A prefix: the snapshot may hold more entries than listed, and an empty list checks nothing.
  std::vector<std::string> candidates;    // the snapshot's first entries
  std::optional<std::uint64_t> selected;  // the snapshot's
  Delta history;                          // counts added over the whole sequence
};

constexpr auto kEager = PreviewMode::Eager;
constexpr auto kOff = PreviewMode::Off;
const std::optional<std::string> kNoCommit;
const std::optional<std::uint64_t> kNoSelection;

// Lengths matter in the Backspace rows. knhom has 5 letters, so 5 presses empty the piece and a
// sixth on the first segment changes nothing, leaving srolanh. In the two-segment row srolanh
// takes 7 presses to empty and the eighth removes the segment, which leaves knhom. In the
// three-segment row 5 presses empty knhom, the sixth removes it and moves to srolanh, which is
// fresh, so x replaces it and the input becomes bongx.
const SequenceCase kSequenceCases[] = {
    {"eager preview of two words",
     kEager,
     {"knhomsrolanh"},
     true,
     kNoCommit,
     "ខ្ញុំស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ", "knhom"},
     0,
     {}},
    {"enter counts every preview piece",
     kEager,
     {"knhomsrolanh", kRet},
     true,
     "ខ្ញុំស្រលាញ់",
     "",
     "",
     {},
     kNoSelection,
     {{"ខ្ញុំ", 1}, {"ស្រលាញ់", 1}}},
    {"space picks the next alternative of the focused segment",
     kEager,
     {"knhomsrolanh", kSpace},
     true,
     kNoCommit,
     "knhomស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ", "knhom"},
     1,
     {}},
    {"enter commits the preview's selections",
     kEager,
     {"knhomsrolanh", kSpace, kRet},
     true,
     "knhomស្រលាញ់",
     "",
     "",
     {},
     kNoSelection,
     {{"knhom", 1}, {"ស្រលាញ់", 1}}},
    // The first typed character replaces the piece, the next extends it.
    {"typing into a fresh segment",
     kEager,
     {"knhomsrolanh", kTab, "xy"},
     true,
     kNoCommit,
     "xyស្រលាញ់",
     "xysrolanh",
     {"xy"},
     0,
     {}},
    {"escape restores the saved segment",
     kEager,
     {"knhomsrolanh", kTab, "xy", kEsc},
     true,
     kNoCommit,
     "ខ្ញុំស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ", "knhom"},
     0,
     {}},
    {"space, tab, right, x, escape, return",
     kEager,
     {"knhomsrolanh", kSpace, kTab, kRight, "x", kEsc, kRet},
     true,
     "knhomស្រលាញ់",
     "",
     "",
     {},
     kNoSelection,
     {{"knhom", 1}, {"ស្រលាញ់", 1}}},
    {"backspace on a fresh segment drops one character",
     kEager,
     {"knhomsrolanh", kTab, kBs},
     true,
     kNoCommit,
     "",
     "knhosrolanh",
     {},
     {},
     {}},
    {"backspace on the empty first segment does nothing",
     kEager,
     {"knhomsrolanh", kTab, kBs, kBs, kBs, kBs, kBs, kBs},
     true,
     kNoCommit,
     "ស្រលាញ់",
     "srolanh",
     {""},
     0,
     {}},
    {"enter skips an empty piece",
     kEager,
     {"knhomsrolanh", kTab, kBs, kBs, kBs, kBs, kBs, kRet},
     true,
     "ស្រលាញ់",
     "",
     "",
     {},
     kNoSelection,
     {{"ស្រលាញ់", 1}}},
    // Removing the second of two segments ends editing and decodes the shortened input.
    {"backspace removes the last of two segments",
     kEager,
     {"knhomsrolanh", kTab, kRight, kBs, kBs, kBs, kBs, kBs, kBs, kBs, kBs},
     true,
     kNoCommit,
     "knhom",
     "knhom",
     {"ខ្ញុំ"},
     0,
     {}},
    // With two segments left, editing goes on in the previous one, fresh.
    {"backspace removes one of three segments",
     kEager,
     {"bongsrolanhknhom", kTab, kRight, kRight, kBs, kBs, kBs, kBs, kBs, kBs, "x"},
     true,
     kNoCommit,
     "",
     "bongx",
     {"x"},
     0,
     {}},
    {"a digit while editing selects without re-segmenting",
     kEager,
     {"knhomsrolanh", kTab, "2"},
     true,
     kNoCommit,
     "knhomស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ", "knhom"},
     1,
     {}},
    {"a digit past the alternatives while editing is swallowed",
     kEager,
     {"knhomsrolanh", kTab, "5"},
     true,
     kNoCommit,
     "ខ្ញុំស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ"},
     0,
     {}},
    {"arrows outside editing do nothing",
     kEager,
     {"knhomsrolanh", kRight},
     true,
     kNoCommit,
     "ខ្ញុំស្រលាញ់",
     "knhomsrolanh",
     {"ខ្ញុំ"},
     0,
     {}},
    {"arrows without a preview are passed on",
     kOff,
     {"knhom", kLeft},
     false,
     kNoCommit,
     "knhom",
     "knhom",
     {"ខ្ញុំ"},
     0,
     {}},
    {"tab without a preview is passed on",
     kOff,
     {"knhom", kTab},
     false,
     kNoCommit,
     "knhom",
     "knhom",
     {"ខ្ញុំ"},
     0,
     {}},
    // A lone non-letter with at most one candidate is committed at once, uncounted.
    {"lone digit commits its only candidate",
     kEager,
     {"1"},
     true,
     "១",
     "",
     "",
     {},
     kNoSelection,
     {}},
    {"lone mark without candidates commits itself",
     kEager,
     {"-"},
     true,
     "-",
     "",
     "",
     {},
     kNoSelection,
     {}},
    {"lone mark with several candidates stays",
     kEager,
     {"."},
     true,
     kNoCommit,
     ".",
     ".",
     {"។"},
     0,
     {}},
    {"a mark after a letter stays", kOff, {"k."}, true, kNoCommit, "k.", "k.", {}, {}, {}},
    {"a digit on an empty input is typed",
     kOff,
     {"k", kBs, "1"},
     true,
     "១",
     "",
     "",
     {},
     kNoSelection,
     {}},
    // Up on the first of three candidates selects the last; space on the last wraps.
    {"up wraps to the last candidate",
     kOff,
     {"ka", kUp},
     true,
     kNoCommit,
     "ka",
     "ka",
     {"ក", "ការ", "ka"},
     2,
     {}},
    {"space wraps to the first candidate",
     kOff,
     {"ka", kUp, kSpace},
     true,
     kNoCommit,
     "ka",
     "ka",
     {"ក"},
     0,
     {}},
    {"enter on the raw fallback commits it uncounted",
     kOff,
     {"ka", kUp, kRet},
     true,
     "ka",
     "",
     "",
     {},
     kNoSelection,
     {}},
    {"enter without a preview counts the candidate once",
     kOff,
     {"knhomsrolanh", kRet},
     true,
     "ខ្ញុំស្រលាញ់",
     "",
     "",
     {},
     kNoSelection,
     {{"ខ្ញុំស្រលាញ់", 1}}},
    {"enter with nothing better commits the input",
     kOff,
     {"zq", kRet},
     true,
     "zq",
     "",
     "",
     {},
     kNoSelection,
     {}},
    {"escape commits nothing",
     kOff,
     {"knhom", kEsc},
     true,
     kNoCommit,
     "",
     "",
     {},
     kNoSelection,
     {}},
    {"escape on nothing is passed on",
     kOff,
     {kEsc},
     false,
     kNoCommit,
     "",
     "",
     {},
     kNoSelection,
     {}},
};

TEST_F(SegmentEditTest, KeySequences) {
  for (const auto& c : kSequenceCases) {
    SCOPED_TRACE(c.name);
    Session session = make_session(c.preview);
    const UserHistory before = session.history;
    KeyEventResult last;
    for (const auto& step : c.keys) {
      for (const std::uint32_t keyval : step.keyvals) last = session.handle_key(keyval, 0, 0);
    }
    EXPECT_EQ(last.consumed, c.consumed);
    EXPECT_EQ(last.commit_text, c.commit);
    EXPECT_EQ(session.raw_input, c.raw);
    const SessionSnapshot snap = session.snapshot();
    if (!c.preedit.empty() || c.raw.empty()) {
      EXPECT_EQ(snap.preedit, c.preedit);
    }
    // Must stop the test here, since the loop below indexes the snapshot by the length of the
    // expected list.
    ASSERT_GE(snap.candidates.size(), c.candidates.size());
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      EXPECT_EQ(snap.candidates[i], c.candidates[i]) << i;
    }
    if (c.selected || c.raw.empty()) {
      EXPECT_EQ(snap.selected_index, c.selected);
    }
    EXPECT_EQ(history_delta(before, session.history), c.history);
    // Rows that expect counts end with the Return that makes them, so the last key must be the one
    // that reports the change.
    EXPECT_EQ(last.history_changed, !c.history.empty() && last.commit_text.has_value());
  }
}

TEST_F(SegmentEditTest, EditingKeepsTheCandidatesOfTheInputBeforeTheEdit) {
  Session session = make_session(kEager);
  for (char ch : std::string("knhomsrolanh")) session.handle_key(ch, 0, 0);
  const auto candidates = session.candidates;
  const auto phrases = session.phrase_candidates;
  session.handle_key(kTab, 0, 0);
  session.handle_key('x', 0, 0);
  session.handle_key(kBs, 0, 0);
  session.handle_key('b', 0, 0);
  // Tab opens knhom, x replaces it, Backspace empties it and b fills it again, so b stands in
  // front of the untouched srolanh.
  EXPECT_EQ(session.raw_input, "bsrolanh");
  EXPECT_EQ(session.preview->raw_text, "bsrolanh");
  // Still the lists for knhomsrolanh; editing works on the alternatives of the segment and leaves
  // the session's lists alone.
  EXPECT_EQ(session.candidates, candidates);
  EXPECT_EQ(session.phrase_candidates, phrases);
  EXPECT_TRUE(session.selection_moved);
  const auto& segments = session.preview->segments;
  ASSERT_EQ(segments.size(), 2u);
  // The offsets follow the edit: b covers 0 to 1, and srolanh, which covered 5 to 12, now covers 1
  // to 8.
  EXPECT_EQ(segments[0].end, 1u);
  EXPECT_EQ(segments[1].start, 1u);
  EXPECT_EQ(segments[1].end, 8u);
}

TEST_F(SegmentEditTest, MovingTheFocusClampsAndRenewsTheSavedCopy) {
  Session session = make_session(kEager);
  for (char ch : std::string("knhomsrolanh")) session.handle_key(ch, 0, 0);
  session.handle_key(kTab, 0, 0);
  EXPECT_TRUE(session.handle_key(kLeft, 0, 0).consumed);
  EXPECT_EQ(session.preview->focus, 0u);
  session.handle_key('x', 0, 0);
  // Staying put still takes a new saved copy, so Escape keeps the edit.
  session.handle_key(kLeft, 0, 0);
  session.handle_key(kEsc, 0, 0);
  // Left saved x as the copy to restore, so Escape brings back x and not knhom.
  EXPECT_EQ(session.raw_input, "xsrolanh");
  session.handle_key(kTab, 0, 0);
  session.handle_key(kRight, 0, 0);
  session.handle_key(kRight, 0, 0);
  EXPECT_EQ(session.preview->focus, 1u);
  EXPECT_EQ(session.segment_edit->segment_index, 1u);
  // Fresh means the next typed character replaces the piece instead of extending it.
  EXPECT_TRUE(session.segment_edit->fresh);
}

// Space while editing may re-segment (the chosen word's key is ការ's kar); the copy Escape
// restores must then be of the new segment, or its letters are lost or doubled.
TEST_F(SegmentEditTest, EscapeAfterACycleThatReSegmentsKeepsTheTypedText) {
  // Both cuts cover the 7 letters of karngar: 2 + 5 and 4 + 3. The first piece is one letter
  // shorter or longer than kar, the key of the second alternative.
  const struct {
    const char* name;
    std::string first_piece;
    std::string second_piece;
  } kCases[] = {
      {"the key is longer than the piece", "ka", "rngar"},
      {"the key is shorter than the piece", "karn", "gar"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Session session = make_session(kEager);
    session.raw_input = "karngar";
    session.preview = SegmentedPreview{"karngar",
                                       {{c.first_piece, {"ក", "ការ"}, 0, c.first_piece.size(), 0},
                                        {c.second_piece, {"ងារ"}, c.first_piece.size(), 7, 0}},
                                       0};
    ASSERT_TRUE(session.handle_key(kTab, 0, 0).consumed);
    // Space selects ការ, whose key is kar, so the cut moves to 3 and the second piece becomes
    // ngar, while the raw text stays the same.
    ASSERT_TRUE(session.handle_key(kSpace, 0, 0).consumed);
    ASSERT_EQ(session.preview->segments.at(0).piece, "kar");
    EXPECT_EQ(session.raw_input, "karngar");
    ASSERT_TRUE(session.handle_key(kEsc, 0, 0).consumed);
    EXPECT_FALSE(session.segment_edit.has_value());
    // With the old copy restored, ka + ngar would give kangar with the r lost, and karn + ngar
    // would give karnngar with the n doubled.
    EXPECT_EQ(session.raw_input, "karngar");
    EXPECT_EQ(session.preview->raw_text, "karngar");
    EXPECT_EQ(session.snapshot().preedit, "ការងារ");
  }
}

TEST_F(SegmentEditTest, StaleIndexesAreNeverRead) {
  Session session = make_session(kEager);
  session.raw_input = "ka";
  // Focus 7 points past the two segments, and the second segment has no alternatives but a
  // selection of 5.
  session.preview = SegmentedPreview{"ka", {{"k", {"ក"}, 0, 1, 0}, {"a", {}, 1, 2, 5}}, 7};
  // A focus past the segments: nothing to cycle, edit or pick.
  EXPECT_FALSE(session.handle_key(kSpace, 0, 0).consumed);
  EXPECT_FALSE(session.handle_key(kTab, 0, 0).consumed);
  EXPECT_FALSE(session.handle_key('1', 0, 0).consumed);
  // An edit left pointing past the segments ends on the next key.
  session.segment_edit = SegmentEditState{{}, 9, true};
  EXPECT_FALSE(session.handle_key('x', 0, 0).consumed);
  EXPECT_FALSE(session.segment_edit.has_value());
  session.segment_edit = SegmentEditState{{}, 9, true};
  EXPECT_FALSE(session.handle_key(kBs, 0, 0).consumed);
  session.segment_edit = SegmentEditState{{}, 9, true};
  // Escape is consumed where the letter and Backspace were passed on; it ends the edit without
  // writing a segment back, so the input stays ka.
  EXPECT_TRUE(session.handle_key(kEsc, 0, 0).consumed);
  EXPECT_EQ(session.raw_input, "ka");
  // Right with a stale focus clamps onto the last segment.
  session.segment_edit = SegmentEditState{{}, 1, true};
  // The edit names segment 1, which exists, but the focus is still 7 from the setup, so the move
  // has to clamp 7 to 1.
  EXPECT_TRUE(session.handle_key(kRight, 0, 0).consumed);
  EXPECT_EQ(session.preview->focus, 1u);
  // A segment without alternatives is consumed but has nothing to cycle.
  EXPECT_TRUE(session.handle_key(kSpace, 0, 0).consumed);
  EXPECT_EQ(session.preview->segments[1].selected, 5u);
  // Enter takes the first alternative of a stale selection.
  session.preview->segments[1].alternatives = {"អ"};
  // Segment 0 gives ក; segment 1 has one alternative and a selection of 5, so it falls back to អ.
  EXPECT_EQ(session.handle_key(kRet, 0, 0).commit_text, "កអ");
}

TEST_F(SegmentEditTest, DigitsPickWithinThePageOfTheSelection) {
  struct Case {
    std::uint64_t page_size;
    std::size_t count;
    std::uint64_t selected;
    std::uint32_t digit;
    bool consumed;
    std::uint64_t selected_after;
    std::string raw_after;
  };
  // The page starts at the selection rounded down to a multiple of the page size; keys 1 to 9 pick
  // offsets 0 to 8 and 0 picks offset 9. With selection 13 the page starts at 10, so 2 gives 11
  // and 0 gives 19. With 12 entries, 5 aims at 14 and is swallowed. In the last row the page
  // starts at 2^64 - 6, and adding offset 8 in 64 bits would wrap to 2, a real entry; the
  // selection must stay put instead.
  const Case cases[] = {
      {10, 20, 13, '2', true, 11, "ka"},
      {10, 20, 13, '0', true, 19, "ka"},
      {10, 12, 11, '5', true, 11, "ka"},  // past the end of a short page: swallowed
      {0, 5, 3, '1', true, 3, "ka"},      // a page of one
      {0, 5, 3, '2', true, 0, "ka2"},     // beyond the page: typed
      {10, 3, ~std::uint64_t{0}, '9', true, ~std::uint64_t{0}, "ka"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page_size << " " << c.count << " " << c.selected << " "
                                    << static_cast<char>(c.digit));
    Session session = make_session(kOff);
    session.page_size = c.page_size;
    session.raw_input = "ka";
    for (std::size_t i = 0; i < c.count; ++i) session.candidates.push_back("c" + std::to_string(i));
    session.selected_index = c.selected;
    const auto result = session.handle_key(c.digit, 0, 0);
    EXPECT_EQ(result.consumed, c.consumed);
    EXPECT_FALSE(result.commit_text.has_value());
    EXPECT_EQ(session.selected_index, c.selected_after);
    // Shows whether the digit was typed: ka2 in the row where it lies beyond the page, ka in the
    // others.
    EXPECT_EQ(session.raw_input, c.raw_after);
  }
}

TEST_F(SegmentEditTest, EnterRulesOnStatesSetDirectly) {
  struct Case {
    const char* name;
    bool commit_refiner;
    std::string raw;
    std::vector<std::string> candidates;
    std::uint64_t selected;
    std::optional<std::vector<std::string>> refined;
    std::string commit;
    Delta history;
  };
  // The refined pieces are used when the first candidate is selected and they spell it, spaces
  // aside; otherwise the selected text is committed and counted as one. A first candidate equal to
  // the raw input goes through the commit refiner, which turns knhomsrolanh into two counted
  // words; without a refiner it is committed as typed and not counted. With no candidates the
  // input is committed even though a refiner is there. Counting goes piece by piece, so ក twice
  // adds 2.
  const Case cases[] = {
      {"refined pieces of the first candidate",
       true,
       "knhomsrolanh",
       {"ខ្ញុំ ស្រលាញ់", "ខ្ញុំ"},
       0,
       std::vector<std::string>{"ខ្ញុំ", "ស្រលាញ់"},
       "ខ្ញុំស្រលាញ់",
       {{"ខ្ញុំ", 1}, {"ស្រលាញ់", 1}}},
      {"refined pieces ignored past the first",
       true,
       "knhomsrolanh",
       {"ខ្ញុំ ស្រលាញ់", "ខ្ញុំ"},
       1,
       std::vector<std::string>{"ខ្ញុំ", "ស្រលាញ់"},
       "ខ្ញុំ",
       {{"ខ្ញុំ", 1}}},
      {"refined pieces of another text",
       true,
       "knhomsrolanh",
       {"ខ្ញុំស្រលាញ", "ខ្ញុំ"},
       0,
       std::vector<std::string>{"ខ្ញុំ", "ស្រលាញ់"},
       "ខ្ញុំស្រលាញ",
       {{"ខ្ញុំស្រលាញ", 1}}},
      {"a piece twice is counted twice",
       true,
       "kaka",
       {"កក"},
       0,
       std::vector<std::string>{"ក", "ក"},
       "កក",
       {{"ក", 2}}},
      {"raw first candidate split by the refiner",
       true,
       "knhomsrolanh",
       {"knhomsrolanh"},
       0,
       std::nullopt,
       "ខ្ញុំស្រលាញ់",
       {{"ខ្ញុំ", 1}, {"ស្រលាញ់", 1}}},
      {"raw first candidate without a refiner",
       false,
       "knhomsrolanh",
       {"knhomsrolanh"},
       0,
       std::nullopt,
       "knhomsrolanh",
       {}},
      {"no candidates commits the input",
       true,
       "knhomsrolanh",
       {},
       0,
       std::nullopt,
       "knhomsrolanh",
       {}},
      // An empty choice never replaces what was typed.
      {"empty candidate with a refiner", true, "ka", {""}, 0, std::nullopt, "ka", {}},
      {"empty candidate without a refiner", false, "ka", {""}, 0, std::nullopt, "ka", {}},
      {"empty candidate selected", false, "ka", {"ក", ""}, 1, std::nullopt, "ka", {}},
      {"stale selection", false, "ka", {"ក"}, 4, std::nullopt, "ka", {}},
      // A text the history file cannot hold is committed but not counted.
      {"unstorable piece", false, "ab", {"a\tb"}, 0, std::nullopt, "a\tb", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = make_session(kOff, c.commit_refiner);
    session.raw_input = c.raw;
    session.candidates = c.candidates;
    session.selected_index = c.selected;
    session.refined_pieces = c.refined;
    const auto result = session.handle_key(kRet, 0, 0);
    EXPECT_TRUE(result.consumed);
    EXPECT_EQ(result.commit_text, c.commit);
    // The session started with no history, so comparing with an empty map gives the counts this
    // key added.
    EXPECT_EQ(history_delta({}, session.history), c.history);
    EXPECT_EQ(result.history_changed, !c.history.empty());
    EXPECT_TRUE(session.raw_input.empty());
    EXPECT_TRUE(session.candidates.empty());
    // Pieces left over from this commit must not reach the Return of a later input.
    EXPECT_FALSE(session.refined_pieces.has_value());
  }
}

TEST_F(SegmentEditTest, LongInputTypedAndDeletedKeyByKey) {
  // The weighted-span decode of a long input costs tens of milliseconds a key, so the long run
  // goes through the first-phase (legacy) engine and the eager run with it is shorter.
  struct Run {
    PreviewMode mode;
    DecoderSettings live;
    std::size_t length;
  };
  // The word below has 16 letters, so 2000 characters are 125 whole words, and 120 stop after 7
  // words and knhomsro.
  const Run runs[] = {{kOff, kPhaseASettings, 2000}, {kEager, kLiveSettings, 120}};
  const std::string word = "knhomsrolanhbong";
  for (const auto& [mode, live, length] : runs) {
    SCOPED_TRACE(length);
    Session session = make_session(mode, true, live);
    for (std::size_t i = 0; i < length; ++i) {
      ASSERT_TRUE(session.handle_key(word[i % word.size()], 0, 0).consumed) << i;
    }
    EXPECT_EQ(session.raw_input.size(), length);
    EXPECT_EQ(session.preview.has_value(), mode == kEager);
    for (std::size_t i = 0; i < length; ++i) {
      // One press must remove exactly one character without committing, or the loop would not end
      // on an empty input at the last press.
      const auto result = session.handle_key(kBs, 0, 0);
      ASSERT_TRUE(result.consumed) << i;
      ASSERT_FALSE(result.commit_text.has_value()) << i;
    }
    EXPECT_TRUE(session.raw_input.empty());
    EXPECT_TRUE(session.candidates.empty());
    EXPECT_TRUE(session.phrase_candidates.empty());
    EXPECT_FALSE(session.preview.has_value());
    EXPECT_FALSE(session.handle_key(kBs, 0, 0).consumed);
  }
}

TEST(RebuildRawFromSegments, OffsetsCountCharacters) {
  // The offsets passed in do not fit the pieces; the function has to overwrite them.
  std::vector<PreviewSegment> segments = {
      {"ab", {}, 7, 7, 0}, {"ក", {}, 0, 0, 0}, {"", {}, 0, 0, 0}, {"c", {}, 0, 0, 0}};
  EXPECT_EQ(rebuild_raw_from_segments(segments), "abកc");
  // ក takes three bytes in UTF-8 but counts as one, so it covers 2 to 3 and c ends at 4. The empty
  // piece starts and ends at 3.
  const std::uint64_t bounds[][2] = {{0, 2}, {2, 3}, {3, 3}, {3, 4}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].start, bounds[i][0]) << i;
    EXPECT_EQ(segments[i].end, bounds[i][1]) << i;
  }
}

}  // namespace
}  // namespace lotrevan
