// Command decoding and response-like JSON writing, the per-key-event JSON work.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/src/command.h"
#include "common/src/json_writer.h"

namespace lotrevan {
namespace {

// The line is built once outside the loop, so an iteration times the decode of one fixed command
// plus the destruction of its result.
void BM_DecodeKeyEvent(benchmark::State& state) {
  const std::string line = R"({"cmd":"process_key_event","keyval":107,"keycode":45,"state":0})";
  for (auto _ : state) {
    auto command = decode_bridge_command(line);
    benchmark::DoNotOptimize(command);
  }
  state.SetItemsProcessed(state.iterations());
  // Throughput counts the input bytes of the command line, without a line terminator.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecodeKeyEvent);

// Same method as the key event, but the payload is one text field instead of three integers.
void BM_DecodeRefineComposition(benchmark::State& state) {
  const std::string line = R"({"cmd":"refine_composition","raw_preedit":"khnhomtowphsar"})";
  for (auto _ : state) {
    auto command = decode_bridge_command(line);
    benchmark::DoNotOptimize(command);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecodeRefineComposition);

// A line of state.range(0) bytes, mostly one long text and one ignored array:
// the time per byte should stay flat as the line grows.
void BM_DecodeHugeLine(benchmark::State& state) {
  // The argument is a target, not the exact length. For 65536 the array part grows in 17-byte
  // steps to 32777 bytes, the first length not below 32768; the text then brings the line to
  // 65565.
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string line = R"({"cmd":"refine_composition","pad":[)";
  while (line.size() < size / 2) line += "1.5,{\"k\":[null]},";
  // Each padding step ends in a comma, so the final 0 is needed to keep the array valid JSON
  // before it is closed. The text makes up the second half of the line.
  line += "0],\"raw_preedit\":\"" + std::string(size / 2, 'a') + "\"}";
  for (auto _ : state) {
    auto command = decode_bridge_command(line);
    benchmark::DoNotOptimize(command);
  }
  // Uses the real line length, not the argument, so the overshoot does not skew the rate. Equal
  // bytes per second across the three sizes means linear decoding.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecodeHugeLine)->Arg(1 << 16)->Arg(1 << 20)->Arg(8 << 20);

// Shaped like a key-event response: flags, a snapshot with ten Khmer
// candidates and their display entries, a cursor location and timings.
std::string write_response_like() {
  // A hex escape takes in every hex digit that follows it, so a literal letter such as a or b
  // placed right after one would change the byte. The last entry is plain ASCII.
  static const char* const kCandidates[] = {
      "\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x89\xE1\x9E\xBB\xE1\x9F\x86",
      "\xE1\x9E\x81\xE1\x9F\x92",
      "\xE1\x9E\x81\xE1\x9E\xB6\xE1\x9E\x84",
      "\xE1\x9E\x81\xE1\x9F\x82\xE1\x9E\x98\xE1\x9E\x9A",
      "\xE1\x9E\x81\xE1\x9E\xBB\xE1\x9E\x9F",
      "\xE1\x9E\x81\xE1\x9F\x84\xE1\x9E\x84",
      "\xE1\x9E\x81\xE1\x9E\xBD\xE1\x9E\x9A",
      "\xE1\x9E\x81\xE1\x9F\x86",
      "\xE1\x9E\x81\xE1\x9E\xB7\xE1\x9E\x8F",
      "kh"};
  // A new writer for each call, so no text carries over between responses.
  JsonWriter w;
  w.begin_object();
  w.key("ok").bool_value(true).key("consumed").bool_value(true);
  w.key("commit_text").null_value().key("history_changed").bool_value(false);
  w.key("readiness").string_value("full");
  w.key("snapshot").begin_object();
  w.key("enabled").bool_value(true).key("focused").bool_value(true);
  w.key("input_mode").string_value("roman");
  w.key("preedit").string_value(kCandidates[0]).key("raw_preedit").string_value("khnhom");
  w.key("candidates").begin_array();
  for (const char* c : kCandidates) w.string_value(c);
  w.end_array();
  w.key("candidate_display").begin_array();
  // The same ten strings are written a second time, now one object per candidate; the object
  // opened here is closed at the end of the second chain, inside the loop body.
  for (const char* c : kCandidates) {
    w.begin_object().key("output").string_value(c).key("recommended").bool_value(false);
    w.key("roman_hints").begin_array().string_value("khnhom").string_value("knhom").end_array();
    w.key("is_raw_fallback").bool_value(false).key("from_model").bool_value(false).end_object();
  }
  w.end_array();
  w.key("selected_index").uint_value(0).key("segmented_active").bool_value(false);
  w.key("focused_segment_index").null_value().key("segment_edit_active").bool_value(false);
  w.key("segment_edit_index").null_value();
  w.key("segment_preview").begin_array().end_array();
  w.key("phrase_candidates").begin_array().end_array();
  w.key("selected_phrase_index").uint_value(0);
  // The negative x takes the signed path of the writer, unlike the indexes above, which use
  // uint_value.
  w.key("cursor_location").begin_object().key("x").int_value(-5).key("y").int_value(120);
  w.key("width").int_value(1).key("height").int_value(16).end_object();
  // Closes the snapshot, so error and timings become members of the outer object.
  w.end_object();
  w.key("error").null_value();
  w.key("timings").begin_object();
  w.key("wait_refiner_ms").double_value(0.0).key("sync_segpreview_ms").double_value(0.0);
  // Values with many digits sit beside plain zeros, so both short and long number formatting are
  // timed.
  w.key("process_event_ms").double_value(3.251977).key("history_save_ms").double_value(0.0);
  w.key("snapshot_ms").double_value(0.012043).key("total_ms").double_value(3.3166290000000003);
  w.end_object();
  w.end_object();
  return w.take();
}

void BM_WriteResponseLike(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_response_like();
    // The response is the same each time, so the size from the last iteration holds for all of
    // them.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["bytes_per_response"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteResponseLike);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
