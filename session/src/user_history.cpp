#include "session/src/user_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/src/error.h"
#include "common/src/text.h"
#include "common/src/utf8.h"
#include "session/src/text_lines.h"

namespace lotrevan {

namespace {

constexpr std::size_t kMaxKeyChars = 18;
constexpr int kMaxLinkHops = 40;

// A history file that existed but could not be read when it was loaded: its
// counts never reached this process, so no save of this run may replace it.
struct UnreadableAtLoad {
  std::filesystem::path path;
  int error = 0;
};

struct LoadMemory {
  std::mutex mutex;
  std::optional<UnreadableAtLoad> unreadable;
};

LoadMemory& load_memory() {
  // Never freed: a detached thread may still save while the process exits.
  static LoadMemory* const memory = new LoadMemory;
  return *memory;
}

void remember_load(const std::filesystem::path& path, int error) {
  LoadMemory& memory = load_memory();
  const std::lock_guard lock(memory.mutex);
  if (error == 0) {
    memory.unreadable.reset();
  } else {
    memory.unreadable = UnreadableAtLoad{path, error};
  }
}

// The error remembered for `path` at load, or 0.
int unreadable_at_load(const std::filesystem::path& path) {
  LoadMemory& memory = load_memory();
  const std::lock_guard lock(memory.mutex);
  return memory.unreadable && memory.unreadable->path == path ? memory.unreadable->error : 0;
}

// The XDG rule: a variable that is unset, empty or not an absolute path is ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Decimal unsigned 64-bit: an optional single "+", then one or more ASCII
// digits and nothing else, no overflow.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void load_line(std::string_view line, UserHistory& history) {
  // Skipping bad bytes line by line keeps the rest of a damaged file.
  if (!is_valid_utf8(line)) return;
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;
  const std::string_view key = trim_white_space(line.substr(0, tab));
  if (key.empty() || char_count(key) > kMaxKeyChars || !is_storable_history_text(key)) return;
  const auto count = parse_count(trim_white_space(line.substr(tab + 1)));
  if (!count) return;
  history.insert_or_assign(std::string(key), *count);
}

// Retries interrupted reads; 0 or the errno of the failure.
int read_to_end(int fd, std::string* out) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (out != nullptr) out->append(buf, static_cast<std::size_t>(n));
  }
}

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Closing still counts: a deferred write error may only show here.
int close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

bool names_directory(const std::filesystem::path& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0777 (the umask applies); 0 or the errno of the failure.
int make_directories(const std::filesystem::path& dir) {
  if (dir.empty() || ::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return names_directory(dir) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (int parent_err = make_directories(parent)) return parent_err;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  err = errno;
  return err == EEXIST && names_directory(dir) ? 0 : err;
}

// Not a regular file (a device such as /dev/null, say): replacing it by rename
// would be wrong, so its content is written in place.
int write_in_place(const std::filesystem::path& target, std::string_view content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = write_all(fd, content);
  const int close_err = close_checked(fd);
  return err != 0 ? err : close_err;
}

int sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the one temporary name of `target` for writing, holding an exclusive
// lock on it. A temporary left by a save that died (nobody holds its lock) is
// removed and made anew, so kills never leave more than one behind; one that a
// live save holds is never touched, and this save fails with EWOULDBLOCK.
// The fd, or minus the errno.
int open_temporary(const std::filesystem::path& tmp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Another save may have taken the new file for a stale one in the meantime.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, tmp)) return fd;
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) return -errno;
    fd = ::open(tmp.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return -errno;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return -err;
    }
    if (same_file(fd, tmp)) ::unlink(tmp.c_str());
    ::close(fd);
  }
  return -EWOULDBLOCK;
}

// Writes the temporary file beside `target`, flushes it and renames it over the
// target, so a failure at any step leaves the old file whole.
int replace_by_rename(const std::filesystem::path& target, std::string_view content,
                      std::optional<mode_t> keep_mode) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::filesystem::path tmp = dir / ("." + target.filename().string() + ".tmp");
  const int fd = open_temporary(tmp);
  if (fd < 0) return -fd;

  int err = write_all(fd, content);
  // A replaced file keeps the permissions its owner gave it.
  if (err == 0 && keep_mode && ::fchmod(fd, *keep_mode & 07777) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The lock is held until the rename is done, so no other save takes the file
  // for a stale one while it is still needed.
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  ::close(fd);
  if (err != 0) return err;
  // The rename is done; a failure to flush the directory loses nothing already written.
  sync_directory(dir);
  return 0;
}

// Follows symbolic links one by one, so that a link whose target does not
// exist yet still names the file to write (as editors write through a link).
int resolve_links(const std::filesystem::path& path, std::filesystem::path* out) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      *out = current;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *out = current;
      return 0;
    }
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return ELOOP;
}

int write_history_file(const std::filesystem::path& path, std::string_view content) {
  if (int err = make_directories(path.parent_path())) return err;

  // Follow a symbolic link, so the file it names is what gets replaced or created.
  std::filesystem::path target;
  if (int err = resolve_links(path, &target)) return err;

  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    return replace_by_rename(target, content, std::nullopt);
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return write_in_place(target, content);

  // An existing file that cannot be read may hold counts this process never
  // loaded: report the error instead of overwriting them.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int read_err = read_to_end(fd, nullptr);
  ::close(fd);
  if (read_err != 0) return read_err;
  return replace_by_rename(target, content, st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> user_history_path() {
  std::optional<std::filesystem::path> base = absolute_env("XDG_CONFIG_HOME");
  if (!base) {
    base = absolute_env("HOME");
    if (!base) return std::nullopt;
    *base /= ".config";
  }
  return *base / "lotrevan" / "history.tsv";
}

UserHistory parse_user_history(std::string_view content) {
  UserHistory history;
  for_each_line(content, [&](std::string_view line) { load_line(line, history); });
  return history;
}

UserHistory load_user_history() {
  const auto path = user_history_path();
  if (!path) return {};
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file (or directory) holds no counts; anything else may.
    remember_load(*path, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    return {};
  }
  struct stat st;
  std::string content;
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  // Only a regular file holds counts; a device or pipe in its place is written as before.
  const bool regular = err == 0 && S_ISREG(st.st_mode);
  if (regular) err = read_to_end(fd, &content);
  ::close(fd);
  remember_load(*path, err);
  if (err != 0 || !regular) return {};
  return parse_user_history(content);
}

bool is_storable_history_text(std::string_view text) {
  return text.find_first_of(std::string_view("\t\n\r\0", 4)) == std::string_view::npos;
}

bool count_committed_piece(UserHistory& history, std::string_view piece) {
  if (piece.empty() || !is_storable_history_text(piece)) return false;
  auto [it, inserted] = history.try_emplace(std::string(piece), 0);
  if (it->second != UINT64_MAX) ++it->second;
  return true;
}

std::string format_user_history(const UserHistory& history) {
  std::vector<std::string> lines;
  lines.reserve(history.size());
  for (const auto& [text, count] : history) {
    if (!is_storable_history_text(text)) continue;
    std::string line = text;
    line.push_back('\t');
    line += std::to_string(count);
    lines.push_back(std::move(line));
  }
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::expected<void, std::string> save_user_history(const UserHistory& history) {
  const auto path = user_history_path();
  if (!path) return {};
  int err = unreadable_at_load(*path);
  if (err == 0) err = write_history_file(*path, format_user_history(history));
  if (err != 0) {
    return std::unexpected("history save failed: " + os_error_text(err));
  }
  return {};
}

}  // namespace lotrevan
