/*
 * Drives the command loop in-process, through handle_line for raw text and run_command for decoded
 * commands, and checks both the answer and the state left behind. The states have no warm-up
 * channel, so nothing here waits on a thread. Several tests write session fields directly to reach
 * a situation without typing it in.
 */
#include "bridge/src/command_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/tests/bridge_fixture.h"

namespace lotrevan {
namespace {

std::string key_line(std::uint32_t keyval, std::uint32_t state = 0) {
  return R"({"cmd":"process_key_event","keyval":)" + std::to_string(keyval) +
         R"(,"keycode":0,"state":)" + std::to_string(state) + "}";
}

// The same event as key_line but already decoded, so the JSON decoder is not involved.
BridgeCommand key_command(std::uint32_t keyval, std::uint32_t state = 0) {
  return BridgeCommand{BridgeCommand::ProcessKeyEvent{keyval, 0, state}};
}

TEST(CommandLoop, BlankLinesGetNoAnswer) {
  BridgeState state = first_phase_state(nullptr);
  // Blank goes beyond ASCII here: the byte escapes are U+3000 and U+00A0, which JSON itself does
  // not accept as white space.
  for (const char* line : {"", "\n", "\r\n", "   \n", "\t\xE3\x80\x80\n", "\xC2\xA0\n", "\r"}) {
    const LineOutcome outcome = handle_line(state, line);
    EXPECT_FALSE(outcome.answer.has_value()) << testing::PrintToString(line);
    EXPECT_FALSE(outcome.stop);
  }
  EXPECT_TRUE(handle_line(state, "{\"cmd\":\"snapshot\"}\r\n").answer.has_value());
}

TEST(CommandLoop, UndecodableLineChangesNothing) {
  BridgeState state = first_phase_state(nullptr);
  // One real key gives the state a count of 1 and the text "k", so a bad line that counted or
  // cleared anything would show.
  handle_line(state, key_line('k'));
  ASSERT_EQ(state.key_event_generation, 1u);
  state.readiness = Readiness::FullPending;
  // Keeps the answer as it stands before the bad lines; the text "x" is only a filler that is cut
  // off below.
  const std::string before = write_response_json(error_response(state, "x"));

  struct Case {
    const char* line;
    const char* error;
  };
  // A no-break space before a command does not make the line blank, so the decoder gets it and
  // refuses it at column 1. In the second row the first object is 18 characters long, which puts
  // the trailing text at column 19.
  const Case cases[] = {
      {"\xC2\xA0{\"cmd\":\"snapshot\"}", "invalid command: expected value at line 1 column 1"},
      {"{\"cmd\":\"snapshot\"}{\"cmd\":\"snapshot\"}",
       "invalid command: trailing characters at line 1 column 19"},
      {"{\"cmd\":\"process_key_event\",\"keyval\":65}", "invalid command: missing field `keycode`"},
  };
  for (const auto& c : cases) {
    const LineOutcome outcome = handle_line(state, c.line);
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.stop);
    // Everything before the error field must equal the earlier answer, and the error has to be the
    // last field.
    const std::string expected =
        before.substr(0, before.find("\"error\":")) + "\"error\":\"" + c.error + "\"}";
    EXPECT_EQ(*outcome.answer, expected);
  }
  EXPECT_EQ(state.key_event_generation, 1u);
  EXPECT_EQ(state.readiness, Readiness::FullPending);
  EXPECT_EQ(state.session.raw_input, "k");
}

TEST(CommandLoop, KeyEventsCountAndTimeTheirSteps) {
  BridgeState state = first_phase_state(nullptr);
  // Seeded so that its clearing can be seen, even for a key that is not consumed.
  state.last_refinement_request = "k";
  // Control held: not consumed, still counted.
  BridgeResponse r = run_command(state, key_command('k', 0x4));
  EXPECT_FALSE(r.consumed);
  EXPECT_EQ(state.key_event_generation, 1u);
  EXPECT_FALSE(state.last_refinement_request.has_value());
  ASSERT_TRUE(r.timings.has_value());
  EXPECT_EQ(r.timings->wait_refiner_ms, 0.0);
  EXPECT_EQ(r.timings->sync_segpreview_ms, 0.0);
  EXPECT_GT(r.timings->history_save_ms, 0.0);  // measured even when nothing is saved
  EXPECT_GE(r.timings->total_ms, r.timings->process_event_ms + r.timings->snapshot_ms);

  run_command(state, key_command('k'));
  // Return in phase_a is timed even without a warm-up to wait for; KP_Enter too.
  for (std::uint32_t enter : {0xFF0Du, 0xFF8Du}) {
    r = run_command(state, key_command(enter));
    ASSERT_TRUE(r.timings.has_value());
    EXPECT_GT(r.timings->wait_refiner_ms, 0.0);
  }
  // Four events: the control key, the plain k and the two Enter keys.
  EXPECT_EQ(state.key_event_generation, 4u);

  // With readiness at Failed the wait step is skipped, so its time is exactly 0.
  state.readiness = Readiness::Failed;
  r = run_command(state, key_command(0xFF0D));
  EXPECT_EQ(r.timings->wait_refiner_ms, 0.0);
}

TEST(CommandLoop, SelectPhraseBuildsOnePreviewSegmentPerPhraseSegment) {
  BridgeState state = first_phase_state(nullptr);
  Session& s = state.session;
  // The segment inputs below join to this text: "knh" covers 0 to 3 and "omtov" 3 to 8, the
  // offsets expected in the preview.
  s.raw_input = "knhomtov";
  s.candidates = {"c0", "c1"};
  s.selected_index = 1;
  s.phrase_candidates = {
      {.text = "whole", .segments = {}, .from_model = false, .lexicon_verified = false},
      {.text = "AB",
       .segments = {{.input = "knh", .output = "A", .roman_hints = {}},
                    {.input = "omtov", .output = "B", .roman_hints = {}}},
       .from_model = false,
       .lexicon_verified = true}};

  // With two phrases, index 2 is the first one out of range; it is not consumed and makes no
  // preview.
  BridgeResponse r = run_command(state, BridgeCommand{BridgeCommand::SelectPhrase{2}});
  EXPECT_FALSE(r.consumed);
  EXPECT_FALSE(s.preview.has_value());

  r = run_command(state, BridgeCommand{BridgeCommand::SelectPhrase{1}});
  EXPECT_TRUE(r.consumed);
  ASSERT_TRUE(s.preview.has_value());
  EXPECT_EQ(*s.preview,
            (SegmentedPreview{.raw_text = "knhomtov",
                              .segments = {{"knh", {"A"}, 0, 3, 0}, {"omtov", {"B"}, 3, 8, 0}},
                              .focus = 0}));
  // Selecting sets the preview, the moved flag and the phrase index, while the raw text and the
  // word candidates stay as they were.
  EXPECT_TRUE(s.selection_moved);
  EXPECT_EQ(s.selected_phrase_index, 1u);
  EXPECT_EQ(s.raw_input, "knhomtov");
  EXPECT_EQ(s.candidates, (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(s.selected_index, 1u);

  // Phrase 0 has no segments, so the preview becomes one segment over the whole text, 0 to 8.
  run_command(state, BridgeCommand{BridgeCommand::SelectPhrase{0}});
  EXPECT_EQ(s.preview->segments, (std::vector<PreviewSegment>{{"knhomtov", {"whole"}, 0, 8, 0}}));
}

TEST(CommandLoop, InputModeCommands) {
  BridgeState state = first_phase_state(nullptr);
  Session& s = state.session;
  s.raw_input = "ab";
  BridgeResponse r =
      run_command(state, BridgeCommand{BridgeCommand::SetInputMode{InputMode::Roman}});
  EXPECT_FALSE(r.consumed);
  EXPECT_EQ(s.raw_input, "ab");  // the same mode: nothing cleared

  r = run_command(state, BridgeCommand{BridgeCommand::SetInputMode{InputMode::CharPick}});
  EXPECT_EQ(s.input_mode, InputMode::CharPick);
  EXPECT_EQ(s.raw_input, "");

  struct Step {
    InputMode from;
    InputMode to;
  };
  // The toggle is no cycle through three modes: CharPick and Nida both lead to Roman, and Roman
  // leads to Nida.
  for (const Step step :
       {Step{InputMode::CharPick, InputMode::Roman}, Step{InputMode::Roman, InputMode::Nida},
        Step{InputMode::Nida, InputMode::Roman}}) {
    s.input_mode = step.from;
    s.raw_input = "ab";
    r = run_command(state, BridgeCommand{BridgeCommand::ToggleInputMode{}});
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(s.input_mode, step.to);
    EXPECT_EQ(s.raw_input, "");
    EXPECT_FALSE(r.timings.has_value());
  }
}

TEST(CommandLoop, ShutdownStopsAfterItsAnswer) {
  BridgeState state = first_phase_state(nullptr);
  // The stop flag comes along with the answer, so the caller can still write the answer before it
  // ends the loop.
  const LineOutcome outcome = handle_line(state, "[\"shutdown\"]\n");
  ASSERT_TRUE(outcome.answer.has_value());
  EXPECT_TRUE(outcome.stop);
  EXPECT_TRUE(outcome.answer->starts_with("{\"ok\":true,"));
}

}  // namespace
}  // namespace lotrevan
