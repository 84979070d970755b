/*
 * Checks the stored counts of committed pieces: where the file lies, how its lines are parsed and
 * written, how counting works, and how saving treats the file on disk. The file tests work on a
 * real temporary directory reached through XDG_CONFIG_HOME and compare exact bytes and error
 * texts. Much of the effort goes into failures, where the old file must survive: short writes,
 * unreadable files, killed or concurrent saves, and symbolic links. A failed load is remembered
 * per path for the life of the process, so the order of loads and saves within a test matters.
 */
#include "session/src/user_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lotrevan {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sets or unsets one environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  // The old value is copied, because the buffer getenv returns may change once setenv runs. The
  // name is kept as a pointer and must outlive the object; the callers pass literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable was not set at all, which differs from set but empty. It is
  // therefore unset again rather than given an empty value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes by size and not up to a terminator, so content with NUL bytes arrives whole. The
// directory must exist already.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Every test gets its own configuration directory through XDG_CONFIG_HOME.
class UserHistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "lotrevan-history-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so templ holds the real path
    // afterwards. A new name for each test also keeps a load failure remembered for one path out
    // of the other tests.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    xdg_.emplace("XDG_CONFIG_HOME", root_.string());
  }
  void TearDown() override {
    // The environment goes back first, while the directory is still there. The error codes keep a
    // failed cleanup, such as a missing history directory, from throwing.
    xdg_.reset();
    std::error_code ec;
    // remove_all needs write and search permission on the directory to delete what is in it.
    fs::permissions(history_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path history_dir() const { return root_ / "lotrevan"; }
  fs::path history_file() const { return history_dir() / "history.tsv"; }
  void write_history(std::string_view content) const {
    fs::create_directories(history_dir());
    write_file(history_file(), content);
  }
  // Names in the history directory other than history.tsv (leftover temporaries).
  std::vector<std::string> stray_files() const {
    // The directory has to exist, because the iterator throws otherwise.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(history_dir())) {
      if (entry.path().filename() != "history.tsv") out.push_back(entry.path().filename());
    }
    return out;
  }

  fs::path root_;
  // An optional, so that the override can begin in SetUp and end in TearDown, and so that a test
  // can emplace another value.
  std::optional<ScopedEnv> xdg_;
};

TEST(UserHistoryPath, FollowsXdgRuleForEveryEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // An absolute XDG value wins, and its trailing slash is not doubled. An empty or relative one
  // counts as unset and HOME takes over; if HOME is also empty, relative or unset, there is no
  // path.
  const Case kCases[] = {
      {"/xdg/cfg", "/home/u", "/xdg/cfg/lotrevan/history.tsv"},
      {"/xdg/cfg/", std::nullopt, "/xdg/cfg/lotrevan/history.tsv"},
      {"", "/home/u", "/home/u/.config/lotrevan/history.tsv"},
      {std::nullopt, "/home/u", "/home/u/.config/lotrevan/history.tsv"},
      {"relative/cfg", "/home/u", "/home/u/.config/lotrevan/history.tsv"},
      {"", "", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home/u", std::nullopt},
      {"relative/cfg", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    // Both guards live for one round, so each case starts from the surrounding environment.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto path = user_history_path();
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
    ASSERT_EQ(path.has_value(), c.expected.has_value());
    if (path) {
      EXPECT_EQ(path->string(), *c.expected);
    }
  }
}

TEST(UserHistoryPath, NoPathMeansNoLoadAndNoSave) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", "");
  EXPECT_TRUE(load_user_history().empty());
  // With nowhere to write, a save reports success and not an error, so the caller has nothing to
  // report to the user.
  EXPECT_TRUE(save_user_history({{"ក", 1}}).has_value());
}

TEST_F(UserHistoryFileTest, FixtureCoversEveryLoadRule) {
  // ក takes three bytes in UTF-8, so these texts are 54 and 57 bytes long. The shorter is kept and
  // the longer dropped, which puts the length limit between them.
  std::string eighteen, nineteen;
  for (int i = 0; i < 18; ++i) eighteen += "ក";
  nineteen = eighteen + "ក";
  // The s suffix on one piece applies to the whole run of adjacent literals. Without it the line
  // with "a\0b" would end the string early and the lines after it would go untested.
  const std::string fixture =
      "ក\t5\n"         // replaced by the later line
      "  ខ \t 3 \r\n"  // blanks and a Windows line end
      "គ\t+4\n"        // leading plus
      "ឃ\t-1\n"        // minus
      "ង\t5x\n"        // trailing letter
      "ច\t\n"          // empty count
      "ឆ\t+\n"         // lone plus
      "ជ\t++2\n"       // two plus signs
      "no tab here\n"  // no TAB
      "\t9\n"          // empty text
      " \u00A0 \t9\n"  // text of blanks only
      "ឈ\t18446744073709551615\n"
      "ញ\t18446744073709551616\n"  // overflow
      "ដ\t1\t2\n"                  // a second TAB inside the count
      "ឋ\t007\t\n"                 // leading zeros; trailing TAB trimmed
      "\xff\xfe\t3\n"              // not UTF-8: only this line is lost
      "ណ\t\xc0\n"                  // not UTF-8 in the count
      "a\0b\t3\n"                  // NUL in the text
      "x\ry\t3\n"                  // carriage return inside the text
      "\n"s                        // empty line
      + eighteen + "\t18\n" + nineteen + "\t19\n" +
      "ក\t7\n"
      "ត\t2";  // last line without a line feed
  write_history(fixture);
  // A repeated text takes the count of its last line, so ក is 7 and not 5 + 7 = 12. A count one
  // above UINT64_MAX loses its line instead of being clamped, so ញ is absent.
  const UserHistory expected = {
      {"ក", 7}, {"ខ", 3}, {"គ", 4}, {"ឈ", UINT64_MAX}, {"ឋ", 7}, {eighteen, 18}, {"ត", 2},
  };
  EXPECT_EQ(load_user_history(), expected);
  EXPECT_EQ(parse_user_history(fixture), expected);
}

TEST_F(UserHistoryFileTest, WholeFileCasesLoadWhatTheyCan) {
  // Random binary around one good line: the good line survives on its own.
  std::string binary;
  // 131 is odd, so the sequence 7, 138, 13 and so on runs through all 256 byte values before it
  // repeats, here 16 times. Line feeds and TABs are thus included, and the content is the same on
  // each run.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  std::string huge;
  for (int i = 0; i < 100000; ++i)
    huge += "k" + std::to_string(i) + "\t" + std::to_string(i) + "\n";

  struct Case {
    const char* name;
    std::string content;
    std::size_t entries;
  };
  const Case kCases[] = {
      {"empty", "", 0},
      {"line feeds only", "\n\n\r\n", 0},
      {"binary with one good line", binary + "\nក\t1\n" + binary, 1},
      {"CRLF throughout", "a\t1\r\nb\t2\r\nc\t3\r\n", 3},
      {"huge", huge, 100000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_history(c.content);
    EXPECT_EQ(load_user_history().size(), c.entries);
  }

  // Neither a missing file nor a directory in its place is an error for the caller: both load as
  // an empty history.
  fs::remove(history_file());
  EXPECT_TRUE(load_user_history().empty()) << "missing file";
  fs::create_directory(history_file());
  EXPECT_TRUE(load_user_history().empty()) << "a directory in the file's place";
}

TEST(UserHistoryFormat, WritesSortedLinesWithoutFinalLineFeed) {
  // Line feeds stand between lines and not after the last one, so an empty history formats as an
  // empty string.
  EXPECT_EQ(format_user_history({{"b", 2}, {"a", 10}, {"ab", 1}}), "a\t10\nab\t1\nb\t2");
  EXPECT_EQ(format_user_history({}), "");
  // The TAB takes part in the order, and bytes compare unsigned.
  EXPECT_EQ(format_user_history({{"a!", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"z", 4}}),
            "a\t2\na!\t1\nz\t4\n\xc3\xa9\t3");
  EXPECT_EQ(format_user_history({{"max", UINT64_MAX}}), "max\t18446744073709551615");
  // Texts that would break the line format are left out.
  const UserHistory unstorable = {
      {"ok", 1}, {"a\tb", 1}, {"c\nd", 1}, {"e\rf", 1}, {std::string("g\0h", 3), 1}};
  EXPECT_EQ(format_user_history(unstorable), "ok\t1");
}

TEST(UserHistoryCount, CountsStorablePiecesAndSaturates) {
  UserHistory history;
  EXPECT_TRUE(count_committed_piece(history, "ក"));
  EXPECT_TRUE(count_committed_piece(history, "ក"));
  EXPECT_EQ(history.at("ក"), 2u);

  // One more would wrap UINT64_MAX to 0 and turn the most used piece into an unused one. The count
  // stays put, and the call still returns true.
  history["ខ"] = UINT64_MAX;
  EXPECT_TRUE(count_committed_piece(history, "ខ"));
  EXPECT_EQ(history.at("ខ"), UINT64_MAX);

  // These are the texts a line cannot hold: empty ones and those with TAB, line feed, carriage
  // return or NUL. The NUL case needs an explicit length, as the view would otherwise end after
  // "a".
  for (std::string_view bad :
       {std::string_view(""), std::string_view("a\tb"), std::string_view("a\nb"),
        std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(count_committed_piece(history, bad));
  }
  // Still just ក and ខ: a refused piece must not leave an entry with count 0 behind.
  EXPECT_EQ(history.size(), 2u);
}

TEST_F(UserHistoryFileTest, SaveCreatesDirectoriesAndWritesExactBytes) {
  // emplace destroys the guard from SetUp first, which restores the outer value, and then saves
  // that value again. TearDown therefore still brings back the right environment.
  xdg_.emplace("XDG_CONFIG_HOME", (root_ / "new" / "deeper").string());
  const UserHistory history = {{"b", 2}, {"a", 10}, {"ab", 1}};
  ASSERT_TRUE(save_user_history(history).has_value());
  const fs::path file = root_ / "new" / "deeper" / "lotrevan" / "history.tsv";
  EXPECT_EQ(read_file(file), "a\t10\nab\t1\nb\t2");
  EXPECT_EQ(load_user_history(), history);
  // Nothing else is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UserHistoryFileTest, NewFileTakesUmaskAndReplacedFileKeepsItsMode) {
  // The umask belongs to the whole process, so it is fixed for this test and put back at its end.
  // With 022 a file asked for as 0666 comes out as 0644.
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(save_user_history({{"a", 1}}).has_value());
  EXPECT_EQ(fs::status(history_file()).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // 0600 is stricter than what the umask gives, so a replacement created afresh without copying
  // the mode would show 0644.
  fs::permissions(history_file(), static_cast<fs::perms>(0600));
  ASSERT_TRUE(save_user_history({{"a", 2}}).has_value());
  EXPECT_EQ(fs::status(history_file()).permissions() & fs::perms::all,
            static_cast<fs::perms>(0600));
  EXPECT_EQ(read_file(history_file()), "a\t2");
  ::umask(old_umask);
}

TEST_F(UserHistoryFileTest, SaveThroughSymlinkReplacesTheLinkedFile) {
  fs::create_directories(history_dir());
  write_file(root_ / "real.tsv", "old\t1");
  fs::create_symlink(root_ / "real.tsv", history_file());
  ASSERT_TRUE(save_user_history({{"new", 3}}).has_value());
  // Renaming a new file onto the link's own path would turn it into a regular file and leave
  // real.tsv with the old count.
  EXPECT_TRUE(fs::is_symlink(history_file()));
  EXPECT_EQ(read_file(root_ / "real.tsv"), "new\t3");
}

TEST_F(UserHistoryFileTest, SaveFailuresReportTheSystemMessage) {
  const UserHistory history = {{"ក", 1}};

  // The file's path names a directory.
  fs::create_directories(history_file());
  // The texts are the system's message followed by the errno value, so this test and those below
  // rely on Linux numbering.
  EXPECT_EQ(save_user_history(history).error(),
            "history save failed: Is a directory (os error 21)");
  fs::remove(history_file());

  // The configuration directory is a regular file.
  write_file(root_ / "plain", "x");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "plain").string());
    // Here the path is plain/lotrevan/history.tsv, so creating the directory fails with ENOTDIR
    // because a parent is a file. In the last case below the file has the directory's own name,
    // which gives EEXIST.
    EXPECT_EQ(save_user_history(history).error(),
              "history save failed: Not a directory (os error 20)");
  }
  EXPECT_EQ(read_file(root_ / "plain"), "x");

  // The `lotrevan` directory is a regular file.
  fs::remove_all(history_dir());
  write_file(history_dir(), "y");
  EXPECT_EQ(save_user_history(history).error(), "history save failed: File exists (os error 17)");
  EXPECT_EQ(read_file(history_dir()), "y");
}

TEST_F(UserHistoryFileTest, FailedWriteLeavesOldFileIntact) {
  const std::string old_content = "ក\t5\nខ\t6";
  write_history(old_content);
  UserHistory big;
  for (int i = 0; i < 1000; ++i) big["entry" + std::to_string(i)] = static_cast<std::uint64_t>(i);

  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with EFBIG instead, and the save can report it.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Just the soft limit drops to 64 bytes, far less than 1000 entries need. The hard limit keeps
  // its value, so an unprivileged process can raise the soft one again.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = save_user_history(big);
  // The limit is lifted before the handler comes back and before any check, so no later write of
  // the test program meets it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "history save failed: File too large (os error 27)");
  EXPECT_EQ(read_file(history_file()), old_content);
  // The partly written temporary has to be removed by the failing save itself.
  EXPECT_TRUE(stray_files().empty());

  // The next save writes the same counts again.
  ASSERT_TRUE(save_user_history(big).has_value());
  EXPECT_EQ(load_user_history(), big);
}

TEST_F(UserHistoryFileTest, FullDeviceReportsNoSpace) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(history_dir());
  // Writes to /dev/full fail with ENOSPC, which stands in for a full disk without filling one.
  fs::create_symlink("/dev/full", history_file());
  EXPECT_EQ(save_user_history({{"ក", 1}}).error(),
            "history save failed: No space left on device (os error 28)");
  EXPECT_TRUE(fs::is_symlink(history_file()));
}

TEST_F(UserHistoryFileTest, UnreadableFileIsNeverOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_history("ក\t5");
  fs::permissions(history_file(), fs::perms::none);
  // The load gives an empty history, just as for a missing file. Saving on that basis would wipe
  // out ក with its count of 5, so the save has to refuse and repeat the reason.
  EXPECT_TRUE(load_user_history().empty());
  EXPECT_EQ(save_user_history({{"ខ", 1}}).error(),
            "history save failed: Permission denied (os error 13)");
  // Readable again later in the run, it still holds counts this run never loaded.
  fs::permissions(history_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(save_user_history({{"ខ", 1}}).error(),
            "history save failed: Permission denied (os error 13)");
  EXPECT_EQ(read_file(history_file()), "ក\t5");
}

// Reading /proc/self/mem from its start fails for root too, so this runs everywhere.
TEST_F(UserHistoryFileTest, FileUnreadableAtLoadIsNeverReplacedInThatRun) {
  fs::create_directories(history_dir());
  // The link leads to a file that opens but cannot be read at offset 0, so the failure comes from
  // the read and not from the open, as it does in the permission test.
  fs::create_symlink("/proc/self/mem", history_file());
  EXPECT_TRUE(load_user_history().empty());
  EXPECT_EQ(save_user_history({{"ខ", 1}}).error(),
            "history save failed: Input/output error (os error 5)");

  // The file becomes readable: every save of the run still refuses to replace it.
  fs::remove(history_file());
  write_history("ក\t5");
  // Two rounds show that a refused save does not clear the remembered failure.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(save_user_history({{"ខ", 1}}).error(),
              "history save failed: Input/output error (os error 5)");
  }
  EXPECT_EQ(read_file(history_file()), "ក\t5");

  // Another path is not affected.
  {
    // The failure is tied to the path, so a different configuration directory can be saved to in
    // the same run.
    ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "other").string());
    EXPECT_TRUE(save_user_history({{"ខ", 1}}).has_value());
  }
  // A load that reads the file brings its counts in, and saving is safe again.
  UserHistory history = load_user_history();
  // The successful load brought in ក with 5 and lifted the block. The count for ខ is added to that
  // history, so the saved file holds both lines.
  ASSERT_TRUE(count_committed_piece(history, "ខ"));
  ASSERT_TRUE(save_user_history(history).has_value());
  EXPECT_EQ(read_file(history_file()), "ក\t5\nខ\t1");
}

TEST_F(UserHistoryFileTest, TemporaryLeftByADeadSaveIsReused) {
  write_history("ក\t5");
  // The temporary has one fixed name beside the history file. A dead save can therefore leave no
  // more than one file behind, and the next save takes it over and overwrites its content.
  const fs::path tmp = history_dir() / ".history.tsv.tmp";
  write_file(tmp, "half a history");
  ASSERT_TRUE(save_user_history({{"ខ", 2}}).has_value());
  EXPECT_EQ(read_file(history_file()), "ខ\t2");
  EXPECT_TRUE(stray_files().empty());

  // Saves killed at points spread over one save leave at most that one name behind.
  UserHistory big;
  // 12000 entries make one save last long enough for a kill to land in the middle of it.
  for (int i = 0; i < 12000; ++i) big["entry" + std::to_string(i)] = static_cast<std::uint64_t>(i);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_user_history(big).has_value());
  // Measured on the running machine, so the kill times below fit its speed.
  const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    // The child sends a byte once it runs. Without this wait the time taken by fork would eat into
    // the delay, and early kills could hit before a save began.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)!::write(ready[1], "x", 1);
      // The loop never ends, so the child cannot fall through and run the rest of the tests a
      // second time. It stops when the parent kills it.
      for (;;) (void)save_user_history(big);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::usleep(static_cast<useconds_t>(one_save * (round + 1) / kRounds));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The wait grows by a thirtieth of a save per round: if a save takes 3000 microseconds, round
    // 0 kills after 100 and round 29 after 3000. waitpid has returned by now, so the child can no
    // longer change the directory.
    EXPECT_LE(stray_files().size(), 1u);
  }
  ASSERT_TRUE(save_user_history({{"ខ", 3}}).has_value());
  EXPECT_EQ(read_file(history_file()), "ខ\t3");
  // The final save took over whatever the last killed child left and renamed it away.
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(UserHistoryFileTest, TemporaryOfALiveSaveIsNeverTouched) {
  write_history("ក\t5");
  const fs::path tmp = history_dir() / ".history.tsv.tmp";
  write_file(tmp, "being written");
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so this one conflicts with the save's own
  // descriptor even within one process. It plays the part of another program in the middle of
  // saving.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // EAGAIN shows that the save tries the lock without waiting. A blocking attempt would hang here,
  // as the test itself holds the lock.
  EXPECT_EQ(save_user_history({{"ខ", 1}}).error(),
            "history save failed: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(read_file(tmp), "being written");
  EXPECT_EQ(read_file(history_file()), "ក\t5");
  ::close(fd);
  // Closing the descriptor released the lock. The same leftover file now counts as abandoned and
  // is reused.
  ASSERT_TRUE(save_user_history({{"ខ", 1}}).has_value());
  EXPECT_EQ(read_file(history_file()), "ខ\t1");
}

TEST_F(UserHistoryFileTest, DanglingSymlinkIsWrittenThrough) {
  struct Case {
    const char* name;
    fs::path link;  // what the link holds
    fs::path created;
  };
  // A relative target is resolved from the directory of the link: "../elsewhere.tsv" in lotrevan
  // leads to the test's root. In the last case history.tsv points to hop and hop to final.tsv, so
  // both links have to be followed.
  const Case kCases[] = {
      {"absolute", root_ / "real.tsv", root_ / "real.tsv"},
      {"relative", "../elsewhere.tsv", root_ / "elsewhere.tsv"},
      {"through a second link", "hop", history_dir() / "final.tsv"},
  };
  fs::create_directories(history_dir());
  fs::create_symlink("final.tsv", history_dir() / "hop");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the link of the round before and not the file it points to. In the first round there
    // is nothing to remove, which is not an error.
    fs::remove(history_file());
    fs::create_symlink(c.link, history_file());
    ASSERT_TRUE(save_user_history({{"ក", 1}}).has_value());
    EXPECT_TRUE(fs::is_symlink(history_file()));
    // The target did not exist before, so the save must create it at the end of the chain while
    // the link stays a link.
    EXPECT_EQ(read_file(c.created), "ក\t1");
    EXPECT_EQ(load_user_history(), (UserHistory{{"ក", 1}}));
  }
  // A loop of links is an error, and the links stay.
  fs::remove(history_file());
  // The link names itself, so following it never arrives at a file and ends with ELOOP.
  fs::create_symlink("history.tsv", history_file());
  EXPECT_EQ(save_user_history({{"ក", 1}}).error(),
            "history save failed: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(history_file()));
}

}  // namespace
}  // namespace lotrevan
