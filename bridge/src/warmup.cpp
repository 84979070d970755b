/*
 * Builds the three transliterators of the full phase and delivers them over a one-shot promise.
 * build_from parses the lexicon and the statistics, opens the image, joins them into one lexicon
 * and then creates the live, visible and commit engines from it. A failed parse or open returns
 * its error early, and the thread body sends that error as text. An exception, or a thread that
 * cannot start, leaves the promise unset, which the receiver sees as a broken promise.
 */
#include "bridge/src/warmup.h"

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "bridge/src/progress.h"
#include "common/src/debug_form.h"
#include "common/src/utf8.h"
#include "core/src/composer/composer.h"
#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

void write_step_line(std::string_view step, MonoTime mark) {
  write_phase_end_line("full_shared_data." + std::string(step), mark);
}

// The build after the image is open; `image` is the built-in one or one opened from bytes.
DataResult<FullEngine> build_from(ByteView compiled_lexicon, ByteView next_word_stats,
                                  const std::function<DataResult<DictionaryImage>()>& open_image,
                                  const std::optional<std::string>& span_proposals) {
  // mark0 spans the whole shared-data stage, while mark restarts for each step, so the step times
  // lie inside the time of the full_shared_data line.
  const MonoTime mark0 = mono_now();
  write_progress_line("full_shared_data.start");

  MonoTime mark = mono_now();
  auto entries = parse_compiled_lexicon(compiled_lexicon);
  // A failed step returns before its end line, so the last step line written names the step before
  // the fault.
  if (!entries) return std::unexpected(std::move(entries.error()));
  write_step_line("parse_lexicon", mark);

  mark = mono_now();
  auto stats = parse_next_word_stats(next_word_stats);
  if (!stats) return std::unexpected(std::move(stats.error()));
  write_step_line("parse_next_word", mark);

  mark = mono_now();
  // The image is opened after both blobs have parsed, so with several bad inputs the lexicon error
  // is reported first, then the statistics error.
  auto image = open_image();
  if (!image) return std::unexpected(std::move(image.error()));
  write_step_line("parse_dictionary_image", mark);

  mark = mono_now();
  // entries and stats are moved from here and must not be read below; image is not moved, because
  // the composer needs it too.
  std::shared_ptr<const LegacyData> lexicon =
      build_legacy_data(std::move(*entries), CorpusStats{}, std::move(*stats), *image);
  write_step_line("build_legacy_data", mark);

  mark = mono_now();
  auto composer = std::make_shared<const Composer>(Composer{*image});
  write_step_line("build_composer", mark);
  write_phase_end_line("full_shared_data", mark0);

  mark = mono_now();
  write_progress_line("full_live_engine.start");
  Transliterator live = Transliterator::create(lexicon, composer, kLiveSettings);
  write_phase_end_line("full_live_engine", mark);

  mark = mono_now();
  // Only the exact texts "static-test" and "model" count as active. The flag goes to the progress
  // line alone; the settings below are chosen from the text itself.
  const bool active =
      span_proposals && (*span_proposals == "static-test" || *span_proposals == "model");
  write_progress_line(std::string("full_visible_refiner.start span_provider_active=") +
                      (active ? "true" : "false") +
                      " LOTREVAN_SPAN_PROPOSALS=" + debug_optional(span_proposals));
  const auto visible_settings = visible_refiner_settings_for(
      span_proposals ? std::optional<std::string_view>(*span_proposals) : std::nullopt);
  Transliterator visible = Transliterator::create(lexicon, composer, visible_settings);
  write_phase_end_line("full_visible_refiner", mark);

  mark = mono_now();
  write_progress_line("full_commit_refiner.start");
  Transliterator commit = Transliterator::create(lexicon, composer, kCommitRefinerSettings);
  write_phase_end_line("full_commit_refiner", mark);

  return FullEngine{std::move(live), std::move(visible), std::move(commit)};
}

}  // namespace

std::optional<std::string> span_proposals_from_env() {
  const char* value = std::getenv("LOTREVAN_SPAN_PROPOSALS");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copied because a later change to the environment can invalidate the pointer from getenv.
  return std::string(value);
}

DataResult<FullEngine> build_full_engine() {
  // Read once per build: the start line and the settings see the same value.
  auto built = build_from(
      builtin_compiled_lexicon(), builtin_next_word_stats(), [] { return DictionaryImage::open(); },
      span_proposals_from_env());
  // Runs after success and failure alike, once build_from has returned and its local parse results
  // are destroyed.
  release_build_memory();
  return built;
}

DataResult<FullEngine> build_full_engine_from(ByteView compiled_lexicon, ByteView next_word_stats,
                                              ByteView dictionary_image,
                                              std::optional<std::string> span_proposals) {
  // The lambda refers to the dictionary_image parameter, which works because build_from calls it
  // before returning.
  return build_from(
      compiled_lexicon, next_word_stats,
      [&] { return DictionaryImage::open_bytes(dictionary_image); }, span_proposals);
}

void warmup_thread_main(WarmupSender sender) noexcept {
  try {
    const MonoTime mark = mono_now();
    write_progress_line("full_warmup.start");
    auto built = build_full_engine();
    WarmupResult result = built ? WarmupResult(std::move(*built))
                                : WarmupResult(std::unexpect, built.error().display());
    // Written before set_value, so the end line is out by the time the receiver becomes ready; a
    // failed build writes it too.
    write_phase_end_line("full_warmup", mark);
    // A receiver that is gone makes this a no-op on the shared state; nothing to report.
    sender.set_value(std::move(result));
  } catch (...) {
    // Ends unsent: the sender is dropped with the thread and the receiver reads disconnected.
  }
}

WarmupReceiver start_warmup_thread() {
  WarmupSender sender;
  // The future has to be taken before the sender is moved into the thread.
  WarmupReceiver receiver = sender.get_future();
  try {
    // Nothing joins the detached thread; the promise it owns carries its result back.
    std::thread(warmup_thread_main, std::move(sender)).detach();
  } catch (...) {
    // No thread: drop the sender so the first poll reads the channel as disconnected.
    WarmupSender dropped = std::move(sender);
  }
  return receiver;
}

}  // namespace lotrevan
