// End-to-end latency of the bridge process, measured over its standard streams:
//   - spawn to the first answer (20 spawns: p50 and max);
//   - key-event round trips on the full live engine, typing the romanized words of the
//     evaluation list letter by letter (p50, p99, max; with the answers' own
//     process_event_ms and snapshot_ms);
//   - spawn to the first answer that reports "full", the full_warmup.end figure, and VmHWM.
//
//   bridge_latency_bench [--words N] [--eval PATH] [--bridge PATH]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs one bridge process and talks to it in lockstep: send() writes a line to its standard input,
// and read_line() blocks for a line on its standard output. The destructor shuts the process down
// and reaps it, so an object covers one whole process life.
class Bridge {
 public:
  Bridge(const std::string& path, const fs::path& home, const fs::path& stderr_path) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the read end of one pipe as standard input and the write end of the other as
    // standard output. Its log goes to a file instead, so log lines cannot mix with the answers.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // O_TRUNC empties the log at each spawn, so after several spawns to the same path it holds the
    // output of the latest process.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Without this close the child would hold a write end of its own input pipe, and would see no
    // end of file after the parent closes its side.
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::string argv0 = path;
    char* argv[] = {argv0.data(), nullptr};
    std::string home_env = "HOME=" + home.string();
    // HOME is the whole environment, so nothing set in the calling shell reaches the bridge or
    // changes the figures.
    char* envp[] = {home_env.data(), nullptr};
    // Read after the pipes are set up and just before the spawn, so process creation counts
    // towards the latency.
    started = Clock::now();
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp) != 0) {
      std::fprintf(stderr, "cannot start %s\n", path.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
  }

  // Waits for the answer to the shutdown, or for end of file, before closing the pipes; waitpid
  // then leaves no zombie behind.
  ~Bridge() {
    send(R"({"cmd":"shutdown"})");
    read_line();
    ::close(in_);
    ::close(out_);
    ::waitpid(pid_, nullptr, 0);
  }

  // A pipe may accept part of the bytes, so the loop continues with the rest. main ignores
  // SIGPIPE, so a write to a bridge that has exited returns an error here and the line is dropped.
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(in_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One read can bring part of a line or more than one. Bytes after the first newline stay in
  // pending_ for the next call. End of file or a read error gives an empty string, and there is no
  // timeout.
  std::string read_line() {
    while (true) {
      const auto lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Relies on one answer line per command: an extra line would be taken as the answer to the next
  // command.
  std::string round_trip(const std::string& line) {
    send(line);
    return read_line();
  }

  // `field` includes the colon, as in "VmHWM:"; strtoull skips the blanks after it and stops
  // before the unit. A missing field gives 0, and so does a process already reaped.
  std::uint64_t status_kib(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with(field)) return std::strtoull(l.c_str() + std::strlen(field), nullptr, 10);
    }
    return 0;
  }

  Clock::time_point started;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Nearest-rank percentile with `p` from 0 to 1, on a copy because it sorts. For 20 values and p =
// 0.5 the index is 0.5 * 19 + 0.5 = 10, the 11th smallest; p = 1 gives 19.5, cut to 19, the
// largest.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// A text search, not a JSON parse: the number must follow the colon, and the first match wins. The
// quotes in `field` stop a key from matching the tail of a longer name.
std::optional<double> timing(const std::string& answer, const std::string& key) {
  const std::string field = "\"" + key + "\":";
  const auto at = answer.find(field);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(answer.c_str() + at + field.size(), nullptr);
}

std::string key_line(unsigned keyval) {
  return R"({"cmd":"process_key_event","keyval":)" + std::to_string(keyval) +
         R"(,"keycode":0,"state":0})";
}

// `limit` counts accepted words, not lines read. A missing file gives an empty list, and a line
// without a tab is taken whole.
std::vector<std::string> eval_words(const std::string& path, std::size_t limit) {
  std::ifstream in(path);
  std::vector<std::string> words;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line) && words.size() < limit) {
    std::string roman = line.substr(0, line.find('\t'));
    // Letters only: other keys would commit or select instead of typing.
    bool letters = !roman.empty();
    for (char c : roman) letters = letters && c >= 'a' && c <= 'z';
    if (letters) words.push_back(roman);
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  std::string bridge = (self_dir / "lotrevan-bridge").string();
  std::string eval =
      (fs::path(LOTREVAN_SOURCE_DIR) / ".." / "shared" / "eval" / "dev.tsv").string();
  std::size_t word_limit = 2000;
  // Options come in pairs. An unknown option is skipped with its value, and a last argument
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--words") word_limit = std::strtoull(argv[i + 1], nullptr, 10);
    if (arg == "--eval") eval = argv[i + 1];
    if (arg == "--bridge") bridge = argv[i + 1];
  }

  std::string tmpl = (fs::temp_directory_path() / "lotrevan-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `tmpl` holds the real directory name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path home = tmpl;
  const fs::path stderr_path = home / "stderr.txt";

  // 1. Spawn to the first answer.
  std::vector<double> first_answer;
  for (int i = 0; i < 20; ++i) {
    Bridge b(bridge, home, stderr_path);
    b.round_trip(R"({"cmd":"snapshot"})");
    // Recorded before `b` goes out of scope, so the shutdown is not part of the sample.
    first_answer.push_back(ms_between(b.started, Clock::now()));
  }
  std::printf("spawn to first answer: p50 %.2f ms, max %.2f ms (target p50 <= 50 ms)\n",
              percentile(first_answer, 0.5), percentile(first_answer, 1.0));

  // 2. and 3. One default start, polled until full, then typing.
  Bridge b(bridge, home, stderr_path);
  // Stays -1, and is printed so, if no answer reports "full" within the polls. With the 1 ms
  // sleeps, 100000 polls last at least 100 seconds.
  double to_full = -1;
  for (int polls = 0; polls < 100000; ++polls) {
    const std::string answer = b.round_trip(R"({"cmd":"snapshot"})");
    if (answer.find(R"("readiness":"full")") != std::string::npos) {
      to_full = ms_between(b.started, Clock::now());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string warmup_end = "?";
  {
    std::ifstream in(stderr_path);
    for (std::string l; std::getline(in, l);) {
      // 42 is the length of the prefix just matched, so the rest of the line is the figure. "?"
      // remains if the log has no such line yet.
      if (l.starts_with("[ibus-startup] full_warmup.end elapsed_ms=")) warmup_end = l.substr(42);
    }
  }
  std::printf("spawn to first full answer: %.2f ms (target <= 1000 ms); full_warmup.end %s ms\n",
              to_full, warmup_end.c_str());

  const auto words = eval_words(eval, word_limit);
  std::vector<double> trips;
  std::vector<double> process_ms;
  std::vector<double> snapshot_ms;
  for (const auto& w : words) {
    for (char c : w) {
      const auto t0 = Clock::now();
      const std::string answer = b.round_trip(key_line(static_cast<unsigned char>(c)));
      trips.push_back(ms_between(t0, Clock::now()));
      // An answer without the field adds no sample, so these lists may be shorter than `trips`.
      if (auto v = timing(answer, "process_event_ms")) process_ms.push_back(*v);
      if (auto v = timing(answer, "snapshot_ms")) snapshot_ms.push_back(*v);
    }
    // Sent outside the timed part, so `trips` holds letters only.
    b.round_trip(key_line(0xFF1B));  // Escape: nothing is committed
  }
  std::printf(
      "key-event round trip over %zu keys of %zu words: p50 %.3f ms, p99 %.3f ms, max %.3f ms "
      "(target p99 <= 5 ms)\n",
      trips.size(), words.size(), percentile(trips, 0.5), percentile(trips, 0.99),
      percentile(trips, 1.0));
  std::printf("  process_event_ms p99 %.3f, snapshot_ms p99 %.3f\n", percentile(process_ms, 0.99),
              percentile(snapshot_ms, 0.99));
  // Must run while `b` is alive, since /proc drops the entry once the process is reaped. VmHWM is
  // the peak resident size, so it covers warm-up and typing.
  std::printf("VmHWM %.1f MB (target <= 200 MB)\n",
              static_cast<double>(b.status_kib("VmHWM:")) / 1024.0);

  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, so a failed cleanup leaves the
  // exit status as it is.
  fs::remove_all(home, ec);
  return 0;
}
