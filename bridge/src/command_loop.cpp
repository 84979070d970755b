/*
 * Reads command lines from standard input, runs each against the one BridgeState and writes one
 * JSON line back. The loop ends on shutdown, end of input, or a failed read or write; a line that
 * does not decode gets an error answer and the loop goes on. run_command polls for background
 * results before the command's own step, polls the warm-up again after it, and takes the snapshot
 * last, so the answer shows the state after all of these.
 */
#include "bridge/src/command_loop.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "bridge/src/line_reader.h"
#include "bridge/src/progress.h"
#include "bridge/src/refinement.h"
#include "bridge/src/upgrade.h"
#include "common/src/text.h"
#include "common/src/utf8.h"
#include "session/src/snapshot.h"
#include "session/src/user_history.h"

namespace lotrevan {
namespace {

// X11 key symbols of the two Enter keys, in the same numbering as the list in
// triggers_deferred_preview.
constexpr std::uint32_t kReturn = 0xFF0D;
constexpr std::uint32_t kKpEnter = 0xFF8D;

// Writes all of `text`; false when the descriptor refuses it.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // The call was interrupted before it wrote anything, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only a part: if 60 of 100 bytes went out, the next round sends the other
    // 40.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void process_key_event(BridgeState& state, const BridgeCommand::ProcessKeyEvent& key,
                       BridgeResponse& response, ResponseTimings& timings) {
  // Every key event counts, consumed or not.
  state.key_event_generation += 1;
  // The remembered request covers only the time since the last key event, so each new key forgets
  // it before anything else happens.
  state.last_refinement_request.reset();

  // The wait has to come before handle_key, or this Enter would be handled without it. Its time is
  // reported apart from process_event_ms.
  if ((key.keyval == kReturn || key.keyval == kKpEnter) && state.readiness == Readiness::PhaseA) {
    const MonoTime mark = mono_now();
    enter_wait_for_full_engine(state);
    timings.wait_refiner_ms = millis_since(mark);
  }

  Session& session = state.session;
  // In deferred mode the preview is built only when a key from this set arrives, and before
  // handle_key so that the key finds it. An existing preview is kept, and empty input builds none.
  if (triggers_deferred_preview(key.keyval) && state.full_preview_mode == PreviewMode::Deferred &&
      !session.preview && !session.raw_input.empty()) {
    const MonoTime mark = mono_now();
    // A copy, so the argument does not alias the session's own raw_input during the rebuild.
    const std::string text = session.raw_input;
    session.rebuild_segmented_preview(text);
    timings.sync_segpreview_ms = millis_since(mark);
  }

  MonoTime mark = mono_now();
  KeyEventResult result = session.handle_key(key.keyval, key.keycode, key.state);
  timings.process_event_ms = millis_since(mark);

  mark = mono_now();
  if (result.history_changed) {
    // A failed save sets the error text but leaves `ok` alone, and the key's result is still
    // filled in below.
    if (auto saved = save_user_history(session.history); !saved) {
      // The counts stay in memory; the next save writes them all.
      response.error = std::move(saved.error());
    }
  }
  timings.history_save_ms = millis_since(mark);

  response.consumed = result.consumed;
  response.commit_text = std::move(result.commit_text);
  response.history_changed = result.history_changed;
}

// Replaces the session's preview with one built from the chosen phrase, each segment having a
// single alternative. An index past the list changes nothing, and the false result becomes
// `consumed` in the answer.
bool select_phrase(Session& session, std::uint64_t index) {
  if (index >= session.phrase_candidates.size()) return false;
  const PhraseCandidate& phrase = session.phrase_candidates[index];
  std::vector<PreviewSegment> segments;
  if (phrase.segments.empty()) {
    // A phrase without segments becomes one piece that spans the entire raw input.
    segments.push_back(PreviewSegment{.piece = session.raw_input,
                                      .alternatives = {phrase.text},
                                      .start = 0,
                                      .end = char_count(session.raw_input),
                                      .selected = 0});
  } else {
    // Ranges count characters, not bytes, and each starts where the last ended: inputs of 3 and 2
    // characters get 0 to 3 and 3 to 5.
    std::uint64_t start = 0;
    for (const auto& seg : phrase.segments) {
      const std::uint64_t end = start + char_count(seg.input);
      segments.push_back(PreviewSegment{.piece = seg.input,
                                        .alternatives = {seg.output},
                                        .start = start,
                                        .end = end,
                                        .selected = 0});
      start = end;
    }
  }
  session.preview =
      SegmentedPreview{.raw_text = session.raw_input, .segments = std::move(segments), .focus = 0};
  session.selection_moved = true;
  session.selected_phrase_index = index;
  return true;
}

void set_input_mode(Session& session, InputMode mode) {
  // Setting the mode already in force must not throw away what is being typed; only a real change
  // clears the composition.
  if (session.input_mode == mode) return;
  session.input_mode = mode;
  session.clear_composition();
}

// The command's own step; timed commands fill `timings`.
void dispatch(BridgeState& state, const BridgeCommand& command, BridgeResponse& response,
              std::optional<ResponseTimings>& timings) {
  Session& session = state.session;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, BridgeCommand::ProcessKeyEvent>) {
          // Having timings at all marks a timed command: run_command adds the snapshot and total
          // times only when they are present.
          timings.emplace();
          process_key_event(state, c, response, *timings);
        } else if constexpr (std::is_same_v<C, BridgeCommand::RefineComposition>) {
          timings.emplace();
          refine_composition_step(state, c.raw_preedit, *timings);
        } else if constexpr (std::is_same_v<C, BridgeCommand::RefreshSegmentedPreview>) {
          timings.emplace();
          const MonoTime mark = mono_now();
          session.rebuild_segmented_preview(c.raw_preedit);
          timings->process_event_ms = millis_since(mark);
        } else if constexpr (std::is_same_v<C, BridgeCommand::SetInputMode>) {
          set_input_mode(session, c.input_mode);
        } else if constexpr (std::is_same_v<C, BridgeCommand::ToggleInputMode>) {
          // Roman goes to Nida and every other mode goes back to Roman, so the mode always changes
          // and the composition is cleared without a test.
          session.input_mode =
              session.input_mode == InputMode::Roman ? InputMode::Nida : InputMode::Roman;
          session.clear_composition();
          response.consumed = true;
        } else if constexpr (std::is_same_v<C, BridgeCommand::FocusIn>) {
          session.focused = true;
        } else if constexpr (std::is_same_v<C, BridgeCommand::FocusOut>) {
          session.focused = false;
          session.clear_composition();
        } else if constexpr (std::is_same_v<C, BridgeCommand::Reset>) {
          session.clear_composition();
        } else if constexpr (std::is_same_v<C, BridgeCommand::Enable>) {
          session.enabled = true;
        } else if constexpr (std::is_same_v<C, BridgeCommand::Disable>) {
          session.enabled = false;
          session.clear_composition();
        } else if constexpr (std::is_same_v<C, BridgeCommand::SetCursorLocation>) {
          session.cursor_location =
              CursorLocation{.x = c.x, .y = c.y, .width = c.width, .height = c.height};
        } else if constexpr (std::is_same_v<C, BridgeCommand::SelectPhrase>) {
          response.consumed = select_phrase(session, c.index);
        } else {
          // snapshot and shutdown change nothing.
          static_assert(std::is_same_v<C, BridgeCommand::Snapshot> ||
                        std::is_same_v<C, BridgeCommand::Shutdown>);
        }
      },
      command.command);
}

}  // namespace

bool triggers_deferred_preview(std::uint32_t keyval) {
  switch (keyval) {
    case 0xFF51:  // Left
    case 0xFF52:  // Up
    case 0xFF53:  // Right
    case 0xFF54:  // Down
    case 0xFF89:  // KP_Tab
    case 0xFF96:  // KP_Left
    case 0xFF98:  // KP_Right
    case 0xFF99:  // KP_Down
    case 0x20:    // space
      return true;
    default:
      // Digits 1 to 9 of the main row and of the keypad; zero (0x30 and 0xFFB0) falls outside both
      // ranges.
      return (keyval >= 0x31 && keyval <= 0x39) || (keyval >= 0xFFB1 && keyval <= 0xFFB9);
  }
}

BridgeResponse run_command(BridgeState& state, const BridgeCommand& command) {
  const MonoTime total_start = mono_now();
  // Polled before the command, so that a result which has already arrived is taken in first.
  poll_full_warmup(state);
  poll_refinement_result(state);

  BridgeResponse response;
  std::optional<ResponseTimings> timings;
  dispatch(state, command, response, timings);
  // Read straight after the command's step, so it also covers a refinement which that step
  // started.
  response.refinement_pending = refinement_outstanding(state);

  // Catches a warm-up that finished while the command ran. This and the install come before the
  // snapshot, so the snapshot and the readiness below describe the same moment.
  poll_full_warmup(state);
  install_parked_engine_if_idle(state);

  const MonoTime snapshot_start = mono_now();
  response.snapshot = state.session.snapshot();
  if (timings) {
    timings->snapshot_ms = millis_since(snapshot_start);
    // Includes both polls and the snapshot, but not the writing of the JSON.
    timings->total_ms = millis_since(total_start);
  }
  response.readiness = state.readiness;
  response.timings = timings;
  return response;
}

// Reports the state as it stands: nothing is polled or installed, and no key event is counted.
BridgeResponse error_response(const BridgeState& state, std::string error) {
  BridgeResponse response;
  response.ok = false;
  response.readiness = state.readiness;
  response.snapshot = state.session.snapshot();
  response.error = std::move(error);
  return response;
}

LineOutcome handle_line(BridgeState& state, std::string_view line) {
  // A carriage return is removed only in front of a removed newline; one at the end of an
  // unterminated line stays.
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // A blank line gets no answer at all, so answers do not pair with lines one to one.
  if (is_all_white_space(line)) return {};
  auto command = decode_bridge_command(line);
  if (!command) {
    return {
        write_response_json(error_response(state, "invalid command: " + command.error().display())),
        false};
  }
  // Shutdown still runs and is answered like the others; the flag stops the loop after that
  // answer.
  const bool stop = std::holds_alternative<BridgeCommand::Shutdown>(command->command);
  return {write_response_json(run_command(state, *command)), stop};
}

void run_command_loop(BridgeState& state) {
  LineReader reader(STDIN_FILENO);
  while (true) {
    auto next = reader.next();
    // End of input is a normal stop and writes nothing.
    if (std::holds_alternative<LineReader::EndOfInput>(next)) return;
    if (auto* failure = std::get_if<LineReader::ReadError>(&next)) {
      std::string answer =
          write_response_json(error_response(state, "stdin read error: " + failure->message));
      answer += '\n';
      write_all(STDOUT_FILENO, answer);  // the loop stops either way
      return;
    }
    LineOutcome outcome = handle_line(state, std::get<LineReader::Line>(next).text);
    if (outcome.answer) {
      // Added to the answer first, so that text and line end are handed to write_all together.
      outcome.answer->push_back('\n');
      // With SIGPIPE ignored in main, a closed output comes back as false here and ends the loop.
      if (!write_all(STDOUT_FILENO, *outcome.answer)) return;
    }
    if (outcome.stop) return;
  }
}

}  // namespace lotrevan
