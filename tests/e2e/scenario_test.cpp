// Runs the real bridge binary over the scenario tables in tests/e2e/scenarios/*.jsonl.
//
// A scenario file holds one JSON object per line, each with one key, run in order:
//   {"args": ["--disable-full-warmup"]}        command-line arguments (before the run)
//   {"env": {"NO_COLOR": "1", "HOME": null}}   environment (null unsets); before the run
//   {"file": {"path": "$TMP/x", "content": ""}} a file made before the run
//   {"dir": "$TMP/d"}                          a directory made before the run
//   {"stdin_dir": true}                        standard input opened on the temp directory
//   {"stdin_closed": true}                     the child starts with descriptor 0 closed
//   {"send": "{...}"}                          one line, a line feed appended
//   {"send_raw": "..."}                        bytes as given ("\xHH" is one byte), no LF added
//   {"expect": "{...}"}                        the next answer line, byte for byte
//   {"expect_any_pending": "{...}"}            the same, with or without "refinement_pending"
//   {"poll": {"send": "...", "until": "text", "max": 200, "sleep_ms": 10}}
//                                              resend until an answer holds the text
//   {"timing_positive": "sync_segpreview_ms"}  in the last answer, that timing is above 0
//   {"timing_zero": "sync_segpreview_ms"}      in the last answer, that timing is 0
//   {"sleep_ms": 50}
//   {"close_stdout": true}                     the reader of standard output goes away
//   {"close_stdin": true}                      end of input (also done after the last row)
//   {"exit": 0}                                the exit status
//   {"stderr": ["line", ...]}                  every standard-error line, in order
//   {"stderr_has": ["line", ...]}              these lines, in this order, among others
//   {"stderr_lacks": ["text", ...]}            no standard-error line holds these texts
//   {"expect_file": {"path": "$TMP/x", "content": "..."}}   a file after the run
// With LOTREVAN_SCENARIO_RECORD=1 in the environment, rows {"expect": "?"} (and
// {"expect_any_pending": "?"}, recorded without "refinement_pending") and file contents
// "?" are filled in from the run and the file is rewritten (review the result by hand).
// "$TMP" stands for the scenario's own fresh temporary directory; the child's environment
// starts with HOME=$TMP and nothing else. In "expect" a "*" matches one number, and only
// inside "timings"; in standard-error lines a "*" matches one number anywhere. Once the
// table is done, standard input is closed, any answer not expected fails the scenario.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"

namespace lotrevan {
namespace {

namespace fs = std::filesystem;

// A small document tree over the project's JSON reader. An object's members are a struct of
// their own (not a std::pair, which cannot hold the still incomplete Value).
struct Member;
struct Value {
  std::variant<std::monostate, bool, double, std::string, std::vector<Value>, std::vector<Member>>
      v;
  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  bool is_object() const { return std::holds_alternative<std::vector<Member>>(v); }
  const std::string& str() const { return std::get<std::string>(v); }
  double num() const { return std::get<double>(v); }
  bool boolean() const { return std::get<bool>(v); }
  const std::vector<Value>& arr() const { return std::get<std::vector<Value>>(v); }
  const std::vector<Member>& obj() const { return std::get<std::vector<Member>>(v); }
  const Value* get(std::string_view key) const;
};
struct Member {
  std::string key;
  Value value;
};
const Value* Value::get(std::string_view key) const {
  for (const auto& [k, val] : obj())
    if (k == key) return &val;
  return nullptr;
}

JsonResult<Value> read_value(JsonReader& r) {
  auto next = r.skip_space();
  if (next == '[') {
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    std::vector<Value> items;
    bool first = true;
    while (true) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = read_value(r);
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    if (auto e = r.end_array(); !e) return std::unexpected(e.error());
    r.leave();
    return Value{std::move(items)};
  }
  if (next == '{') {
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    std::vector<Member> entries;
    bool first = true;
    while (true) {
      std::string key;
      auto more = r.next_key(first, &key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto c = r.read_colon(); !c) return std::unexpected(c.error());
      auto item = read_value(r);
      if (!item) return item;
      entries.push_back({std::move(key), std::move(*item)});
    }
    if (auto e = r.end_object(); !e) return std::unexpected(e.error());
    r.leave();
    return Value{std::move(entries)};
  }
  auto token = r.read_token();
  if (!token) return std::unexpected(token.error());
  switch (token->kind) {
    case JsonToken::Kind::Null:
      return Value{};
    case JsonToken::Kind::Bool:
      return Value{token->boolean};
    case JsonToken::Kind::String:
      return Value{std::move(token->string)};
    case JsonToken::Kind::Number: {
      const auto& n = token->number;
      double d = n.kind == JsonNumber::Kind::Unsigned ? static_cast<double>(n.unsigned_value)
                 : n.kind == JsonNumber::Kind::Signed ? static_cast<double>(n.signed_value)
                                                      : n.float_value;
      return Value{d};
    }
    default:
      return Value{};
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// "\xHH" becomes one byte; everything else stays.
std::string unescape_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::size_t number_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '-' ||
                          s[n] == '+' || s[n] == '.' || s[n] == 'e' || s[n] == 'E')) {
    ++n;
  }
  return n;
}

// `*` in `pattern` matches one number; in answers only after the "timings" key.
// The answer without its "refinement_pending" member (written last, and only when true).
std::string without_pending(std::string text) {
  const std::string member = ",\"refinement_pending\":true";
  if (const auto at = text.rfind(member); at != std::string::npos) text.erase(at, member.size());
  return text;
}

bool matches(std::string_view pattern, std::string_view actual, bool star_anywhere) {
  const std::size_t star_from =
      star_anywhere ? 0 : std::min(pattern.find("\"timings\":"), pattern.size());
  std::size_t p = 0;
  std::size_t a = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*' && p >= star_from) {
      const std::size_t n = number_length(actual.substr(a));
      if (n == 0) return false;
      a += n;
      ++p;
      continue;
    }
    if (a >= actual.size() || actual[a] != pattern[p]) return false;
    ++a;
    ++p;
  }
  return a == actual.size();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::optional<fs::path>& stdin_path, bool stdin_closed, const fs::path& stderr_path) {
    // A child that has stopped reading must not kill the runner.
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    int out_pipe[2];
    EXPECT_EQ(::pipe(in_pipe), 0);
    EXPECT_EQ(::pipe(out_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_closed) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else if (stdin_path) {
      posix_spawn_file_actions_addopen(&actions, 0, stdin_path->c_str(), O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::vector<std::string> argv_text = {LOTREVAN_BRIDGE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, LOTREVAN_BRIDGE_PATH, &actions, nullptr, argv.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (stdin_path || stdin_closed) close_stdin();
  }

  ~Child() {
    close_stdin();
    close_stdout();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(std::string_view bytes) {
    ASSERT_GE(in_, 0) << "standard input already closed";
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0) {
        // The child may have stopped reading (it ended); the rest is lost.
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next line of standard output without its line feed; none at its end or after
  // the timeout.
  std::optional<std::string> read_line(int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const auto lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      if (out_ < 0) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        if (!pending_.empty()) {
          std::string rest = std::move(pending_);
          pending_.clear();
          close_stdout();
          return rest;  // a last line without a line feed
        }
        close_stdout();
        return std::nullopt;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void close_stdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The exit status; -1 after a signal or a timeout.
  int wait(int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

std::vector<fs::path> scenario_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(LOTREVAN_SCENARIO_DIR)) {
    if (e.path().extension() == ".jsonl") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Scenario : public ::testing::TestWithParam<fs::path> {};

TEST_P(Scenario, Runs) {
  const fs::path file = GetParam();
  std::vector<Value> rows;
  std::vector<std::string> raw_lines;  // the file's lines, for the record mode
  std::vector<std::size_t> raw_index;  // the raw line of each row
  const bool record = std::getenv("LOTREVAN_SCENARIO_RECORD") != nullptr;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      raw_lines.push_back(line);
      if (line.empty() || line.starts_with("//")) continue;
      raw_index.push_back(raw_lines.size() - 1);
      JsonReader reader(line);
      auto value = read_value(reader);
      ASSERT_TRUE(value.has_value()) << file << ":" << number << ": " << value.error().display();
      const bool one_key = value->is_object() && value->obj().size() == 1;
      ASSERT_TRUE(one_key) << file << ":" << number << ": a row is an object with one key";
      rows.push_back(std::move(*value));
    }
  }

  std::string tmpl = (fs::temp_directory_path() / "lotrevan-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path tmp = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{tmp};
  auto expand = [&](const std::string& text) { return replace_all(text, "$TMP", tmp.string()); };
  auto recorded = [&](std::size_t row, std::string_view prefix, std::string actual,
                      std::string_view suffix) {
    std::string line(prefix);
    append_json_string(line, replace_all(std::move(actual), tmp.string(), "$TMP"));
    line += suffix;
    raw_lines[raw_index[row]] = line;
  };
  auto star_timings = [](std::string line) {
    const auto at = line.find("\"timings\":");
    if (at == std::string::npos) return line;
    std::string out = line.substr(0, at);
    for (std::size_t i = at; i < line.size();) {
      const std::size_t n = (line[i] == '-' || std::isdigit(static_cast<unsigned char>(line[i])))
                                ? number_length(std::string_view(line).substr(i))
                                : 0;
      if (n > 0) {
        out += '*';
        i += n;
      } else {
        out += line[i++];
      }
    }
    return out;
  };

  std::vector<std::string> args;
  std::map<std::string, std::string> env = {{"HOME", tmp.string()}};
  std::optional<fs::path> stdin_path;
  bool stdin_closed = false;
  std::size_t first_run_row = 0;
  for (; first_run_row < rows.size(); ++first_run_row) {
    const auto& [key, value] = rows[first_run_row].obj()[0];
    if (key == "args") {
      for (const auto& a : value.arr()) args.push_back(unescape_bytes(a.str()));
    } else if (key == "env") {
      for (const auto& [k, v] : value.obj()) {
        if (v.is_null()) {
          env.erase(k);
        } else {
          env[k] = expand(unescape_bytes(v.str()));
        }
      }
    } else if (key == "file") {
      const fs::path path = expand(value.get("path")->str());
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << value.get("content")->str();
    } else if (key == "dir") {
      fs::create_directories(expand(value.str()));
    } else if (key == "stdin_dir") {
      stdin_path = tmp;
    } else if (key == "stdin_closed") {
      stdin_closed = true;
    } else {
      break;
    }
  }

  const fs::path stderr_path = tmp / "stderr.txt";
  auto child = std::make_unique<Child>(args, env, stdin_path, stdin_closed, stderr_path);
  std::optional<int> exit_status;
  std::string last_answer;
  int row_number = 0;
  for (std::size_t i = first_run_row; i < rows.size(); ++i) {
    row_number = static_cast<int>(i);
    const auto& [key, value] = rows[i].obj()[0];
    SCOPED_TRACE(file.filename().string() + " row " + std::to_string(i + 1) + " " + key);
    if (key == "send") {
      child->send(value.str() + "\n");
    } else if (key == "send_raw") {
      child->send(unescape_bytes(value.str()));
    } else if (key == "expect_any_pending") {
      // Whether a worker is still outstanding after this answer depends on when it finishes.
      auto line = child->read_line();
      ASSERT_TRUE(line.has_value()) << "no answer; expected " << value.str();
      const std::string actual = without_pending(*line);
      if (record && value.str() == "?") {
        last_answer = *line;
        recorded(i, "{\"expect_any_pending\": ", star_timings(actual), "}");
        continue;
      }
      EXPECT_TRUE(matches(without_pending(value.str()), actual, false))
          << "expected: " << value.str() << "\n  actual: " << *line;
      last_answer = *line;
    } else if (key == "expect") {
      auto line = child->read_line();
      ASSERT_TRUE(line.has_value()) << "no answer; expected " << value.str();
      if (record && value.str() == "?") {
        last_answer = *line;
        recorded(i, "{\"expect\": ", star_timings(*line), "}");
        continue;
      }
      EXPECT_TRUE(matches(value.str(), *line, false))
          << "expected: " << value.str() << "\n  actual: " << *line;
      last_answer = *line;
    } else if (key == "poll") {
      const std::string send = value.get("send")->str();
      const std::string until = value.get("until")->str();
      const int max = static_cast<int>(value.get("max")->num());
      const int sleep_ms =
          value.get("sleep_ms") ? static_cast<int>(value.get("sleep_ms")->num()) : 10;
      bool seen = false;
      for (int n = 0; n < max && !seen; ++n) {
        child->send(send + "\n");
        auto line = child->read_line();
        ASSERT_TRUE(line.has_value()) << "no answer while polling";
        seen = line->find(until) != std::string::npos;
        last_answer = *line;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
      }
      ASSERT_TRUE(seen) << "no answer held " << until << " after " << max << " polls";
    } else if (key == "timing_positive" || key == "timing_zero") {
      const std::string field = "\"" + value.str() + "\":";
      const auto at = last_answer.find(field);
      ASSERT_NE(at, std::string::npos) << "no " << value.str() << " in " << last_answer;
      const double ms = std::strtod(last_answer.c_str() + at + field.size(), nullptr);
      if (key == "timing_positive") {
        EXPECT_GT(ms, 0.0) << last_answer;
      } else {
        EXPECT_EQ(ms, 0.0) << last_answer;
      }
    } else if (key == "sleep_ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(value.num())));
    } else if (key == "close_stdout") {
      child->close_stdout();
    } else if (key == "close_stdin") {
      child->close_stdin();
    } else if (key == "exit") {
      child->close_stdin();
      if (auto extra = child->read_line()) ADD_FAILURE() << "unexpected answer: " << *extra;
      exit_status = child->wait();
      EXPECT_EQ(*exit_status, static_cast<int>(value.num()));
    } else if (key == "stderr" || key == "stderr_has" || key == "stderr_lacks") {
      ASSERT_TRUE(exit_status.has_value()) << "standard error is checked after \"exit\"";
      const auto lines = split_lines(read_file(stderr_path));
      std::string all;
      for (const auto& l : lines) all += "  " + l + "\n";
      if (key == "stderr") {
        std::vector<std::string> expected;
        for (const auto& e : value.arr()) expected.push_back(e.str());
        bool same = lines.size() == expected.size();
        for (std::size_t k = 0; same && k < lines.size(); ++k)
          same = matches(expected[k], lines[k], true);
        EXPECT_TRUE(same) << "standard error was:\n" << all;
      } else if (key == "stderr_has") {
        std::size_t at = 0;
        for (const auto& e : value.arr()) {
          while (at < lines.size() && !matches(e.str(), lines[at], true)) ++at;
          EXPECT_LT(at, lines.size()) << "missing in order: " << e.str() << "\nstandard error:\n"
                                      << all;
          if (at < lines.size()) ++at;
        }
      } else {
        for (const auto& e : value.arr()) {
          EXPECT_EQ(all.find(e.str()), std::string::npos) << "found " << e.str() << " in\n" << all;
        }
      }
    } else if (key == "expect_file") {
      ASSERT_TRUE(exit_status.has_value()) << "files are checked after \"exit\"";
      const fs::path path = expand(value.get("path")->str());
      if (record && !value.get("content")->is_null() && value.get("content")->str() == "?") {
        recorded(i,
                 "{\"expect_file\": {\"path\": \"" + value.get("path")->str() + "\", \"content\": ",
                 read_file(path), "}}");
        continue;
      }
      if (value.get("content")->is_null()) {
        EXPECT_FALSE(fs::exists(path)) << path;
      } else {
        EXPECT_EQ(read_file(path), value.get("content")->str()) << path;
      }
    } else {
      FAIL() << "unknown row " << key;
    }
  }
  (void)row_number;
  EXPECT_TRUE(exit_status.has_value()) << "a scenario ends with an \"exit\" row";
  if (record) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& l : raw_lines) out << l << '\n';
  }
}

std::string scenario_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(E2e, Scenario, ::testing::ValuesIn(scenario_files()), scenario_name);

}  // namespace
}  // namespace lotrevan
