/*
 * Writes a response as JSON by walking it through one JsonWriter, whose calls fix the order of the
 * keys. The outer function writes the top-level fields and passes the writer to a helper for the
 * snapshot, which nests its own arrays and objects. Each begin call needs its end call in the same
 * function, and each key exactly one value after it. Only the timings and the pending flag are
 * left out when they do not apply.
 */
#include "bridge/src/response.h"

#include "common/src/json_writer.h"

namespace lotrevan {
namespace {

// Writes the value only; the caller must have written the key just before.
void write_strings(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.string_value(t);
  w.end_array();
}

void write_snapshot(JsonWriter& w, const SessionSnapshot& s) {
  w.begin_object();
  w.key("enabled").bool_value(s.enabled);
  w.key("focused").bool_value(s.focused);
  w.key("input_mode").string_value(input_mode_name(s.input_mode));
  w.key("preedit").string_value(s.preedit);
  w.key("raw_preedit").string_value(s.raw_preedit);
  w.key("candidates");
  write_strings(w, s.candidates);
  w.key("candidate_display").begin_array();
  for (const auto& c : s.candidate_display) {
    w.begin_object();
    w.key("output").string_value(c.output);
    w.key("recommended").bool_value(c.recommended);
    w.key("roman_hints");
    write_strings(w, c.roman_hints);
    w.key("is_raw_fallback").bool_value(c.is_raw_fallback);
    w.key("from_model").bool_value(c.from_model);
    w.end_object();
  }
  w.end_array();
  // The key is written even when there is no index, so a reader finds it in every snapshot. The
  // same goes for the focused and edited segment indexes.
  w.key("selected_index").optional_uint_value(s.selected_index);
  w.key("segmented_active").bool_value(s.segmented_active);
  w.key("focused_segment_index").optional_uint_value(s.focused_segment_index);
  w.key("segment_edit_active").bool_value(s.segment_edit_active);
  w.key("segment_edit_index").optional_uint_value(s.segment_edit_index);
  w.key("segment_preview").begin_array();
  for (const auto& item : s.segment_preview) {
    w.begin_object();
    w.key("output").string_value(item.output);
    w.key("input").string_value(item.input);
    w.key("focused").bool_value(item.focused);
    w.end_object();
  }
  w.end_array();
  w.key("phrase_candidates").begin_array();
  for (const auto& p : s.phrase_candidates) {
    w.begin_object();
    w.key("text").string_value(p.text);
    w.key("segments").begin_array();
    for (const auto& seg : p.segments) {
      // A phrase segment begins with its input, unlike the display items.
      w.begin_object();
      w.key("input").string_value(seg.input);
      w.key("output").string_value(seg.output);
      w.key("roman_hints");
      write_strings(w, seg.roman_hints);
      w.end_object();
    }
    w.end_array();
    w.key("from_model").bool_value(p.from_model);
    w.key("lexicon_verified").bool_value(p.lexicon_verified);
    w.end_object();
  }
  w.end_array();
  // Unlike the other indexes this one has no absent form; whether it points at anything depends on
  // the phrase list above.
  w.key("selected_phrase_index").uint_value(s.selected_phrase_index);
  w.key("cursor_location").begin_object();
  // Written as signed numbers, unlike the indexes.
  w.key("x").int_value(s.cursor_location.x);
  w.key("y").int_value(s.cursor_location.y);
  w.key("width").int_value(s.cursor_location.width);
  w.key("height").int_value(s.cursor_location.height);
  w.end_object();
  w.end_object();
}

}  // namespace

// The first two names are also the values that `--initial-input-mode` accepts. With no default
// case a compiler can warn when an enumerator is added; the last return serves only values outside
// the enum.
std::string_view input_mode_name(InputMode mode) {
  switch (mode) {
    case InputMode::Roman:
      return "roman";
    case InputMode::Nida:
      return "nida";
    case InputMode::CharPick:
      return "char_pick";
  }
  return "roman";
}

std::string write_response_json(const BridgeResponse& r) {
  JsonWriter w(128);
  w.begin_object();
  w.key("ok").bool_value(r.ok);
  w.key("consumed").bool_value(r.consumed);
  w.key("commit_text").optional_string_value(r.commit_text);
  w.key("history_changed").bool_value(r.history_changed);
  w.key("readiness").string_value(readiness_name(r.readiness));
  w.key("snapshot");
  write_snapshot(w, r.snapshot);
  w.key("error").optional_string_value(r.error);
  // An untimed command has no timings object rather than one full of zeros. Inside it, a step the
  // command did not measure shows its initial 0.
  if (r.timings) {
    const ResponseTimings& t = *r.timings;
    w.key("timings").begin_object();
    w.key("wait_refiner_ms").double_value(t.wait_refiner_ms);
    w.key("sync_segpreview_ms").double_value(t.sync_segpreview_ms);
    w.key("process_event_ms").double_value(t.process_event_ms);
    w.key("history_save_ms").double_value(t.history_save_ms);
    w.key("snapshot_ms").double_value(t.snapshot_ms);
    w.key("total_ms").double_value(t.total_ms);
    w.end_object();
  }
  // A reader must take a missing key as false.
  if (r.refinement_pending) w.key("refinement_pending").bool_value(true);
  w.end_object();
  return w.take();
}

}  // namespace lotrevan
