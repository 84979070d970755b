/*
 * Refines the candidates of a composition in two stages. A refine step first splits the text on
 * the calling thread, then may start a detached worker that decodes the same text from its own job
 * and answers through a promise. A later poll takes the answer without waiting and installs it
 * only if the session still fits it. The receiver held in the bridge state marks the outstanding
 * worker: while it is set no other is started, and the poll clears it.
 */
#include "bridge/src/refinement.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>
#include <utility>

#include "bridge/src/bridge_state.h"
#include "bridge/src/response.h"
#include "common/src/float_format.h"
#include "session/src/candidates.h"

namespace lotrevan {

namespace {

// Nobody joins the thread, so the body must own everything it uses.
void start_detached(std::move_only_function<void()> body) { std::thread(std::move(body)).detach(); }

RefinementThreadStarter& thread_starter() {
  static RefinementThreadStarter starter = start_detached;
  return starter;
}

// U+1780..U+17FF is E1 9E 80..E1 9F BF in UTF-8; E1 is always a lead byte.
bool holds_khmer_letter(std::string_view text) {
  // Stopping one byte early keeps the look at the following byte in range, for empty text too.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xE1) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0x9E || next == 0x9F) return true;
    }
  }
  return false;
}

// Without a preview the phrase readings lead; a later text with a key already seen is a repeat.
std::vector<std::string> merged_candidates(const std::vector<PhraseCandidate>& phrases,
                                           std::vector<std::string> promoted) {
  std::vector<std::string> merged;
  merged.reserve(phrases.size() + promoted.size());
  std::unordered_set<std::string> seen;
  auto keep = [&](std::string text) {
    if (seen.insert(whitespace_free_key(text)).second) merged.push_back(std::move(text));
  };
  for (const auto& phrase : phrases) keep(phrase.text);
  for (auto& text : promoted) keep(std::move(text));
  return merged;
}

// Works from the job alone and never touches the session, so commands can go on meanwhile. The
// preview is built first because it reads the phrases and the text, which are moved out at the
// end.
RefinementResult compute_refinement(RefinementJob& job, std::uint64_t generation) {
  const Transliterator& engine = *job.refiner;
  CandidateLists lists = candidate_lists_for(engine, job.history, job.text);
  std::vector<PhraseCandidate>& phrases = lists.phrases;
  // Built whatever the session's preview mode: a job is only made while the preview is on.
  std::optional<SegmentedPreview> preview =
      eager_preview_for(engine, job.history, job.text, phrases);
  std::vector<std::string>& promoted = lists.candidates;
  // With a preview the promoted list is used as it is. Without one, phrases A, B and promoted B, C
  // give A, B, C.
  std::vector<std::string> candidates =
      preview ? std::move(promoted) : merged_candidates(phrases, std::move(promoted));
  return RefinementResult{std::move(job.text), std::move(candidates), std::move(phrases),
                          std::move(preview), generation};
}

void start_worker(BridgeState& state, std::string_view text) {
  if (state.refinement_receiver) return;
  // A repeated request for the text last handed to a worker starts nothing, even when that worker
  // has already ended.
  if (state.last_refinement_request && *state.last_refinement_request == text) return;
  std::optional<RefinementJob> job = state.session.make_refinement_job(text);
  if (!job) return;
  // Read when the worker starts: if the count has changed by the time of the poll, the result is
  // refused as stale.
  const std::uint64_t generation = state.key_event_generation;
  RefinementSender sender;
  // The future must be taken before the promise moves into the thread's body.
  RefinementReceiver receiver = sender.get_future();
  try {
    thread_starter()([job = std::move(*job), generation, sender = std::move(sender)]() mutable {
      refinement_worker_main(std::move(job), generation, std::move(sender));
    });
  } catch (const std::exception&) {
    // No worker is outstanding, and the same text may be tried again.
    return;
  }
  state.last_refinement_request = std::string(text);
  state.refinement_receiver = std::move(receiver);
}

}  // namespace

void set_refinement_thread_starter(RefinementThreadStarter starter) {
  thread_starter() = starter ? std::move(starter) : RefinementThreadStarter(start_detached);
}

// Takes the job and the sender by value, so both live as long as the thread needs them. An
// exception leaving a thread's body would end the process, hence the catch of everything.
void refinement_worker_main(RefinementJob job, std::uint64_t generation,
                            RefinementSender sender) noexcept {
  try {
    // A receiver dropped meanwhile only makes the result unread.
    sender.set_value(compute_refinement(job, generation));
  } catch (...) {
    // Ends unsent: the main thread reads the channel as disconnected.
  }
}

void apply_synchronous_split(Session& session, std::string_view text) {
  if (text.empty() || session.input_mode != InputMode::Roman || session.raw_input != text ||
      session.preview || session.selection_moved) {
    return;
  }
  const Transliterator* engine = session.visible_refiner  ? session.visible_refiner.get()
                                 : session.commit_refiner ? &*session.commit_refiner
                                                          : nullptr;
  if (engine == nullptr) return;
  std::optional<std::vector<std::string>> pieces = split_commit_by_spans(session, *engine, text);
  // No split leaves the session as it was.
  if (!pieces) return;
  std::string joined;
  for (const auto& piece : *pieces) joined += piece;
  // Pieces that join back to the typed text offer nothing new, so candidates and earlier pieces
  // stay.
  if (joined == text) return;
  const std::string key = whitespace_free_key(joined);
  // Entries with the same key go before the insertion, so the joined text is not listed twice: if
  // B shares its key, A, B, C becomes the joined text, A, C.
  std::erase_if(session.candidates,
                [&](const std::string& c) { return whitespace_free_key(c) == key; });
  session.candidates.insert(session.candidates.begin(), std::move(joined));
  session.selected_index = 0;
  session.refined_pieces = std::move(pieces);
}

void refine_composition_step(BridgeState& state, std::string_view raw_preedit,
                             ResponseTimings& timings) {
  const auto start = std::chrono::steady_clock::now();
  apply_synchronous_split(state.session, raw_preedit);
  timings.process_event_ms = millis_between(start, std::chrono::steady_clock::now());
  start_worker(state, raw_preedit);
}

bool refinement_result_applies(const Session& session, const RefinementResult& result,
                               std::uint64_t generation) {
  if (result.generation != generation) return false;
  if (session.preview_mode == PreviewMode::Off) return false;
  if (session.segment_edit) return false;
  if (session.raw_input.empty() || session.raw_input != result.text) return false;
  if (session.selection_moved) return false;
  // A leading Khmer candidate does not give way to an empty list or to one led by text without
  // Khmer. If the leading candidate shown has no Khmer, this test stops nothing.
  if (!session.candidates.empty() && holds_khmer_letter(session.candidates.front()) &&
      (result.candidates.empty() || !holds_khmer_letter(result.candidates.front()))) {
    return false;
  }
  // A preview of two or more segments yields to one with at least as many. With 3 shown and 2
  // offered the result is refused, unless its phrases pass has_single_khmer_model_phrase; a result
  // without a preview counts as 0.
  if (session.preview && session.preview->segments.size() >= 2) {
    const std::size_t offered = result.preview ? result.preview->segments.size() : 0;
    if (offered < session.preview->segments.size() &&
        !has_single_khmer_model_phrase(result.phrase_candidates)) {
      return false;
    }
  }
  return true;
}

void apply_refinement_result(Session& session, RefinementResult result) {
  session.preview = std::move(result.preview);
  session.candidates = std::move(result.candidates);
  session.phrase_candidates = std::move(result.phrase_candidates);
  // The old indexes pointed into the lists just replaced.
  session.selected_phrase_index = 0;
  session.selected_index = 0;
}

void poll_refinement_result(BridgeState& state) {
  if (!state.refinement_receiver) return;
  // A zero wait only asks whether the worker is done, so a command is never held up by a slow one.
  if (state.refinement_receiver->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  // Cleared before get(), which may throw: a worker that failed also frees the place for the next
  // one.
  RefinementReceiver receiver = std::move(*state.refinement_receiver);
  state.refinement_receiver.reset();
  RefinementResult result;
  try {
    result = receiver.get();
  } catch (const std::future_error&) {
    return;  // the worker ended without a result
  }
  if (refinement_result_applies(state.session, result, state.key_event_generation)) {
    apply_refinement_result(state.session, std::move(result));
  }
}

bool refinement_outstanding(const BridgeState& state) {
  return state.refinement_receiver.has_value();
}

}  // namespace lotrevan
