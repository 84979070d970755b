#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/bytes.h"
#include "common/src/error.h"
#include "core/src/decoder/transliterator.h"

namespace lotrevan {

// The three engines of the full phase, over one shared lexicon and composer.
struct FullEngine {
  Transliterator live;
  Transliterator visible_refiner;
  Transliterator commit_refiner;
};

// What the warm-up thread sends: the engine, or the display text of the error that
// stopped its build.
using WarmupResult = std::expected<FullEngine, std::string>;

// The warm-up channel. A promise destroyed unset makes the future ready with a broken
// promise: the thread ended without a result.
using WarmupSender = std::promise<WarmupResult>;
using WarmupReceiver = std::future<WarmupResult>;

// Builds the full engine from the built-in data, writing a progress line per step.
DataResult<FullEngine> build_full_engine();

// The same over given blobs (compiled lexicon, next-word statistics, dictionary image), which
// the engine reads in place: they must outlive it. `span_proposals` is the
// LOTREVAN_SPAN_PROPOSALS value the visible refiner is built for.
DataResult<FullEngine> build_full_engine_from(ByteView compiled_lexicon, ByteView next_word_stats,
                                              ByteView dictionary_image,
                                              std::optional<std::string> span_proposals);

// LOTREVAN_SPAN_PROPOSALS as text, none when unset or not UTF-8.
std::optional<std::string> span_proposals_from_env();

// The warm-up thread's body: builds, writes its start and end lines, sends the result.
// Catches everything; a throw ends it without sending.
void warmup_thread_main(WarmupSender sender) noexcept;

// Starts the warm-up thread, detached, and returns the receiving end. When no thread can
// be started the sender is dropped, so the receiver reads disconnected.
WarmupReceiver start_warmup_thread();

}  // namespace lotrevan
