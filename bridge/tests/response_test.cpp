/*
 * Compares the whole JSON text of write_response_json with literal strings, so key order, commas,
 * escapes and number forms are pinned down to the byte. The first test grows one response step by
 * step and extends a shared prefix with the optional keys; the second fills nested records with
 * values at the edges of their types. Nothing is parsed back, so a reordered key fails even where
 * the JSON means the same.
 */
#include "bridge/src/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lotrevan {
namespace {

// Expected text of a snapshot with nothing set but enabled and focused. Unset indexes print as
// null and empty lists as [], while selected_phrase_index prints 0.
constexpr std::string_view kEmptySnapshot =
    R"({"enabled":true,"focused":true,"input_mode":"roman","preedit":"","raw_preedit":"",)"
    R"("candidates":[],"candidate_display":[],"selected_index":null,"segmented_active":false,)"
    R"("focused_segment_index":null,"segment_edit_active":false,"segment_edit_index":null,)"
    R"("segment_preview":[],"phrase_candidates":[],"selected_phrase_index":0,)"
    R"("cursor_location":{"x":0,"y":0,"width":0,"height":0}})";

// Fields left alone here keep their defaults, and kEmptySnapshot spells those out; a changed
// default has to be changed there too.
BridgeResponse empty_full_response() {
  BridgeResponse r;
  r.readiness = Readiness::Full;
  r.snapshot.enabled = true;
  r.snapshot.focused = true;
  return r;
}

TEST(ResponseJson, OptionalKeysLeaveNoComma) {
  // The closing brace is left off so that each check can append its optional keys before it.
  const std::string head =
      R"({"ok":true,"consumed":false,"commit_text":null,"history_changed":false,"readiness":"full","snapshot":)" +
      std::string(kEmptySnapshot) + R"(,"error":null)";
  BridgeResponse r = empty_full_response();
  EXPECT_EQ(write_response_json(r), head + "}");

  // The response is reused, so each step adds one optional key to the state before it.
  r.refinement_pending = true;
  EXPECT_EQ(write_response_json(r), head + R"(,"refinement_pending":true})");

  // Set after refinement_pending, yet expected before it: the writer's order counts, not the order
  // of assignment. The fractions 3.25, 0.125 and 3.5 are exact in binary.
  r.timings = ResponseTimings{.wait_refiner_ms = 0.0,
                              .sync_segpreview_ms = 0.0,
                              .process_event_ms = 3.25,
                              .history_save_ms = 0.0,
                              .snapshot_ms = 0.125,
                              .total_ms = 3.5};
  EXPECT_EQ(
      write_response_json(r),
      head +
          R"(,"timings":{"wait_refiner_ms":0.0,"sync_segpreview_ms":0.0,"process_event_ms":3.25,)"
          R"("history_save_ms":0.0,"snapshot_ms":0.125,"total_ms":3.5},"refinement_pending":true})");
}

TEST(ResponseJson, NestedRecordsAndValueForms) {
  BridgeResponse r;
  r.ok = false;
  r.consumed = true;
  // Mixes characters that need an escape (quote, backslash, tab, newline, 0x1B) with ones written
  // as they are: the slash, 0x7F and a three-byte UTF-8 letter. The t after the backslash is a
  // plain letter.
  r.commit_text = std::string("q\"b\\t\tn\nE\x1b/\x7f\xE1\x9E\x80");
  r.readiness = Readiness::FullPending;
  r.error = "bad";
  SessionSnapshot& s = r.snapshot;
  s.input_mode = InputMode::CharPick;
  s.candidates = {"a"};
  s.candidate_display = {{.output = "a",
                          .recommended = true,
                          .roman_hints = {"h1", "h2"},
                          .is_raw_fallback = false,
                          .from_model = false}};
  s.selected_index = 0;
  s.segmented_active = true;
  s.focused_segment_index = 7;
  s.segment_edit_active = true;
  // The largest 64-bit unsigned value; a writer going through a signed or floating type would
  // change its digits.
  s.segment_edit_index = 18446744073709551615ull;
  s.segment_preview = {{.output = "o", .input = "i", .focused = true}};
  s.phrase_candidates = {{.text = "t",
                          .segments = {{.input = "in", .output = "out", .roman_hints = {}}},
                          .from_model = true,
                          .lexicon_verified = false}};
  s.selected_phrase_index = 3;
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int.
  s.cursor_location = {.x = -5, .y = 2147483647, .width = -2147483647 - 1, .height = 0};
  // One value for each number form: 1234.0 keeps its ".0", 0.00012 stays plain, 0.000001 and 1e16
  // turn to exponent form, and NaN becomes null.
  r.timings = ResponseTimings{.wait_refiner_ms = 12.5,
                              .sync_segpreview_ms = 1234.0,
                              .process_event_ms = 0.00012,
                              .history_save_ms = 0.000001,
                              .snapshot_ms = 1e16,
                              .total_ms = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(
      write_response_json(r),
      R"({"ok":false,"consumed":true,"commit_text":"q\"b\\t\tn\nE\u001b/)"
      "\x7f\xE1\x9E\x80"
      R"(","history_changed":false,"readiness":"full_pending","snapshot":{"enabled":true,)"
      R"("focused":false,"input_mode":"char_pick","preedit":"","raw_preedit":"","candidates":["a"],)"
      R"("candidate_display":[{"output":"a","recommended":true,"roman_hints":["h1","h2"],)"
      R"("is_raw_fallback":false,"from_model":false}],"selected_index":0,"segmented_active":true,)"
      R"("focused_segment_index":7,"segment_edit_active":true,)"
      R"("segment_edit_index":18446744073709551615,)"
      R"("segment_preview":[{"output":"o","input":"i","focused":true}],)"
      R"("phrase_candidates":[{"text":"t","segments":[{"input":"in","output":"out","roman_hints":[]}],)"
      R"("from_model":true,"lexicon_verified":false}],"selected_phrase_index":3,)"
      R"("cursor_location":{"x":-5,"y":2147483647,"width":-2147483648,"height":0}},"error":"bad",)"
      R"("timings":{"wait_refiner_ms":12.5,"sync_segpreview_ms":1234.0,"process_event_ms":0.00012,)"
      R"("history_save_ms":1e-6,"snapshot_ms":1e+16,"total_ms":null}})");
}

}  // namespace
}  // namespace lotrevan
