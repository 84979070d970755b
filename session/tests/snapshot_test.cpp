/*
 * Checks how a session's state is turned into the snapshot that a front end shows. A table of
 * states set by hand covers the choice between the plain candidate list and the preview's focused
 * segment, including stale indexes. Further tests cover the flags and spelling hints of each
 * displayed candidate, the fields copied as they are, and the letter-picking mode. The sessions
 * have no refiners and use one lexicon shared by the whole suite, whose entries the hint and
 * recommendation checks depend on.
 */
#include "session/src/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/decoder/settings_presets.h"
#include "core/tests/decoder_fixture.h"
#include "session/src/letter_relations.h"
#include "session/src/session.h"

namespace lotrevan {
namespace {

using testing_fixture::DecoderFixture;
using testing_fixture::make_decoder_fixture;

// The fixture is built once for the suite, because the tests only read it. A change to its entries
// alters the expected hints: ក has the four spellings ka, k, kaa and kor, one more than a
// candidate may show.
class SnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data = make_decoder_fixture({{"ka", "ក", 50},
                                 {"k", "ក", 10},
                                 {"kaa", "ក", 5},
                                 {"kor", "ក", 5},
                                 {"kar", "ការ", 40},
                                 {"knhom", "ខ្ញុំ", 90},
                                 {"knhomsrolanh", "ខ្ញុំស្រលាញ់", 20}})
               .release();
  }
  static void TearDownTestSuite() {
    // SetUpTestSuite released the fixture from its unique_ptr, so the suite owns it through the
    // raw pointer and has to delete it here.
    delete data;
    data = nullptr;
  }

  static Session make_session() {
    SessionBundle bundle{
        .history = {},
        .page_size = 10,
        .preview_mode = PreviewMode::Eager,
        .visible_refiner = std::nullopt,
        .commit_refiner = std::nullopt,
        .live = Transliterator::create(data->lexicon, data->composer, kLiveSettings),
        .input_mode = InputMode::Roman,
    };
    return Session::create(std::move(bundle));
  }

  static inline DecoderFixture* data = nullptr;
};

// The two zeros are the segment's position fields, which these tests leave unset. The snapshot is
// expected to work from the piece, the alternatives and the selection.
PreviewSegment segment(std::string piece, std::vector<std::string> alternatives,
                       std::uint64_t selected = 0) {
  return PreviewSegment{std::move(piece), std::move(alternatives), 0, 0, selected};
}

// The selections cover three situations: 0 is the default, 2 picks the last alternative "kar", and
// 9 is out of range for a single alternative. The table below copies this vector during its own
// initialisation, so it must stay defined above it.
const std::vector<PreviewSegment> kThreeSegments = {segment("knhom", {"ខ្ញុំ", "knhom"}),
                                                    segment("kar", {"ការ", "ក", "kar"}, 2),
                                                    segment("ka", {"ក"}, 9)};

// The fields up to edit_index are written into a session; those from preedit on are what its
// snapshot must hold. The rows are positional, so a new field has to be added to each row in the
// same place.
struct StateCase {
  const char* name;
  // State.
  std::string raw;
  std::vector<std::string> candidates;
  std::uint64_t selected_index;
  std::optional<SegmentedPreview> preview;
  std::optional<std::uint64_t> edit_index;
  // Snapshot.
  std::string preedit;
  std::vector<std::string> shown;
  std::optional<std::uint64_t> selected;
  std::optional<std::uint64_t> focus;
  // Set just when both an edit and a preview exist. A row with an edit_index but no preview
  // expects nullopt here.
  std::optional<std::uint64_t> edit;
  std::vector<SegmentPreviewItem> items;
};

const StateCase kStateCases[] = {
    {"empty session",
     "",
     {},
     0,
     std::nullopt,
     std::nullopt,
     "",
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     {}},
    {"candidates without a preview",
     "ka",
     {"ក", "ការ"},
     1,
     std::nullopt,
     std::nullopt,
     "ka",
     {"ក", "ការ"},
     1,
     std::nullopt,
     std::nullopt,
     {}},
    // A stale selection is written as it is.
    {"stale selection",
     "ka",
     {"ក", "ការ"},
     7,
     std::nullopt,
     std::nullopt,
     "ka",
     {"ក", "ការ"},
     7,
     std::nullopt,
     std::nullopt,
     {}},
    {"no candidates, no selection",
     "zq",
     {},
     3,
     std::nullopt,
     std::nullopt,
     "zq",
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     {}},
    // The preview's focused segment supplies the list and the selection; a stale segment
    // selection falls back to the first alternative for the text.
    {"three segments, focus 1",
     "knhomkarka",
     {"x"},
     0,
     SegmentedPreview{"knhomkarka", kThreeSegments, 1},
     std::nullopt,
     "ខ្ញុំkarក",
     {"ការ", "ក", "kar"},
     2,
     1,
     std::nullopt,
     {{"ខ្ញុំ", "knhom", false}, {"kar", "kar", true}, {"ក", "ka", false}}},
    {"editing a segment",
     "knhomkarka",
     {},
     0,
     SegmentedPreview{"knhomkarka", kThreeSegments, 2},
     2,
     "ខ្ញុំkarក",
     {"ក"},
     9,
     2,
     2,
     {{"ខ្ញុំ", "knhom", false}, {"kar", "kar", false}, {"ក", "ka", true}}},
    {"focus past the segments",
     "knhomkarka",
     {"x"},
     0,
     SegmentedPreview{"knhomkarka", kThreeSegments, 5},
     5,
     "ខ្ញុំkarក",
     {},
     std::nullopt,
     5,
     5,
     {{"ខ្ញុំ", "knhom", false}, {"kar", "kar", false}, {"ក", "ka", false}}},
    {"segments without text show the input",
     "ka",
     {},
     0,
     SegmentedPreview{"ka", {segment("k", {}), segment("a", {""})}, 0},
     std::nullopt,
     "ka",
     {},
     std::nullopt,
     0,
     std::nullopt,
     {{"", "k", true}, {"", "a", false}}},
    {"preview without segments",
     "ka",
     {"ក"},
     0,
     SegmentedPreview{"ka", {}, 0},
     std::nullopt,
     "ka",
     {},
     std::nullopt,
     0,
     std::nullopt,
     {}},
    // An edit left over after the preview went is not shown.
    {"edit without a preview",
     "ka",
     {"ក"},
     0,
     std::nullopt,
     0,
     "ka",
     {"ក"},
     0,
     std::nullopt,
     std::nullopt,
     {}},
};

// Each row gets a new session, so nothing carries over from the row before. The states are
// assigned rather than typed, which allows combinations such as index 7 in a list of two.
TEST_F(SnapshotTest, StatesSetDirectly) {
  for (const auto& c : kStateCases) {
    SCOPED_TRACE(c.name);
    Session session = make_session();
    session.raw_input = c.raw;
    session.candidates = c.candidates;
    session.selected_index = c.selected_index;
    session.preview = c.preview;
    // The edit carries an empty segment on purpose: the expected lists come from the preview's
    // segments, so the snapshot must take just the index from the edit.
    if (c.edit_index) session.segment_edit = SegmentEditState{{}, *c.edit_index, true};
    const SessionSnapshot snap = session.snapshot();
    EXPECT_EQ(snap.preedit, c.preedit);
    EXPECT_EQ(snap.raw_preedit, c.raw);
    EXPECT_EQ(snap.candidates, c.shown);
    // An assertion rather than an expectation, because the loop below indexes the display list by
    // the size of the expected one.
    ASSERT_EQ(snap.candidate_display.size(), c.shown.size());
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(snap.candidate_display[i].output, c.shown[i]);
    }
    // An index is expected whenever the shown list is not empty, even if it is out of range, as
    // with 9 for one alternative. An empty list gives nullopt whatever the state holds.
    EXPECT_EQ(snap.selected_index, c.selected);
    // Follows the presence of a preview and not its content: a preview with no segments still
    // counts as active.
    EXPECT_EQ(snap.segmented_active, c.preview.has_value());
    EXPECT_EQ(snap.focused_segment_index, c.focus);
    EXPECT_EQ(snap.segment_edit_active, c.edit.has_value());
    EXPECT_EQ(snap.segment_edit_index, c.edit);
    EXPECT_EQ(snap.segment_preview, c.items);
    EXPECT_EQ(snap.selected_phrase_index, 0u);
  }
}

TEST_F(SnapshotTest, DisplayFlagsAndHintsFollowTheShownInput) {
  Session session = make_session();
  session.raw_input = "ka";
  // The list mixes an exact form of "ka", a form of another spelling, the typed text itself and an
  // unrelated word, so each flag has both a positive and a negative case.
  session.candidates = {"ក", "ការ", "ka", "ខ្ញុំ"};
  SessionSnapshot snap = session.snapshot();
  ASSERT_EQ(snap.candidate_display.size(), 4u);
  // The typed key first, then shorter, then bytewise; at most 3.
  EXPECT_EQ(snap.candidate_display[0].roman_hints, (std::vector<std::string>{"ka", "k", "kaa"}));
  // Hints belong to the candidate and not to the input: ការ lists "kar" although "ka" was typed.
  EXPECT_EQ(snap.candidate_display[1].roman_hints, (std::vector<std::string>{"kar"}));
  const bool recommended[] = {true, false, false, false};
  const bool raw[] = {false, false, true, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(snap.candidate_display[i].recommended, recommended[i]) << i;
    EXPECT_EQ(snap.candidate_display[i].is_raw_fallback, raw[i]) << i;
    EXPECT_FALSE(snap.candidate_display[i].from_model) << i;
  }

  // An exact form with other white space is still recommended.
  session.raw_input = "knhomsrolanh";
  // The lexicon holds this phrase without any space, while the candidate has U+00A0 between the
  // words. The comparison therefore has to disregard white space.
  session.candidates = {"ខ្ញុំ\u00A0ស្រលាញ់", "knhomsrolanh"};
  snap = session.snapshot();
  EXPECT_TRUE(snap.candidate_display[0].recommended);
  EXPECT_TRUE(snap.candidate_display[1].is_raw_fallback);

  // Against a preview, the focused segment's piece is the input.
  session.preview = SegmentedPreview{"knhomkarka", kThreeSegments, 1};
  // raw_input still holds "knhomsrolanh" and the session's own list has two entries. Three
  // displayed candidates show that both were passed over in favour of the segment "kar".
  snap = session.snapshot();
  ASSERT_EQ(snap.candidate_display.size(), 3u);
  EXPECT_TRUE(snap.candidate_display[0].recommended);  // ការ is an exact form of kar
  EXPECT_FALSE(snap.candidate_display[1].recommended);
  // "kar" is not a spelling of ក, so no hint is moved to the front and length decides: k, ka, then
  // kaa. The equally long kor comes after kaa bytewise and falls to the limit of three.
  EXPECT_EQ(snap.candidate_display[1].roman_hints, (std::vector<std::string>{"k", "ka", "kaa"}));
  EXPECT_TRUE(snap.candidate_display[2].is_raw_fallback);

  // No exact form: nothing is recommended.
  session.preview.reset();
  // The lexicon has no entry for "zq". The second candidate equals the input, yet being the raw
  // text does not make it recommended.
  session.raw_input = "zq";
  session.candidates = {"ក", "zq"};
  snap = session.snapshot();
  EXPECT_FALSE(snap.candidate_display[0].recommended);
  EXPECT_FALSE(snap.candidate_display[1].recommended);
}

TEST_F(SnapshotTest, CopiesTheFrontEndStateAndPhrases) {
  Session session = make_session();
  session.enabled = false;
  session.focused = true;
  session.input_mode = InputMode::Nida;
  session.cursor_location = CursorLocation{-4, 12, 300, -1};
  // Index 6 with a single phrase shows that the value is copied without being clamped to the list.
  session.selected_phrase_index = 6;
  session.phrase_candidates = {
      PhraseCandidate{"ក", {PhraseSegment{"ka", "ក", {"ka"}}}, true, false}};
  session.raw_input = "ka";
  // Has the same text as the phrase, so a display entry that looked up its flags by text would
  // wrongly take over the phrase's model flag.
  session.candidates = {"ក"};
  const SessionSnapshot snap = session.snapshot();
  EXPECT_FALSE(snap.enabled);
  EXPECT_TRUE(snap.focused);
  EXPECT_EQ(snap.input_mode, InputMode::Nida);
  EXPECT_EQ(snap.cursor_location, (CursorLocation{-4, 12, 300, -1}));
  EXPECT_EQ(snap.selected_phrase_index, 6u);
  EXPECT_EQ(snap.phrase_candidates, session.phrase_candidates);
  // The model flag of a phrase never reaches the candidate list.
  EXPECT_FALSE(snap.candidate_display[0].from_model);
}

TEST_F(SnapshotTest, LetterPickShowsTheRelatedLetters) {
  Session session = make_session();
  session.input_mode = InputMode::CharPick;
  session.handle_key('k', 37, 0);
  const SessionSnapshot snap = session.snapshot();
  EXPECT_EQ(snap.input_mode, InputMode::CharPick);
  // The expected list comes from related_texts itself, so the test does not depend on which
  // letters are related to k.
  EXPECT_EQ(snap.candidates, related_texts(U'k'));
  EXPECT_EQ(snap.selected_index, 0u);
  // The key is not added to the composition in this mode, so both preedit fields stay empty
  // although there are candidates to choose from.
  EXPECT_TRUE(snap.raw_preedit.empty());
  EXPECT_TRUE(snap.preedit.empty());
  EXPECT_FALSE(snap.segmented_active);
}

}  // namespace
}  // namespace lotrevan
