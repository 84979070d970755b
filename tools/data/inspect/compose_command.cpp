/*
 * Runs texts through a composing session and prints what the session holds afterwards. The options
 * are parsed first, then session_bundle_for builds the engines, and one Session made from that
 * bundle serves the texts in turn. Each text is set as raw input and refreshed, optionally given a
 * segment choice, then printed by print_composition. The commit split comes last, so it sees the
 * session after that choice.
 */
#include "tools/data/inspect/compose_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "session/src/commit_split.h"
#include "tools/data/build/command_io.h"

namespace lotrevan {
namespace {

constexpr std::string_view kComposeUsage =
    "usage: lotrevan-data compose [--engine phase-a|full] [--preview off|deferred|eager] "
    "[--focus F --choose K] [--split] TEXT...";

struct ComposeOptions {
  std::string engine = "phase-a";
  // Empty means the option was not given, and compose_command then picks the mode from the engine.
  std::optional<PreviewMode> preview;
  // Read only together with `choose`; on its own it leaves the preview's focus as the session set
  // it.
  std::uint64_t focus = 0;
  std::optional<std::uint64_t> choose;
  bool split = false;
  std::vector<std::string> texts;
};

// Accepts a plain decimal number and nothing else. from_chars takes no leading space or sign for
// an unsigned value, so "-1" fails. "12x" fails because parsing stops before the end, and a number
// too large for 64 bits fails through `ec`.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes `--name VALUE` or `--name=VALUE` at args[i], moving i past the value.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::string_view name, bool& malformed) {
  const std::string& arg = args[i];
  if (arg == name) {
    // Returning nullopt alone would look like "not this option", so the missing value is reported
    // through `malformed`.
    if (i + 1 >= args.size()) {
      malformed = true;
      return std::nullopt;
    }
    return args[++i];
  }
  // The '=' must follow the name directly, so "--focused=1" is not taken for --focus. The size
  // test comes first to keep the index in range. For "--preview=eager" the name has 9 characters
  // and substr(10) gives "eager".
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Returns nullopt for a usage error: a missing or unreadable value, or no text at all. The engine
// name is not checked here; session_bundle_for rejects an unknown one.
std::optional<ComposeOptions> parse_options(const std::vector<std::string>& args) {
  ComposeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool malformed = false;
    if (auto v = option_value(args, i, "--engine", malformed)) {
      options.engine = *v;
    } else if (auto v = option_value(args, i, "--preview", malformed)) {
      options.preview = parse_preview_mode(*v);
      if (!options.preview) return std::nullopt;
    } else if (auto v = option_value(args, i, "--focus", malformed)) {
      const auto focus = parse_count(*v);
      if (!focus) return std::nullopt;
      options.focus = *focus;
    } else if (auto v = option_value(args, i, "--choose", malformed)) {
      options.choose = parse_count(*v);
      if (!options.choose) return std::nullopt;
    } else if (malformed) {
      return std::nullopt;
    } else if (args[i] == "--split") {
      options.split = true;
    } else {
      // Whatever matches no option is a text to compose, including a misspelled flag.
      options.texts.push_back(args[i]);
    }
    if (malformed) return std::nullopt;
  }
  if (options.texts.empty()) return std::nullopt;
  return options;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// Writes tab-separated lines, each starting with its kind. A phrase line looks like "phrase",
// text, then "ka=>X (ka, kaa) | mo=>Y (mo)", with "model" and "verified" added only when those
// flags are set. Preview segments follow on indented lines.
void print_composition(const Session& session) {
  print_line(stdout, "candidates\t" + joined(session.candidates, "\t"));
  for (const auto& phrase : session.phrase_candidates) {
    std::string line = "phrase\t" + phrase.text + "\t";
    for (std::size_t i = 0; i < phrase.segments.size(); ++i) {
      const auto& segment = phrase.segments[i];
      if (i > 0) line += " | ";
      line +=
          segment.input + "=>" + segment.output + " (" + joined(segment.roman_hints, ", ") + ")";
    }
    if (phrase.from_model) line += "\tmodel";
    if (phrase.lexicon_verified) line += "\tverified";
    print_line(stdout, line);
  }
  if (!session.preview) {
    print_line(stdout, "preview\tnone");
    return;
  }
  print_line(stdout, "preview\tfocus=" + std::to_string(session.preview->focus));
  for (const auto& segment : session.preview->segments) {
    // The range is printed half-open: a piece with start 0 and end 2 shows as "[0,2)". With the
    // second of two alternatives selected, the line ends in "X|*Y".
    std::string line = "  " + segment.piece + " [" + std::to_string(segment.start) + "," +
                       std::to_string(segment.end) + ") ";
    for (std::size_t i = 0; i < segment.alternatives.size(); ++i) {
      if (i > 0) line += '|';
      if (i == segment.selected) line += '*';  // the selected alternative
      line += segment.alternatives[i];
    }
    print_line(stdout, line);
  }
}

}  // namespace

std::optional<PreviewMode> parse_preview_mode(std::string_view text) {
  if (text == "off") return PreviewMode::Off;
  if (text == "deferred") return PreviewMode::Deferred;
  if (text == "eager") return PreviewMode::Eager;
  return std::nullopt;
}

// For "phase-a" only the live engine is set, and the bundle's two refiners keep their defaults.
// For "full" the three engines differ in their settings alone, since they receive the same lexicon
// and composer pointers, so the data is built once.
std::expected<SessionBundle, std::string> session_bundle_for(std::string_view engine,
                                                             PreviewMode preview_mode) {
  SessionBundle bundle;
  bundle.preview_mode = preview_mode;
  if (engine == "phase-a") {
    auto live = Transliterator::from_default_phase_a_data();
    if (!live) return std::unexpected(live.error().display());
    bundle.live = std::move(*live);
    return bundle;
  }
  if (engine != "full") return std::unexpected("unknown engine: " + std::string(engine));
  auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
  if (!entries) return std::unexpected(entries.error().display());
  // The image has to be open before the lexicon is built, because build_legacy_data and the
  // composer both take it.
  auto image = DictionaryImage::open();
  if (!image) return std::unexpected(image.error().display());
  // The decoders read no next-word statistics, so the inspection engines go without them.
  std::shared_ptr<const LegacyData> lexicon =
      build_legacy_data(std::move(*entries), CorpusStats{}, NextWordStats{}, *image);
  auto composer = std::make_shared<const Composer>(Composer{*image});
  bundle.live = Transliterator::create(lexicon, composer, kLiveSettings);
  bundle.visible_refiner = Transliterator::create(lexicon, composer, visible_refiner_settings());
  bundle.commit_refiner = Transliterator::create(lexicon, composer, kCommitRefinerSettings);
  return bundle;
}

// Returns 2 for a usage error and 1 when the engines cannot be built; both messages go to stderr,
// so stdout carries only results.
int compose_command(const std::vector<std::string>& args) {
  const auto options = parse_options(args);
  if (!options) {
    print_line(stderr, kComposeUsage);
    return 2;
  }
  // Without --preview, "phase-a" runs with the preview off and other engine names get the eager
  // one.
  const PreviewMode mode = options->preview.value_or(
      options->engine == "phase-a" ? PreviewMode::Off : PreviewMode::Eager);
  auto bundle = session_bundle_for(options->engine, mode);
  if (!bundle) {
    print_line(stderr, bundle.error());
    return 1;
  }
  Session session = Session::create(std::move(*bundle));
  for (const auto& text : options->texts) {
    // The session is reused, so the previous text's composition has to be cleared before the new
    // input is set. The refresh must come after raw_input is assigned, since it works from that
    // input.
    session.clear_composition();
    session.raw_input = text;
    session.refresh_after_input_change();
    // A deferred preview is built on request, as before a selection key.
    if (mode == PreviewMode::Deferred) session.rebuild_segmented_preview(text);
    print_line(stdout, "input\t" + text);
    if (options->choose) {
      // The focus is moved before the choice so that the choice applies to the requested segment.
      // With no preview there is no focus to set.
      if (session.preview) session.preview->focus = options->focus;
      session.choose_segment_alternative(*options->choose);
    }
    print_composition(session);
    if (options->split) {
      // Stays empty both when the session has no commit refiner and when the splitter returns no
      // pieces; either way the line reads "none".
      std::optional<std::vector<std::string>> pieces;
      if (session.commit_refiner) {
        pieces = split_commit_by_spans(session, *session.commit_refiner, session.raw_input);
      }
      print_line(stdout, "split\t" + (pieces ? joined(*pieces, "|") : std::string("none")));
    }
  }
  return 0;
}

}  // namespace lotrevan
