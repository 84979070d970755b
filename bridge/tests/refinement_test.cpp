/*
 * Tests how refinement changes a session: which results are let in, how the synchronous split
 * reorders candidates, what the worker computes and when a worker is started. A result goes from a
 * RefinementSender to state.refinement_receiver, where poll_refinement_result picks it up, applies
 * or drops it as a whole and empties the receiver. The rule tests deliver hand-made results, and
 * the engine tests run real decoders over a small lexicon. Snapshots of the session before and
 * after a call reveal changes to fields that should have stayed as they were.
 */
#include "bridge/src/refinement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/src/bridge_state.h"
#include "bridge/src/response.h"
#include "core/src/decoder/modes.h"
#include "core/tests/decoder_fixture.h"
#include "session/src/candidates.h"

namespace lotrevan {
namespace {

// Khmer outputs for the typed keys sok, sabay and tae, as stored in the lexicon of
// RefinementEngineTest.
const std::string kSok = "\u179F\u17BB\u1781";
const std::string kSabay = "\u179F\u1794\u17B6\u1799";
const std::string kTae = "\u178F\u17C2";

// The part of a session that refinement reads or writes, compared as one value.
struct Composition {
  std::string raw_input;
  std::vector<std::string> candidates;
  std::vector<PhraseCandidate> phrase_candidates;
  std::optional<SegmentedPreview> preview;
  std::optional<SegmentEditState> segment_edit;
  std::optional<std::vector<std::string>> refined_pieces;
  std::uint64_t selected_index = 0;
  std::uint64_t selected_phrase_index = 0;
  bool selection_moved = false;

  // Compares every field, so a field added above is checked in all snapshot tests once
  // composition_of fills it.
  friend bool operator==(const Composition&, const Composition&) = default;
};

// Values are given by position and must follow the order of the fields in Composition. The two
// indices are neighbours of the same kind, so swapping them would still compile.
Composition composition_of(const Session& s) {
  return {s.raw_input,      s.candidates,     s.phrase_candidates, s.preview,
          s.segment_edit,   s.refined_pieces, s.selected_index,    s.selected_phrase_index,
          s.selection_moved};
}

// A preview over `pieces` with running offsets, each piece its own only alternative.
SegmentedPreview preview_of(const std::vector<std::string>& pieces) {
  // For sok and sabay the spans are 0 to 3 and 3 to 8, counted in bytes with the end excluded. The
  // raw text is fixed, so pieces passed in should join to soksabay for the spans to fit it.
  SegmentedPreview preview;
  std::uint64_t start = 0;
  for (const auto& piece : pieces) {
    preview.segments.push_back({piece, {piece}, start, start + piece.size(), 0});
    start += piece.size();
  }
  preview.raw_text = "soksabay";
  return preview;
}

// Every segment repeats the whole text as its output, so these phrases are good for tests that
// depend on the number of segments and on from_model, not on how the text is divided.
PhraseCandidate phrase_of(std::string text, std::size_t segments, bool from_model) {
  PhraseCandidate phrase{std::move(text), {}, from_model, true};
  for (std::size_t i = 0; i < segments; ++i) phrase.segments.push_back({"s", phrase.text, {}});
  return phrase;
}

// Hands `result` to the state as a finished worker's and runs the poll.
void deliver(BridgeState& state, RefinementResult result) {
  // The value is set before the poll, so the result is ready at once and no thread or waiting is
  // involved.
  RefinementSender sender;
  state.refinement_receiver = sender.get_future();
  sender.set_value(std::move(result));
  poll_refinement_result(state);
}

// The starting point is a session and a result that pass every guard: same text, same generation,
// selection not moved, Khmer first candidates on both sides, and three segments offered against
// two shown. Each case then changes what its guard looks at.
class RefinementRulesTest : public ::testing::Test {
 protected:
  // The table tests call this again for each case, so it has to rebuild everything an earlier case
  // may have changed, starting from a fresh BridgeState.
  void SetUp() override {
    state = BridgeState{};
    Session& s = state.session;
    s.raw_input = "soksabay";
    s.preview_mode = PreviewMode::Eager;
    s.candidates = {kSok + kSabay, "soksabay"};
    s.phrase_candidates = {phrase_of(kSok + kSabay, 2, false)};
    s.preview = preview_of({"sok", "sabay"});
    s.refined_pieces = std::vector<std::string>{kSok, kSabay};
    // Both indices start away from 0, so that the reset made by an applied result can be seen.
    s.selected_index = 1;
    s.selected_phrase_index = 1;
    state.key_event_generation = 7;
    // The closing 7 is the generation and has to equal key_event_generation above, or the result
    // would count as stale.
    result = {"soksabay",
              {kSok + kSabay + kTae, kSok},
              {phrase_of(kSok + kSabay + kTae, 3, false), phrase_of(kSok, 1, false)},
              preview_of({"sok", "sa", "bay"}),
              7};
  }

  // An applied result brings its own lists and preview and puts both selections back to 0. The
  // typed text, the refined pieces, the segment edit and the moved flag must come through
  // unchanged, and the receiver must be empty.
  void expect_applied(const RefinementResult& r, const Composition& before) {
    const Session& s = state.session;
    EXPECT_EQ(s.preview, r.preview);
    EXPECT_EQ(s.candidates, r.candidates);
    EXPECT_EQ(s.phrase_candidates, r.phrase_candidates);
    EXPECT_EQ(s.selected_index, 0u);
    EXPECT_EQ(s.selected_phrase_index, 0u);
    EXPECT_EQ(s.raw_input, before.raw_input);
    EXPECT_EQ(s.refined_pieces, before.refined_pieces);
    EXPECT_EQ(s.segment_edit, before.segment_edit);
    EXPECT_EQ(s.selection_moved, before.selection_moved);
    EXPECT_FALSE(state.refinement_receiver);
  }

  BridgeState state;
  RefinementResult result;
};

TEST_F(RefinementRulesTest, CurrentResultReplacesListsAndPreviewOnly) {
  const Composition before = composition_of(state.session);
  deliver(state, result);
  expect_applied(result, before);
}

TEST_F(RefinementRulesTest, GuardsThatStillLetAResultIn) {
  struct Case {
    const char* name;
    std::function<void(Session&, RefinementResult&)> change;
  };
  // Each case lies just on the accepting side of a guard, and several have a rejected counterpart
  // in the next test.
  const Case kCases[] = {
      {"fewer segments offered, with a one-segment Khmer model phrase",
       [](Session& s, RefinementResult& r) {
         // Going from three segments to two is normally refused. Here a model phrase that reads
         // the input as one Khmer segment lets it through.
         s.preview = preview_of({"sok", "sa", "bay"});
         r.preview = preview_of({"sok", "sabay"});
         r.phrase_candidates.push_back(phrase_of(kSok, 1, true));
       }},
      {"a one-segment preview removed by a result without one",
       [](Session& s, RefinementResult& r) {
         // Losing a preview of one segment is accepted, while losing one of two segments is not.
         s.preview = preview_of({"soksabay"});
         r.preview.reset();
       }},
      {"Latin first candidate over Latin",
       [](Session& s, RefinementResult& r) {
         s.candidates = {"soksabay"};
         r.candidates = {"soksabay!"};
       }},
      {"Khmer Symbols are not Khmer letters",
       [](Session& s, RefinementResult& r) {
         // U+19E0 lies outside the Khmer block, which ends at U+17FF, so replacing it with Latin
         // text does not count as losing a Khmer first candidate.
         s.candidates = {"\u19E0"};
         r.candidates = {"soksabay"};
       }},
      {"deferred preview mode",
       [](Session& s, RefinementResult&) { s.preview_mode = PreviewMode::Deferred; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    RefinementResult r = result;
    c.change(state.session, r);
    // The snapshot follows the change, because the change may edit the session too and those edits
    // are not the poll's doing.
    const Composition before = composition_of(state.session);
    deliver(state, r);
    expect_applied(r, before);
  }
}

// A refused result leaves the whole composition as it was, yet it is still consumed: the receiver
// ends up empty, so the same result cannot come up again at a later poll.
TEST_F(RefinementRulesTest, StaleOrHarmfulResultsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Session&, RefinementResult&)> change;
  };
  // The first case sets generation 6 against the state's 7, as if one key had arrived while the
  // worker ran.
  const Case kCases[] = {
      {"a key event since the start", [](Session&, RefinementResult& r) { r.generation = 6; }},
      {"preview off", [](Session& s, RefinementResult&) { s.preview_mode = PreviewMode::Off; }},
      {"a segment being edited",
       [](Session& s, RefinementResult&) {
         s.segment_edit = SegmentEditState{s.preview->segments[0], 0, true};
       }},
      {"empty input",
       [](Session& s, RefinementResult& r) {
         // Both texts are cleared so that they still match, which leaves the emptiness itself as
         // the ground for refusal.
         s.raw_input.clear();
         r.text.clear();
       }},
      {"another text", [](Session&, RefinementResult& r) { r.text = "soksabayt"; }},
      {"selection moved", [](Session& s, RefinementResult&) { s.selection_moved = true; }},
      {"Khmer first candidate replaced by Latin",
       [](Session&, RefinementResult& r) {
         // A Khmer candidate is still in the list, but in second place, and the guard looks at the
         // first.
         r.candidates = {"soksabay", kSok};
       }},
      {"Khmer first candidate replaced by nothing",
       [](Session&, RefinementResult& r) { r.candidates.clear(); }},
      {"three segments shown, two offered",
       [](Session& s, RefinementResult& r) {
         s.preview = preview_of({"sok", "sa", "bay"});
         r.preview = preview_of({"sok", "sabay"});
       }},
      {"three segments shown, two offered, the model phrase has two segments",
       [](Session& s, RefinementResult& r) {
         s.preview = preview_of({"sok", "sa", "bay"});
         r.preview = preview_of({"sok", "sabay"});
         // A model phrase of two segments does not excuse the drop from three to two; the accepted
         // case above has one of a single segment.
         r.phrase_candidates.push_back(phrase_of(kSok + kSabay, 2, true));
       }},
      {"two segments shown, none offered",
       [](Session&, RefinementResult& r) { r.preview.reset(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    RefinementResult r = result;
    c.change(state.session, r);
    const Composition before = composition_of(state.session);
    deliver(state, r);
    EXPECT_EQ(composition_of(state.session), before);
    EXPECT_FALSE(state.refinement_receiver);
  }
}

// A poll must not block on an unfinished worker or discard its receiver. Once the sender is gone
// no result can come, so the next poll has to clear the receiver without throwing, or refinement
// would seem outstanding forever.
TEST_F(RefinementRulesTest, PollKeepsARunningWorkerAndDropsADeadOne) {
  const Composition before = composition_of(state.session);
  {
    RefinementSender sender;
    state.refinement_receiver = sender.get_future();
    poll_refinement_result(state);
    EXPECT_TRUE(state.refinement_receiver);
    EXPECT_TRUE(refinement_outstanding(state));
  }  // the sender goes without a result
  poll_refinement_result(state);
  EXPECT_FALSE(state.refinement_receiver);
  EXPECT_FALSE(refinement_outstanding(state));
  EXPECT_EQ(composition_of(state.session), before);
}

// Engines over a small lexicon: sok (with five romanized keys), sabay, tae and one stored
// two-word phrase.
class RefinementEngineTest : public ::testing::Test {
 protected:
  // The fixtures are built once and shared by all tests of the suite. The static pointers own them
  // until TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    khmer_ = make({{"sok", kSok, 100},
                   {"sabay", kSabay, 10},
                   {"tae", kTae, 50},
                   {"sog", kSok, 5},
                   {"sokk", kSok, 5},
                   {"sukh", kSok, 5},
                   {"sook", kSok, 5},
                   {"sabaysok", kSabay + " " + kSok, 500}})
                 .release();
    // Spans that read as themselves: the split joins back to the typed text.
    latin_ = make({{"sok", "sok", 100}, {"sabay", "sabay", 10}}).release();
  }
  static void TearDownTestSuite() {
    delete khmer_;
    delete latin_;
  }
  // A starter installed by a test captures that test's locals by reference, so it must not outlive
  // the test. Passing an empty function brings back the default, which
  // DefaultStarterRunsTheWorkerOnItsOwnThread relies on.
  void TearDown() override { set_refinement_thread_starter({}); }

  static std::unique_ptr<testing_fixture::DecoderFixture> make(std::vector<LexiconRecord> records) {
    ImageInput input;
    input.records = std::move(records);
    return testing_fixture::make_decoder_fixture(input, true);
  }

  // No budget to miss on a loaded machine.
  static Transliterator engine(const testing_fixture::DecoderFixture& f, DecoderSettings s) {
    // The settings arrive as a copy, so raising the budget to one minute leaves the shared
    // constants alone.
    s.wfst_budget_ms = 60000;
    return Transliterator::create(f.lexicon, f.composer, s);
  }

  // A full-engine session over `raw`; without both refiners, the first phase's.
  static Session session_over(const testing_fixture::DecoderFixture& f, std::string raw,
                              bool visible = true, bool commit = true) {
    Session s;
    s.live = engine(f, kLiveSettings);
    if (visible) {
      // This refiner is held by shared pointer, the same form in which a RefinementJob takes its
      // engine.
      s.visible_refiner =
          std::make_shared<const Transliterator>(engine(f, kVisibleRefinerSettings));
    }
    if (commit) s.commit_refiner = engine(f, kCommitRefinerSettings);
    // One refiner is enough for an eager preview; only a session without both has it off. Tests
    // that need another mode overwrite it afterwards.
    s.preview_mode = visible || commit ? PreviewMode::Eager : PreviewMode::Off;
    s.raw_input = std::move(raw);
    return s;
  }

  // Runs the worker's body on the calling thread, so its result is already there when get() is
  // called.
  static RefinementResult run_worker(const std::string& text, std::uint64_t generation) {
    RefinementJob job{
        text, std::make_shared<const Transliterator>(engine(*khmer_, kVisibleRefinerSettings)), {}};
    RefinementSender sender;
    // The receiver has to be taken before the sender is moved into the worker.
    RefinementReceiver receiver = sender.get_future();
    refinement_worker_main(std::move(job), generation, std::move(sender));
    return receiver.get();
  }

  static testing_fixture::DecoderFixture* khmer_;
  static testing_fixture::DecoderFixture* latin_;
};

testing_fixture::DecoderFixture* RefinementEngineTest::khmer_ = nullptr;
testing_fixture::DecoderFixture* RefinementEngineTest::latin_ = nullptr;

TEST_F(RefinementEngineTest, SplitPutsTheJoinedPiecesFirst) {
  // The split must come out the same with both refiners present and with the commit refiner alone.
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "visible refiner" : "commit refiner");
    Session s = session_over(*khmer_, "soksabay", visible, true);
    s.candidates = {"x", kSok + " " + kSabay, "y"};
    s.phrase_candidates = {phrase_of(kSok, 1, false)};
    s.selected_index = 2;
    s.refined_pieces = std::vector<std::string>{"old"};
    Composition expected = composition_of(s);
    // The pieces join without a space and go first. The spaced form already in the list differs
    // from that only in whitespace, so it is dropped as a repeat, while x and y keep their order.
    // The selection returns from 2 to 0 and the old pieces are replaced.
    expected.candidates = {kSok + kSabay, "x", "y"};
    expected.selected_index = 0;
    expected.refined_pieces = std::vector<std::string>{kSok, kSabay};
    apply_synchronous_split(s, "soksabay");
    EXPECT_EQ(composition_of(s), expected);
  }
}

// In this lexicon sok and sabay read as themselves, so the joined pieces equal the typed text and
// offer nothing new. Even the old refined pieces and the selection stay.
TEST_F(RefinementEngineTest, SplitThatJoinsToTheTextChangesNothing) {
  Session s = session_over(*latin_, "soksabay");
  s.candidates = {"x", "y"};
  s.selected_index = 1;
  s.refined_pieces = std::vector<std::string>{"old"};
  const Composition before = composition_of(s);
  apply_synchronous_split(s, "soksabay");
  EXPECT_EQ(composition_of(s), before);
}

TEST_F(RefinementEngineTest, SplitRunsOnlyOverTheShownRomanText) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Session&)> change;
  };
  // Unchanged, this session would be split as in SplitPutsTheJoinedPiecesFirst, so each case shows
  // one condition that stops it. The text must match exactly: a single trailing space is enough to
  // make it another text.
  const Case kCases[] = {
      {"empty text", "", [](Session& s) { s.raw_input.clear(); }},
      {"another text", "soksabay ", [](Session&) {}},
      {"NiDA mode", "soksabay", [](Session& s) { s.input_mode = InputMode::Nida; }},
      {"preview shown", "soksabay",
       [](Session& s) {
         s.preview = preview_of({"sok", "sabay"});
       }},
      {"selection moved", "soksabay", [](Session& s) { s.selection_moved = true; }},
      {"no refiner", "soksabay",
       [](Session& s) {
         // Both refiners have to go, since the commit refiner alone is enough for a split.
         s.visible_refiner.reset();
         s.commit_refiner.reset();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Session s = session_over(*khmer_, "soksabay");
    s.candidates = {"x"};
    c.change(s);
    const Composition before = composition_of(s);
    apply_synchronous_split(s, c.text);
    EXPECT_EQ(composition_of(s), before);
  }
}

TEST_F(RefinementEngineTest, WorkerPreviewFollowsAThreeSegmentReading) {
  const RefinementResult r = run_worker("soksabaytae", 5);
  EXPECT_EQ(r.text, "soksabaytae");
  EXPECT_EQ(r.generation, 5u);
  ASSERT_TRUE(r.preview);
  EXPECT_EQ(r.preview->raw_text, "soksabaytae");
  EXPECT_EQ(r.preview->focus, 0u);
  struct Expected {
    const char* piece;
    std::uint64_t start, end;
    std::string first;
  };
  // The offsets are byte positions in the typed text: 3, 5 and 3 letters give the ends 3, 8 and
  // 11, and each segment starts where the one before it ended.
  const Expected kSegments[] = {{"sok", 0, 3, kSok}, {"sabay", 3, 8, kSabay}, {"tae", 8, 11, kTae}};
  ASSERT_EQ(r.preview->segments.size(), std::size(kSegments));
  for (std::size_t i = 0; i < std::size(kSegments); ++i) {
    const PreviewSegment& seg = r.preview->segments[i];
    EXPECT_EQ(seg.piece, kSegments[i].piece);
    EXPECT_EQ(seg.start, kSegments[i].start);
    EXPECT_EQ(seg.end, kSegments[i].end);
    EXPECT_EQ(seg.selected, 0u);
    ASSERT_FALSE(seg.alternatives.empty());
    EXPECT_EQ(seg.alternatives[0], kSegments[i].first);
  }
  // With a preview the candidates are the whole text's own list, phrase texts not added.
  const Transliterator e = engine(*khmer_, kVisibleRefinerSettings);
  // The expected list is built with the same engine settings and in the same order: decode, remove
  // repeats, then promote exact forms.
  EXPECT_EQ(r.candidates,
            promote_exact_forms(e, "soksabaytae",
                                dedupe_candidates(decode_by_mode(e, "soksabaytae", {}))));
  ASSERT_FALSE(r.phrase_candidates.empty());
  EXPECT_EQ(r.phrase_candidates[0].text, kSok + kSabay + kTae);
}

TEST_F(RefinementEngineTest, WorkerWithoutPreviewLeadsWithPhraseTexts) {
  // The stored phrase reads as one segment; its text keeps its space, and the collapsed form
  // that the whole-text decode also gives is a repeat.
  const RefinementResult r = run_worker("sabaysok", 1);
  EXPECT_FALSE(r.preview);
  ASSERT_FALSE(r.phrase_candidates.empty());
  EXPECT_EQ(r.phrase_candidates[0].segments.size(), 1u);
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0], kSabay + " " + kSok);
  std::unordered_set<std::string> keys;
  // insert() reports false for a key already present, so two candidates that differ only in
  // whitespace fail here.
  for (const auto& c : r.candidates) EXPECT_TRUE(keys.insert(whitespace_free_key(c)).second) << c;
  // Each phrase text must be among the candidates, either as it stands or in a form with other
  // spacing.
  for (const auto& p : r.phrase_candidates) EXPECT_TRUE(keys.contains(whitespace_free_key(p.text)));
  EXPECT_TRUE(keys.contains("sabaysok"));  // the whole-text list follows
}

TEST_F(RefinementEngineTest, WorkerHintsAreTheFirstThreeKeys) {
  const RefinementResult r = run_worker("sok", 1);
  ASSERT_FALSE(r.phrase_candidates.empty());
  ASSERT_EQ(r.phrase_candidates[0].segments.size(), 1u);
  EXPECT_EQ(r.phrase_candidates[0].segments[0].output, kSok);
  // Five stored keys: the typed one, then the shorter, then bytewise.
  EXPECT_EQ(r.phrase_candidates[0].segments[0].roman_hints,
            (std::vector<std::string>{"sok", "sog", "sokk"}));
}

TEST_F(RefinementEngineTest, WorkerSendsEmptyResultsAndSurvivesAGoneReceiver) {
  const RefinementResult r = run_worker("...", 42);
  // A result is sent even when there is nothing to offer, with its text and generation filled in,
  // so the receiving side is not left waiting.
  EXPECT_EQ(r, (RefinementResult{"...", {}, {}, std::nullopt, 42}));

  RefinementSender sender;
  sender.get_future() = {};  // the bridge stopped listening
  // There is nothing to compare afterwards: the test passes if the worker returns without throwing
  // when its receiver is gone.
  refinement_worker_main(
      {"sok", std::make_shared<const Transliterator>(engine(*khmer_, kVisibleRefinerSettings)), {}},
      1, std::move(sender));
}

// Commands as the loop runs them: R refines the typed text, X another text, K is a key event,
// S any other command; F lets the started workers finish, D ends them without a result.
TEST_F(RefinementEngineTest, WorkersStartedAndPendingAnswers) {
  struct Case {
    const char* name;
    const char* ops;
    // This many start attempts throw before one succeeds.
    int failing_starts;
    bool full_engine;
    PreviewMode mode;
    // Counts successful starts only.
    int started;
    // F and D add no letter, so RFR has the two answers TF.
    const char* pending;  // one T or F per command
  };
  // The last request is remembered after its result is taken or its worker dies, so the same text
  // starts nothing new until a key clears it: RDSR starts one worker, RDKR two. A failed start is
  // not remembered, so the second R in that case does start one. While a worker is outstanding no
  // second one starts, even after a key, as RKR shows.
  const Case kCases[] = {
      {"same text twice", "RR", 0, true, PreviewMode::Eager, 1, "TT"},
      {"same text after its result was taken", "RFR", 0, true, PreviewMode::Eager, 1, "TF"},
      {"a key between", "RFKR", 0, true, PreviewMode::Eager, 2, "TFT"},
      {"a key while one is outstanding", "RKR", 0, true, PreviewMode::Eager, 1, "TTT"},
      {"deferred preview", "R", 0, true, PreviewMode::Deferred, 1, "T"},
      {"preview off", "R", 0, true, PreviewMode::Off, 0, "F"},
      {"first phase", "RR", 0, false, PreviewMode::Off, 0, "FF"},
      {"a text other than the typed one", "X", 0, true, PreviewMode::Eager, 0, "F"},
      {"a failed start, then the same text", "RR", 1, true, PreviewMode::Eager, 1, "FT"},
      {"a dead worker, then the same text", "RDSR", 0, true, PreviewMode::Eager, 1, "TFF"},
      {"a dead worker, then a key", "RDKR", 0, true, PreviewMode::Eager, 2, "TFT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::move_only_function<void()>> bodies;
    int started = 0;
    int failures_left = c.failing_starts;
    // Stands in for the thread starter and keeps each body instead of running it, so the case
    // decides when a worker finishes. It is installed anew for every case because it refers to
    // that case's locals. The exception is the kind std::thread throws when no thread can be
    // started.
    set_refinement_thread_starter([&](std::move_only_function<void()> body) {
      if (failures_left > 0) {
        --failures_left;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      bodies.push_back(std::move(body));
    });
    BridgeState state;
    state.session = session_over(*khmer_, "soksabay", c.full_engine, c.full_engine);
    state.session.preview_mode = c.mode;
    std::string pending;
    for (const char* op = c.ops; *op != '\0'; ++op) {
      if (*op == 'F' || *op == 'D') {
        // F runs every stored body and so sends its result. D merely destroys them, and their
        // senders go without one. The state notices neither until the next command polls.
        for (auto& body : bodies) {
          if (*op == 'F') body();
        }
        bodies.clear();
        continue;
      }
      // Polling comes before the command, so a finished result is taken and the receiver freed
      // before the command can ask for a new worker. In RFR the second R therefore answers F.
      poll_refinement_result(state);
      ResponseTimings timings;
      if (*op == 'R' || *op == 'X') {
        refine_composition_step(state, *op == 'R' ? "soksabay" : "soksabax", timings);
      } else if (*op == 'K') {
        // A key does two things: the higher generation makes a result still under way stale, and
        // clearing the last request lets the same text be refined again.
        ++state.key_event_generation;
        state.last_refinement_request.reset();
      }
      pending += refinement_outstanding(state) ? 'T' : 'F';
    }
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(pending, c.pending);
  }
}

TEST_F(RefinementEngineTest, DefaultStarterRunsTheWorkerOnItsOwnThread) {
  BridgeState state;
  state.session = session_over(*khmer_, "soksabay");
  ResponseTimings timings;
  refine_composition_step(state, "soksabay", timings);
  ASSERT_TRUE(state.refinement_receiver);
  // wait() blocks until the worker's thread has delivered but leaves the result in place, so the
  // poll that follows is sure to find it.
  state.refinement_receiver->wait();
  poll_refinement_result(state);
  EXPECT_FALSE(state.refinement_receiver);
  ASSERT_FALSE(state.session.candidates.empty());
  // The session began without candidates or a preview, so what is found here came from the
  // refinement.
  EXPECT_EQ(state.session.candidates[0], kSok + kSabay);
  EXPECT_TRUE(state.session.preview);
}

}  // namespace
}  // namespace lotrevan
