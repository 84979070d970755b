// Round trips of the bridge process while the front end asks for a refinement after every key,
// as it does when the user pauses. Runs lotrevan-bridge (beside this binary) with the full
// engine built at start and types words and phrases one key at a time:
//   keys only         the key-event round trip with no refinement asked for (the baseline);
//   key + refine      every key followed by refine_composition of the text typed so far, so a
//                     worker runs beside the keys most of the time;
//   result arrival    after a whole phrase, refine_composition, then snapshots every 1 ms
//                     until no refinement is pending: the time from the request to the first
//                     answer that shows the taken result.
// Prints the 50th and 99th percentiles and the maximum of each, and the most threads seen in
// the process's status. The words are the evaluation rows' romanized column when the shared
// evaluation file is present, else a short list of common words.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWordStride = 37;
constexpr std::size_t kMaxWords = 150;
constexpr std::size_t kArrivalRuns = 40;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The typed form: printable ASCII without spaces, letters folded to lower case.
std::string typed_form(std::string_view roman) {
  std::string out;
  for (char c : roman) {
    if (c <= ' ' || c > '~') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::vector<std::string> words_to_type() {
  std::vector<std::string> words;
  std::ifstream file(std::string(LOTREVAN_SOURCE_DIR) + "/../shared/eval/dev.tsv");
  std::string line;
  if (file && std::getline(file, line)) {
    for (std::size_t row = 0; std::getline(file, line); ++row) {
      if (row % kWordStride != 0) continue;
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string typed = typed_form(std::string_view(line).substr(0, tab));
      if (!typed.empty() && typed.size() <= 24) words.push_back(std::move(typed));
      if (words.size() == kMaxWords) break;
    }
  }
  if (words.empty()) {
    words = {"soksabay", "khnhom", "tov",   "phsar", "arkoun", "chhnam", "thngai",
             "srolanh",  "sala",   "rean",  "nham",  "bay",    "teuk",   "mean",
             "kruosar",  "sabay",  "knhom", "srok",  "khmer",  "pheasa", "angkor"};
  }
  // Two-word phrases typed without a space, where the split and the preview matter.
  const std::size_t n = words.size();
  for (std::size_t i = 0; i + 1 < n; i += 3) words.push_back(words[i] + words[i + 1]);
  return words;
}

class Bridge {
 public:
  explicit Bridge(const std::string& path) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string arg0 = path;
    std::string arg1 = "--synchronous-full-startup";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", path.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~Bridge() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one command and returns its answer.
  std::string ask(std::string_view command) {
    std::string line(command);
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n <= 0) std::exit(1);
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return answer;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        std::fprintf(stderr, "the bridge stopped answering\n");
        std::exit(1);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return 0;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

std::string key_command(char c) {
  return "{\"cmd\":\"process_key_event\",\"keyval\":" + std::to_string(static_cast<int>(c)) +
         ",\"keycode\":0,\"state\":0}";
}

std::string refine_command(std::string_view text) {
  return "{\"cmd\":\"refine_composition\",\"raw_preedit\":\"" + std::string(text) + "\"}";
}

bool pending(std::string_view answer) {
  return answer.find("\"refinement_pending\":true") != std::string_view::npos;
}

struct Figures {
  std::vector<double> ms;

  void print(const char* name) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
    };
    std::printf("%-34s n=%6zu  p50=%8.3f ms  p99=%8.3f ms  max=%8.3f ms\n", name, ms.size(),
                at(0.50), at(0.99), ms.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::string bridge_path =
      argc > 1 ? argv[1] : (self.parent_path() / "lotrevan-bridge").string();
  const std::vector<std::string> words = words_to_type();

  Bridge bridge(bridge_path);
  bridge.ask("{\"cmd\":\"focus_in\"}");
  int most_threads = bridge.threads();

  Figures keys_only;
  for (const auto& word : words) {
    for (char c : word) {
      const auto t0 = Clock::now();
      bridge.ask(key_command(c));
      keys_only.ms.push_back(ms_between(t0, Clock::now()));
    }
    bridge.ask("{\"cmd\":\"reset\"}");
  }

  Figures keys_with_workers, refines;
  std::size_t pending_answers = 0;
  for (const auto& word : words) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      auto t0 = Clock::now();
      const std::string key_answer = bridge.ask(key_command(word[i]));
      keys_with_workers.ms.push_back(ms_between(t0, Clock::now()));
      if (pending(key_answer)) ++pending_answers;
      t0 = Clock::now();
      const std::string answer =
          bridge.ask(refine_command(std::string_view(word).substr(0, i + 1)));
      refines.ms.push_back(ms_between(t0, Clock::now()));
      if (pending(answer)) ++pending_answers;
      most_threads = std::max(most_threads, bridge.threads());
    }
    bridge.ask("{\"cmd\":\"reset\"}");
  }

  Figures arrival;
  std::size_t timed_out = 0;
  for (std::size_t run = 0; run < std::min(kArrivalRuns, words.size()); ++run) {
    const std::string& word = words[words.size() - 1 - run];
    for (char c : word) bridge.ask(key_command(c));
    const auto t0 = Clock::now();
    std::string answer = bridge.ask(refine_command(word));
    if (!pending(answer)) {
      bridge.ask("{\"cmd\":\"reset\"}");
      continue;
    }
    bool seen = false;
    while (!seen && ms_between(t0, Clock::now()) < 10000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen = !pending(bridge.ask("{\"cmd\":\"snapshot\"}"));
    }
    if (seen) {
      arrival.ms.push_back(ms_between(t0, Clock::now()));
    } else {
      ++timed_out;
    }
    most_threads = std::max(most_threads, bridge.threads());
    bridge.ask("{\"cmd\":\"reset\"}");
  }
  bridge.ask("{\"cmd\":\"shutdown\"}");

  std::printf("words and phrases typed: %zu\n", words.size());
  keys_only.print("key round trip, keys only");
  keys_with_workers.print("key round trip, refine after each");
  refines.print("refine_composition round trip");
  arrival.print("refine to result taken");
  std::printf("answers with a refinement pending: %zu; result waits over 10 s: %zu\n",
              pending_answers, timed_out);
  std::printf("most threads seen: %d\n", most_threads);
  return 0;
}
