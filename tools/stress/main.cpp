// lotrevan-stress: drives the bridge binary with a long seeded stream of command lines and
// checks its answers: one per non-blank line, in order, with the decoder's own error text for
// every line that does not decode, the process exiting 0 after the final `shutdown`, and its
// resident memory staying flat once it has warmed up, with no more threads than it may run.
//
//   lotrevan-stress [--lines N] [--seed S] [--refine P] [--bridge PATH] [-- bridge arguments]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/src/command.h"
#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "common/src/text.h"
#include "common/src/utf8.h"

namespace lotrevan {
namespace {

struct Options {
  std::uint64_t lines = 1'000'000;
  std::uint64_t seed = 1;
  // Share of lines that are refinement requests; it must stay below 1 because next_line divides by
  // what is left.
  double refine = 0.05;
  std::string bridge = LOTREVAN_BRIDGE_PATH;
  std::vector<std::string> bridge_args;
};

// splitmix64: the same stream on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An empty range gives 0 without drawing, so the state does not advance in that case.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Keeps the top 53 bits and divides by 2^53, which a double holds exactly, so the result is at
  // least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }
  // The list must not be empty: below(0) gives 0, and items[0] would not exist. The reference
  // points into the list passed in.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

// A small word set keeps the history file bounded however long the run.
const std::vector<std::string> kWords = {"knhom", "soursdey", "chhnam",  "tov",  "mok",   "sala",
                                         "bay",   "tuk",      "srolanh", "chea", "arkun", "phteah"};

std::string key_line(std::uint32_t keyval, std::uint32_t state = 0, std::uint32_t keycode = 0) {
  return R"({"cmd":"process_key_event","keyval":)" + std::to_string(keyval) + R"(,"keycode":)" +
         std::to_string(keycode) + R"(,"state":)" + std::to_string(state) + "}";
}

// Only the text is escaped; cmd and field go in as they are, so they must not need escaping.
std::string text_command(std::string_view cmd, std::string_view field, std::string_view text) {
  std::string line = R"({"cmd":")";
  line += cmd;
  line += R"(",")";
  line += field;
  line += R"(":)";
  append_json_string(line, text);
  line += '}';
  return line;
}

// Generates the stream, keeping a rough model of the typed text so that refinement lines
// can carry the text the bridge holds as well as other texts.
class Generator {
 public:
  Generator(std::uint64_t seed, double refine) : rng_(seed), refine_(refine) {}

  // One draw picks the kind of line. What lies above the refinement share is stretched back to
  // 0..1, so the other kinds keep their proportions whatever refine_ is. With refine_ 0.05, a roll
  // of 0.62 gives 0.57 / 0.95 = 0.6, which is another command.
  std::string next_line() {
    const double roll = rng_.unit();
    if (roll < refine_) return refine_line();
    const double rest = (roll - refine_) / (1.0 - refine_);
    if (rest < 0.55) return key_event();
    if (rest < 0.67) return other_command();
    if (rest < 0.80) return mutated(valid_line());
    if (rest < 0.90) return hostile();
    return blank();
  }

 private:
  // Sends one key per call and remembers the place in word_, so other kinds of line can fall
  // between the letters of a word. "tov" takes three calls for its letters and a fourth for the
  // key that finishes it; after that a new word or a loose key is drawn.
  std::string key_event() {
    if (!word_.empty() && typed_ < word_.size()) {
      typed_text_.push_back(word_[typed_]);
      return key_line(static_cast<unsigned char>(word_[typed_++]));
    }
    if (!word_.empty()) {
      // The word is typed: finish it one of several ways.
      word_.clear();
      // Of ten outcomes four are an enter key, one is Escape, two are space, one is a digit from 1
      // to 9 and two are Tab. The typed text is forgotten only for the enter keys and Escape.
      const auto r = rng_.below(10);
      if (r < 4) {
        typed_text_.clear();
        return key_line(rng_.chance(0.8) ? 0xFF0D : 0xFF8D);  // Return / KP_Enter
      }
      if (r < 5) {
        typed_text_.clear();
        return key_line(0xFF1B);  // Escape
      }
      if (r < 7) return key_line(0x20);  // space: selection
      if (r < 8) return key_line(0x31 + static_cast<std::uint32_t>(rng_.below(9)));
      return key_line(0xFF09);  // Tab
    }
    // Twelve times in twenty a new word starts. The call to itself goes one level deep, since
    // word_ is then filled and typed_ is 0, so it returns the first letter at once.
    const auto r = rng_.below(20);
    if (r < 12) {
      word_ = rng_.pick(kWords);
      typed_ = 0;
      return key_event();
    }
    static const std::vector<std::uint32_t> kKeys = {
        0xFF08, 0xFF51, 0xFF52, 0xFF53, 0xFF54, 0xFF09, 0xFF1B, 0xFFE5, 0x20,   0x30,
        0x35,   0xFFB3, 0xFF96, 0xFF89, 0x41,   0x7A,   0x2C,   0x2E,   0x1780, 0xFF0D};
    // Zero stands three times among eight entries, so plain keys are more frequent than any one
    // modifier state.
    static const std::vector<std::uint32_t> kStates = {0, 0, 0, 0x1, 0x4, 0x8, 0x80, 0x40000000};
    const std::uint32_t keyval = rng_.pick(kKeys);
    // The model follows the key value alone and ignores the state sent with it, one reason why
    // typed_text_ is only an estimate of what the bridge holds.
    if (keyval == 0xFF08 && !typed_text_.empty()) typed_text_.pop_back();
    if (keyval == 0xFF0D || keyval == 0xFF1B) typed_text_.clear();
    return key_line(keyval, rng_.pick(kStates), static_cast<std::uint32_t>(rng_.below(120)));
  }

  std::string refine_line() {
    // Half of them carry the text being typed, the rest another one.
    if (!typed_text_.empty() && rng_.chance(0.5)) {
      return text_command("refine_composition", "raw_preedit", typed_text_);
    }
    // Either a word from the list or the typed text with an "x" added, which differs from the text
    // being typed by one letter. With nothing typed, the second form is just "x".
    return text_command("refine_composition", "raw_preedit",
                        rng_.chance(0.5) ? rng_.pick(kWords) : typed_text_ + "x");
  }

  // Commands that are taken to end the composition also clear typed_text_; word_ is left alone, so
  // a word under way goes on with its next letter afterwards.
  std::string other_command() {
    switch (rng_.below(12)) {
      case 0:
        return text_command("refresh_segmented_preview", "raw_preedit",
                            rng_.chance(0.7) ? typed_text_ : rng_.pick(kWords));
      case 1: {
        // "roman" is listed twice, so half of the mode changes choose it.
        static const std::vector<std::string> kModes = {"roman", "roman", "nida", "char_pick"};
        typed_text_.clear();
        return text_command("set_input_mode", "input_mode", rng_.pick(kModes));
      }
      case 2:
        typed_text_.clear();
        return R"({"cmd":"toggle_input_mode"})";
      case 3:
        return R"({"cmd":"focus_in"})";
      case 4:
        typed_text_.clear();
        return R"({"cmd":"focus_out"})";
      case 5:
        typed_text_.clear();
        return R"({"cmd":"reset"})";
      case 6:
        return R"({"cmd":"enable"})";
      case 7:
        typed_text_.clear();
        return rng_.chance(0.3) ? R"({"cmd":"disable"})" : R"({"cmd":"enable"})";
      case 8: {
        // Takes the low 32 bits as a signed number, so coordinates, widths and heights range over
        // all 32-bit values, negative ones included.
        auto coord = [&] { return std::to_string(static_cast<std::int32_t>(rng_.next())); };
        return R"({"cmd":"set_cursor_location","x":)" + coord() + R"(,"y":)" + coord() +
               R"(,"width":)" + coord() + R"(,"height":)" + coord() + "}";
      }
      case 9:
        return R"({"cmd":"select_phrase","index":)" + std::to_string(rng_.below(12)) + "}";
      case 10:
        // The array form of a command, next to the object form used by the cases above.
        return R"(["select_phrase",)" + std::to_string(rng_.below(3)) + "]";
      default:
        return R"({"cmd":"snapshot"})";
    }
  }

  // Feeds mutated. The letter is not added to typed_text_, but a command chosen here can still
  // clear it, even if the edits then spoil the line.
  std::string valid_line() {
    return rng_.chance(0.5) ? other_command()
                            : key_line(0x61 + static_cast<std::uint32_t>(rng_.below(26)));
  }

  // Edits at ASCII positions only, inserting whole characters, so the line stays UTF-8.
  std::string mutated(std::string line) {
    static const std::vector<std::string> kInserts = {
        "\"",     "{",  "}", "[", "]", ",",        ":",    "\\",           " ",
        "\t",     "\r", "0", "-", "e", "\xC2\xA0", "\x0C", "\xE1\x9E\x80", "null",
        "\\u0000"};
    const auto edits = 1 + rng_.below(3);
    // The position is drawn anew for each edit because the length changes; a line erased down to
    // nothing ends the loop, as there is no position left to pick.
    for (std::uint64_t e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t at = rng_.below(line.size());
      // Such a byte belongs to a longer character, for instance one inserted by an earlier edit.
      // Erasing or replacing it alone would break the UTF-8, so this edit is given up and still
      // counts.
      if (static_cast<unsigned char>(line[at]) >= 0x80) continue;
      switch (rng_.below(4)) {
        case 0:
          line.erase(at, 1);
          break;
        case 1:
          line.insert(at, rng_.pick(kInserts));
          break;
        case 2: {
          static constexpr std::string_view kChars = "\"{}[],:\\ 0-ex";
          line[at] = kChars[rng_.below(kChars.size())];
          break;
        }
        default:
          line.insert(at, line.substr(at, 1));
          break;
      }
    }
    return line;
  }

  // Lines that strain the decoder: deep nesting, long strings, numbers out of range, odd escapes
  // and repeated keys. No verdict is stored with them; the writer in run asks the decoder what
  // each should give.
  std::string hostile() {
    switch (rng_.below(10)) {
      case 0:
        // Up to 300 opening and 299 closing brackets, drawn separately, so they rarely balance.
        return std::string(1 + rng_.below(300), '[') + std::string(rng_.below(300), ']');
      case 1:
        return std::string(1 + rng_.below(200), '{');
      case 2:
        return R"({"cmd":"snapshot","x":")" + std::string(rng_.below(100000), 'a') + "\"}";
      case 3:
        return R"({"cmd":"select_phrase","index":1e400})";
      case 4:
        // 2^64, one more than the largest unsigned 64-bit number.
        return R"({"cmd":"select_phrase","index":18446744073709551616})";
      case 5:
        // The escape is a high surrogate without its partner, which stands for no character.
        return R"({"cmd":"refine_composition","raw_preedit":"\ud800"})";
      case 6:
        return R"({"cmd":"snapshot","cmd":"reset"})";
      case 7:
        return R"({"a":[1,2,{"b":null}],"cmd":"focus_in","c":"\u00e9\n"})";
      case 8:
        return "\xEF\xBB\xBF{\"cmd\":\"snapshot\"}";  // a byte-order mark
      default:
        return R"(["process_key_event",65,0])";
    }
  }

  // Lines of white space, some of it outside ASCII, which must bring no answer. None holds a line
  // feed, since that would split it into two lines.
  std::string blank() {
    static const std::vector<std::string> kBlanks = {
        "", " ", "\t", "\r", "  \t ", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8 \x0B"};
    return rng_.pick(kBlanks);
  }

  Rng rng_;
  double refine_;
  // The word being typed and the number of its letters already sent; an empty word_ means that
  // none is under way.
  std::string word_;
  std::size_t typed_ = 0;
  // What the bridge is believed to hold as typed text. It need not match word_, because loose keys
  // and commands change it in the middle of a word.
  std::string typed_text_;
};

// What the answer to one line must say: ok, and the error text for a line that does not decode.
struct Expected {
  std::uint64_t line_number = 0;
  bool ok = true;
  std::string error;
};

// The "ok" flag and "error" text of an answer; none when the answer is not such an object.
struct AnswerHead {
  bool ok = false;
  std::optional<std::string> error;
};

// Walks the top-level keys, skipping the values of those it does not need. A boolean "ok" is
// required, and text after the object makes the answer invalid. An "error" that is null leaves the
// field empty, the same as no "error" at all.
std::optional<AnswerHead> read_answer(std::string_view text) {
  JsonReader r(text);
  if (r.skip_space() != '{' || !r.enter()) return std::nullopt;
  AnswerHead head;
  bool first = true;
  bool saw_ok = false;
  while (true) {
    std::string key;
    auto more = r.next_key(first, &key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!r.read_colon()) return std::nullopt;
    if (key == "ok" || key == "error") {
      auto token = r.read_token();
      if (!token) return std::nullopt;
      if (key == "ok") {
        if (token->kind != JsonToken::Kind::Bool) return std::nullopt;
        head.ok = token->boolean;
        saw_ok = true;
      } else if (token->kind == JsonToken::Kind::String) {
        head.error = token->string;
      }
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  if (!r.end_object() || !r.end_document() || !saw_ok) return std::nullopt;
  return head;
}

// Resident memory and thread count of the bridge, from its process status.
struct ProcStatus {
  std::uint64_t rss_kib = 0;
  std::uint64_t threads = 0;
};

// Fields that cannot be read stay 0, as when the process has already gone. The callers keep maxima
// of these samples, so a zero does not raise them. The number parser skips the blanks after the
// label and stops before the unit.
ProcStatus proc_status(pid_t pid) {
  ProcStatus status;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) status.rss_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
    if (line.starts_with("Threads:")) {
      status.threads = std::strtoull(line.c_str() + 8, nullptr, 10);
    }
  }
  return status;
}

// Main thread, warm-up thread, the outstanding worker and one whose result was taken but
// that is still returning; a model would add its compute pool.
constexpr std::uint64_t kMaxThreadsWithoutModel = 4;

// Starts the bridge on two pipes, then writes from a second thread while this one reads. One
// thread doing both could hang: with the output pipe full the bridge would stop reading, and the
// write would then block as well. Answers carry no identifier, so they are matched to lines by
// order alone. Returns 0 only if no check failed.
int run(const Options& options) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "lotrevan-stress-XXXXXX").string();
  // Replaces the X characters in place with a unique name, which is why the template is a writable
  // string.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = tmpl;

  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) {
    std::perror("pipe");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child must not keep the parent's ends. Holding the write end of its own input, it would
  // not see end of file after the parent closes that pipe.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::vector<std::string> argv_text = {options.bridge};
  argv_text.insert(argv_text.end(), options.bridge_args.begin(), options.bridge_args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argv_text, which therefore has to be complete before
  // this loop and must outlive the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_env = "HOME=" + home.string();
  // HOME is the whole environment, so the bridge inherits no settings from the caller and its home
  // is the temporary directory removed at the end.
  char* envp[] = {home_env.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, options.bridge.c_str(), &actions, nullptr, argv.data(), envp) != 0) {
    std::fprintf(stderr, "cannot start %s\n", options.bridge.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);

  // Guards the queue and writer_done, which both threads use. The counter of sent lines is read by
  // this thread only after the join.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Expected> expected;
  bool writer_done = false;
  std::uint64_t sent_nonblank = 0;
  const auto start = std::chrono::steady_clock::now();

  std::thread writer([&, fd = in_pipe[1]] {
    Generator gen(options.seed, options.refine);
    std::string batch;
    // A pipe may take only part of the data, so the loop goes on with the rest. A result of false
    // means that the bridge can no longer be written to.
    auto flush = [&] {
      std::string_view rest = batch;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      batch.clear();
      return true;
    };
    for (std::uint64_t i = 1; i <= options.lines; ++i) {
      std::string line =
          i == options.lines ? std::string(R"({"cmd":"shutdown"})") : gen.next_line();
      std::optional<Expected> exp;
      // The bridge cuts the line feed and then one carriage return before it looks.
      std::string_view seen = line;
      if (seen.ends_with('\r')) seen.remove_suffix(1);
      if (!is_all_white_space(seen)) {
        // The expected verdict comes from the decoder itself, because an edited line may still be
        // valid. It gets the text as the bridge sees it, without the carriage return.
        auto decoded = decode_bridge_command(seen);
        if (decoded && std::holds_alternative<BridgeCommand::Shutdown>(decoded->command) &&
            i != options.lines) {
          line = R"({"cmd":"snapshot"})";  // only the last line ends the run
          decoded = decode_bridge_command(line);
          seen = line;
        }
        // The reader compares this text for equality, so the prefix and the decoder's message must
        // match the bridge's wording exactly.
        exp = decoded ? Expected{i, true, ""}
                      : Expected{i, false, "invalid command: " + decoded.error().display()};
      }
      if (exp) {
        // The expectation is queued before the line joins the batch, so it is there by the time
        // the answer can arrive.
        std::lock_guard<std::mutex> lock(mutex);
        expected.push_back(std::move(*exp));
        ++sent_nonblank;
        cv.notify_one();
      }
      batch += line;
      batch += '\n';
      // Collects about 16 KiB per write to save system calls. Lines left in a batch that fails are
      // already counted, so the comparison of totals after the loop reports them as unanswered.
      if (batch.size() > 16384 && !flush()) break;
    }
    flush();
    ::close(fd);
    // Set under the lock so that the reader cannot miss it between testing its condition and going
    // to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    writer_done = true;
    cv.notify_one();
  });

  std::uint64_t answers = 0;
  std::uint64_t failures = 0;
  std::uint64_t rss_at_100k = 0;
  std::uint64_t rss_max_after = 0;
  std::uint64_t rss_last = 0;
  std::uint64_t threads_max = 0;
  // Counts every failure but prints the first 20, since one lost answer shifts all later pairs and
  // could flood the output.
  auto fail = [&](const std::string& what) {
    if (++failures <= 20) std::fprintf(stderr, "FAIL %s\n", what.c_str());
  };
  {
    std::string pending;
    char buf[65536];
    bool eof = false;
    while (!eof) {
      const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      // End of file comes once the bridge has closed its output, because the parent closed its own
      // copy of the write end after the spawn.
      if (n <= 0) {
        eof = true;
      } else {
        pending.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t pos = 0;
      // Handles the complete lines in the buffer; a tail without a line feed waits in pending for
      // the next read. The answer is a view into pending, so nothing may be erased before the loop
      // is done.
      for (std::size_t lf; (lf = pending.find('\n', pos)) != std::string::npos; pos = lf + 1) {
        const std::string_view answer(pending.data() + pos, lf - pos);
        Expected exp;
        {
          std::unique_lock<std::mutex> lock(mutex);
          cv.wait(lock, [&] { return !expected.empty() || writer_done; });
          // Empty after the wait means that the writer has finished and no line is left to match.
          // Such an answer is a failure and is not added to the answer count.
          if (expected.empty()) {
            fail("an answer beyond the lines sent: " + std::string(answer.substr(0, 200)));
            continue;
          }
          exp = std::move(expected.front());
          expected.pop_front();
        }
        ++answers;
        const auto head = read_answer(answer);
        if (!head) {
          fail("line " + std::to_string(exp.line_number) +
               ": not an answer: " + std::string(answer.substr(0, 200)));
        } else if (head->ok != exp.ok) {
          fail("line " + std::to_string(exp.line_number) + ": ok is " +
               (head->ok ? "true" : "false"));
        } else if (!exp.ok && head->error != exp.error) {
          fail("line " + std::to_string(exp.line_number) + ": error " +
               head->error.value_or("null") + ", expected " + exp.error);
        } else if (exp.ok && head->error) {
          fail("line " + std::to_string(exp.line_number) + ": unexpected error " + *head->error);
        }
        // Reading the process status costs time, so threads are sampled at every 1000th answer and
        // memory at every 10000th.
        if (answers % 1000 == 0) {
          const ProcStatus status = proc_status(pid);
          threads_max = std::max(threads_max, status.threads);
          if (answers % 10000 == 0) {
            rss_last = status.rss_kib;
            if (exp.line_number >= 100000) {
              if (rss_at_100k == 0) rss_at_100k = rss_last;
              rss_max_after = std::max(rss_max_after, rss_last);
            }
          }
        }
      }
      pending.erase(0, pos);
    }
    if (!pending.empty()) fail("a partial last answer");
  }
  // Joined before sent_nonblank is read below, which makes that read valid without the lock.
  writer.join();
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (answers != sent_nonblank) {
    fail("answers " + std::to_string(answers) + " for " + std::to_string(sent_nonblank) +
         " non-blank lines");
  }
  // A bridge killed by a signal has no exit code and fails the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the bridge did not exit with 0");
  // Flat: no more than 10% (at least 8 MiB) above its size at line 100,000.
  if (rss_at_100k > 0) {
    // From 40000 kB, a tenth is 4000, so the 8192 applies and the limit is 48192 kB; from 200000
    // kB the tenth applies and the limit is 220000.
    const std::uint64_t allowed = std::max<std::uint64_t>(rss_at_100k / 10, 8192);
    if (rss_max_after > rss_at_100k + allowed) {
      fail("VmRSS grew from " + std::to_string(rss_at_100k) + " kB at line 100000 to " +
           std::to_string(rss_max_after) + " kB");
    }
  }
  if (threads_max > kMaxThreadsWithoutModel) {
    fail("the bridge ran " + std::to_string(threads_max) + " threads");
  }
  std::printf(
      "lines %llu, answers %llu, failures %llu, %.1f s (%.0f lines/s), VmRSS %llu kB at line "
      "100000, %llu kB at most after it, %llu kB last, at most %llu threads\n",
      static_cast<unsigned long long>(options.lines), static_cast<unsigned long long>(answers),
      static_cast<unsigned long long>(failures), seconds,
      seconds > 0 ? static_cast<double>(options.lines) / seconds : 0.0,
      static_cast<unsigned long long>(rss_at_100k), static_cast<unsigned long long>(rss_max_after),
      static_cast<unsigned long long>(rss_last), static_cast<unsigned long long>(threads_max));
  // The error code form does not throw, and its result is ignored, so a failed cleanup does not
  // change the outcome.
  std::error_code ec;
  fs::remove_all(home, ec);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lotrevan

// SIGPIPE is ignored first, so that writing to a bridge that has died gives an error which the
// writer can handle, instead of ending this program.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  lotrevan::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--lines") {
      // Text that is not a number parses as 0, which the check after the loop rejects.
      options.lines = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--refine") {
      options.refine = std::strtod(value().c_str(), nullptr);
    } else if (arg == "--bridge") {
      options.bridge = value();
    } else if (arg == "--") {
      // Uses up all remaining arguments, so options after "--" reach the bridge even if they look
      // like this program's own.
      for (++i; i < argc; ++i) options.bridge_args.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr,
                   "usage: lotrevan-stress [--lines N] [--seed S] [--refine P] [--bridge PATH] "
                   "[-- bridge arguments]\n");
      return 2;
    }
  }
  if (options.lines == 0 || options.refine < 0.0 || options.refine >= 1.0) {
    std::fprintf(stderr, "--lines must be positive and --refine in [0, 1)\n");
    return 2;
  }
  return lotrevan::run(options);
}
