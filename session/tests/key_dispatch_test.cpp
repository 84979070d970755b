/*
 * Feeds raw key events to Session::handle_key and checks the result and the state left behind. The
 * suite builds one decoder fixture, and the tests make their own Sessions from it, so no
 * composition carries over from one case to the next. A table covers single keys for a disabled
 * session and for the three input modes; the later tests set up a composition first and check what
 * a key drops, keeps or commits. Key value, key code and modifier bits are passed separately
 * because the modes read different ones.
 */
#include "session/src/key_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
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

class KeyDispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Ownership passes from the returned smart pointer to the static raw pointer, so the fixture
    // lives until TearDownTestSuite deletes it. It has to exist before make_session runs, which
    // reads data without a null check.
    data =
        make_decoder_fixture({{"ka", "ក", 50}, {"knhom", "ខ្ញុំ", 90}, {"kar", "ការ", 40}}).release();
  }
  static void TearDownTestSuite() {
    delete data;
    data = nullptr;
  }

  // Leaves out history, preview and both refiners, so that what a test sees comes from key
  // handling and the live decoder alone. The page size of 10 lets the digit keys reach ten
  // entries.
  static Session make_session(InputMode mode) {
    SessionBundle bundle{
        .history = {},
        .page_size = 10,
        .preview_mode = PreviewMode::Off,
        .visible_refiner = std::nullopt,
        .commit_refiner = std::nullopt,
        .live = Transliterator::create(data->lexicon, data->composer, kLiveSettings),
        .input_mode = mode,
    };
    return Session::create(std::move(bundle));
  }

  static inline DecoderFixture* data = nullptr;
};

constexpr std::uint32_t kKpLeft = 0xFF96;
constexpr std::uint32_t kF1 = 0xFFBE;
constexpr std::uint32_t kDelete = 0xFFFF;
constexpr std::uint32_t kShiftL = 0xFFE1;

// One key event with the mode it arrives in, the result it must give and the mode and focus it
// must leave. keyval is the symbol, keycode the physical key and state the modifier bits; the NiDA
// rows need the last two to pick an output, while the letter-pick and Roman rows go by the symbol.
struct DispatchCase {
  const char* name;
  bool enabled;
  InputMode mode;
  std::uint32_t keyval;
  std::uint32_t keycode;
  std::uint32_t state;
  bool consumed;
  std::optional<std::string> commit;
  InputMode mode_after;
  bool focused_after;
};

constexpr auto R = InputMode::Roman;
constexpr auto N = InputMode::Nida;
constexpr auto P = InputMode::CharPick;
const std::optional<std::string> kNone;

// Rows are independent, since each gets a new session. In the NiDA rows, key codes 0 and 200 are
// outside the set and so lead to the fallback by key value. State 0x81 combines Shift (0x1) and
// AltGr (0x80), and key code 4 must then give the AltGr output. Some key values would expose a
// narrowing conversion: 0x10061 cut to 16 bits is 0x61, the letter a, and 0xDC41 cut to 8 bits is
// 0x41, the letter A.
const DispatchCase kDispatchCases[] = {
    // A disabled session changes nothing, not even the focus.
    {"disabled letter", false, R, 'a', 30, 0, false, kNone, R, false},
    {"disabled caps lock", false, R, keysym::kCapsLock, 58, 0, false, kNone, R, false},
    {"disabled nida", false, N, 'a', 30, 0, false, kNone, N, false},
    // Every bit of the modifier mask passes the key on, but the session takes the focus.
    {"control", true, R, 'a', 30, 0x4, false, kNone, R, true},
    {"mod1", true, R, 'a', 30, 0x8, false, kNone, R, true},
    {"super", true, N, 'a', 30, 0x4000000, false, kNone, N, true},
    {"hyper", true, N, 'a', 30, 0x8000000, false, kNone, N, true},
    {"meta", true, P, 'k', 37, 0x10000000, false, kNone, P, true},
    {"release", true, P, 'k', 37, 0x40000000, false, kNone, P, true},
    {"control caps lock", true, R, keysym::kCapsLock, 58, 0x4, false, kNone, R, true},
    // Lock and Mod2 to Mod4 are ignored.
    {"lock bit", true, R, 'a', 30, 0x2, true, kNone, R, true},
    {"mod2 mod3 mod4", true, R, 'a', 30, 0x10 | 0x20 | 0x40, true, kNone, R, true},
    // Caps Lock toggles roman and NiDA; letter-pick goes back to roman. Its release is
    // passed on and does not toggle again.
    {"caps lock roman", true, R, keysym::kCapsLock, 58, 0, true, kNone, N, true},
    {"caps lock nida", true, N, keysym::kCapsLock, 58, 0, true, kNone, R, true},
    {"caps lock char pick", true, P, keysym::kCapsLock, 58, 0, true, kNone, R, true},
    {"caps lock with lock bit", true, N, keysym::kCapsLock, 58, 0x2, true, kNone, R, true},
    {"caps lock release", true, P, keysym::kCapsLock, 58, 0x40000000, false, kNone, P, true},
    // NiDA: the key code decides, at the level of Shift and AltGr.
    {"nida base", true, N, 'a', 30, 0, true, "\u17B6", N, true},
    {"nida shift", true, N, 'A', 30, 0x1, true, "\u17B6\u17C6", N, true},
    {"nida no altgr row", true, N, 'a', 30, 0x80, false, kNone, N, true},
    {"nida altgr wins over shift", true, N, '#', 4, 0x81, true, "\u17D1", N, true},
    {"nida space", true, N, ' ', 57, 0, true, "\u200B", N, true},
    {"nida key code wins over keyval", true, N, keysym::kReturn, 30, 0, true, "\u17B6", N, true},
    // A failed row lookup for a key code in the set does not try the fallback.
    {"nida no fallback after miss", true, N, 'e', 16, 0x80, false, kNone, N, true},
    // Outside the set, the keyval (A to Z folded) names the key; the level stays.
    {"fallback shift letter", true, N, 'A', 0, 0x1, true, "\u17B6\u17C6", N, true},
    {"fallback double quote", true, N, '"', 0, 0x1, true, "\"", N, true},
    {"fallback number sign", true, N, '#', 0, 0, false, kNone, N, true},
    {"fallback keeps altgr", true, N, 'e', 0, 0x80, true, "\u17AF", N, true},
    {"fallback altgr without row", true, N, 'a', 0, 0x80, false, kNone, N, true},
    {"fallback space", true, N, ' ', 200, 0, true, "\u200B", N, true},
    {"fallback surrogate", true, N, 0xD800, 0, 0, false, kNone, N, true},
    {"fallback above unicode", true, N, 0x110000, 0, 0, false, kNone, N, true},
    {"fallback past ascii", true, N, 0x10061, 0, 0, false, kNone, N, true},
    {"nida return", true, N, keysym::kReturn, 28, 0, false, kNone, N, true},
    {"nida backspace", true, N, keysym::kBackSpace, 14, 0, false, kNone, N, true},
    // Letter-pick takes letters only.
    {"pick letter", true, P, 'k', 37, 0, true, kNone, P, true},
    {"pick upper-case letter", true, P, 'K', 37, 0x1, true, kNone, P, true},
    {"pick letter without rows", true, P, 'q', 16, 0, true, kNone, P, true},
    {"pick digit", true, P, '5', 6, 0, false, kNone, P, true},
    {"pick space", true, P, ' ', 57, 0, false, kNone, P, true},
    {"pick return", true, P, keysym::kReturn, 28, 0, false, kNone, P, true},
    {"pick surrogate", true, P, 0xDC41, 0, 0, false, kNone, P, true},
    // Roman mode on an empty composition.
    {"roman letter", true, R, 'k', 37, 0, true, kNone, R, true},
    {"roman return on empty", true, R, keysym::kReturn, 28, 0, false, kNone, R, true},
    {"roman space on empty", true, R, ' ', 57, 0, false, kNone, R, true},
    {"roman keypad arrow", true, R, kKpLeft, 75, 0, false, kNone, R, true},
    {"roman function key", true, R, kF1, 59, 0, false, kNone, R, true},
    {"roman delete", true, R, kDelete, 111, 0, false, kNone, R, true},
    {"roman modifier key", true, R, kShiftL, 42, 0, false, kNone, R, true},
    {"roman non-ascii keyval", true, R, 0xE9, 0, 0, false, kNone, R, true},
};

TEST_F(KeyDispatchTest, DispatchTable) {
  for (const auto& c : kDispatchCases) {
    SCOPED_TRACE(c.name);
    // A new session starts unfocused, as the disabled rows show, so a true focus afterwards comes
    // from handle_key.
    Session session = make_session(c.mode);
    session.enabled = c.enabled;
    const KeyEventResult result = session.handle_key(c.keyval, c.keycode, c.state);
    EXPECT_EQ(result.consumed, c.consumed);
    EXPECT_EQ(result.commit_text, c.commit);
    // Holds for the whole table because the rows that commit text are NiDA rows, and what NiDA
    // types is not counted in the history.
    EXPECT_FALSE(result.history_changed);
    EXPECT_EQ(session.input_mode, c.mode_after);
    EXPECT_EQ(session.focused, c.focused_after);
  }
}

// Of the 95 characters from 0x20 to 0x7E, the number sign and the 26 capitals must be absent,
// which leaves 68. Capitals need no entry because the lookup folds them to small letters first.
TEST_F(KeyDispatchTest, FallbackTableCoversPrintableAsciiButNumberSign) {
  std::set<std::uint32_t> keyvals;
  for (const auto& entry : keyval_fallback_table) {
    EXPECT_TRUE(keyvals.insert(entry.keyval).second) << entry.keyval;
    EXPECT_TRUE(in_nida_key_set(entry.keycode)) << entry.keyval;
  }
  for (std::uint32_t c = 0x20; c <= 0x7E; ++c) {
    const bool expected = c != '#' && !(c >= 'A' && c <= 'Z');
    EXPECT_EQ(keyvals.contains(c), expected) << c;
  }
  // The double quote belongs to key code 4 here, whose Shift level gives it in the table above,
  // and not to the apostrophe key 40, where a US keyboard has it.
  EXPECT_EQ(fallback_keycode('"'), 4u);
  EXPECT_EQ(fallback_keycode('\''), 40u);
}

TEST_F(KeyDispatchTest, CapsLockDropsTheCompositionWithoutCommitting) {
  Session session = make_session(InputMode::Roman);
  session.handle_key('k', 37, 0);
  session.handle_key('a', 30, 0);
  // Checked first, since the empty fields further down would prove nothing if the two keys had
  // left no composition.
  ASSERT_EQ(session.raw_input, "ka");
  ASSERT_FALSE(session.candidates.empty());
  const auto result = session.handle_key(keysym::kCapsLock, 58, 0);
  EXPECT_EQ(result, (KeyEventResult{std::nullopt, true, false}));
  EXPECT_EQ(session.input_mode, InputMode::Nida);
  EXPECT_TRUE(session.raw_input.empty());
  EXPECT_TRUE(session.candidates.empty());
  EXPECT_TRUE(session.phrase_candidates.empty());
  EXPECT_TRUE(session.history.empty());
}

TEST_F(KeyDispatchTest, NidaNeverTouchesTheComposition) {
  Session session = make_session(InputMode::Roman);
  session.handle_key('k', 37, 0);
  session.handle_key('a', 30, 0);
  // Set directly, because switching with Caps Lock would drop the composition this test needs.
  session.input_mode = InputMode::Nida;
  // Moved off 0 so that a reset by the NiDA key would show.
  session.selected_index = 1;
  const auto raw = session.raw_input;
  const auto candidates = session.candidates;
  const auto phrases = session.phrase_candidates;
  EXPECT_EQ(session.handle_key('k', 37, 0).commit_text, "\u1780");
  // Return is passed on even though a Roman composition is pending, and it must not commit that
  // composition.
  EXPECT_FALSE(session.handle_key(keysym::kReturn, 28, 0).consumed);
  EXPECT_EQ(session.raw_input, raw);
  EXPECT_EQ(session.candidates, candidates);
  EXPECT_EQ(session.phrase_candidates, phrases);
  EXPECT_EQ(session.selected_index, 1u);
  EXPECT_TRUE(session.history.empty());
}

TEST_F(KeyDispatchTest, LetterPickListsRelatedLettersAndKeepsTheRest) {
  Session session = make_session(InputMode::CharPick);
  // The state is filled by hand, with values a reset would change, so that the test can tell the
  // fields letter-pick clears from those it leaves.
  session.raw_input = "kar";
  session.selected_index = 4;
  session.preview = SegmentedPreview{"kar", {{"ka", {"ក"}, 0, 2, 0}, {"r", {"រ"}, 2, 3, 0}}, 1};
  session.segment_edit = SegmentEditState{{"r", {"រ"}, 2, 3, 0}, 1, true};
  session.refined_pieces = std::vector<std::string>{"ការ"};
  session.selection_moved = true;
  session.phrase_candidates = {PhraseCandidate{"ការ", {}, false, true}};

  ASSERT_TRUE(session.handle_key('K', 37, 0x1).consumed);
  EXPECT_EQ(session.candidates, related_texts(U'k'));
  EXPECT_FALSE(session.candidates.empty());
  EXPECT_TRUE(session.raw_input.empty());
  EXPECT_EQ(session.selected_index, 0u);
  EXPECT_FALSE(session.preview.has_value());
  // From here on the fields must survive: letter-pick replaces the candidates and clears raw
  // input, selection and preview, but leaves the edit state, refined pieces, moved flag and phrase
  // candidates as they were.
  EXPECT_TRUE(session.segment_edit.has_value());
  EXPECT_TRUE(session.refined_pieces.has_value());
  EXPECT_TRUE(session.selection_moved);
  EXPECT_EQ(session.phrase_candidates.size(), 1u);

  // A letter without rows still replaces the list.
  ASSERT_TRUE(session.handle_key('q', 16, 0).consumed);
  EXPECT_TRUE(session.candidates.empty());
}

TEST_F(KeyDispatchTest, RomanDigitsAndEnterKeys) {
  Session session = make_session(InputMode::Roman);
  session.raw_input = "ka";
  for (int i = 0; i < 12; ++i) session.candidates.push_back("c" + std::to_string(i));
  // 0 is the tenth entry of the page, 1 the first.
  EXPECT_TRUE(session.handle_key('0', 11, 0).consumed);
  EXPECT_EQ(session.selected_index, 9u);
  EXPECT_TRUE(session.handle_key('1', 2, 0).consumed);
  EXPECT_EQ(session.selected_index, 0u);
  // Space only cycles.
  const auto space = session.handle_key(' ', 57, 0);
  EXPECT_TRUE(space.consumed);
  EXPECT_FALSE(space.commit_text.has_value());
  EXPECT_EQ(session.selected_index, 1u);
  // KP_Enter commits like Return.
  const auto enter = session.handle_key(keysym::kKpEnter, 96, 0);
  EXPECT_TRUE(enter.consumed);
  // Space moved the selection from 0 to 1, so the commit is c1 and not the first entry.
  EXPECT_EQ(enter.commit_text, "c1");
  EXPECT_TRUE(session.raw_input.empty());
}

}  // namespace
}  // namespace lotrevan
