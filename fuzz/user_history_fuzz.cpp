// Feeds arbitrary file contents to the history reader. What it keeps must be
// storable, trimmed, at most 18 characters long and valid UTF-8; writing it out
// and reading it back, through the text and (for some inputs) through the file,
// gives the same history, and the written text is stable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "session/src/user_history.h"

namespace {

std::string config_dir;

void remove_config_dir() {
  std::error_code ec;
  std::filesystem::remove_all(config_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One private configuration directory for the whole run.
  config_dir = (std::filesystem::temp_directory_path() / "lotrevan-fuzz-XXXXXX").string();
  if (::mkdtemp(config_dir.data()) == nullptr) std::abort();
  ::setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
  std::atexit(remove_config_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto history = lotrevan::parse_user_history(content);
  for (const auto& [text, count] : history) {
    if (text.empty() || !lotrevan::is_valid_utf8(text) ||
        !lotrevan::is_storable_history_text(text) || lotrevan::char_count(text) > 18 ||
        lotrevan::trim_white_space(text) != text) {
      std::abort();
    }
  }

  const std::string written = lotrevan::format_user_history(history);
  if (lotrevan::parse_user_history(written) != history) std::abort();
  if (lotrevan::format_user_history(lotrevan::parse_user_history(written)) != written) {
    std::abort();
  }

  // Through the file too, for one input in sixteen: each save flushes to disk.
  if (size % 16 == 0) {
    if (!lotrevan::save_user_history(history)) std::abort();
    if (lotrevan::load_user_history() != history) std::abort();
  }

  // Counting the raw input as one piece either refuses it or adds exactly one.
  auto counted = history;
  if (lotrevan::count_committed_piece(counted, content)) {
    const auto before = history.find(std::string(content));
    const std::uint64_t old = before == history.end() ? 0 : before->second;
    const std::uint64_t now = counted.at(std::string(content));
    if (now != (old == UINT64_MAX ? old : old + 1)) std::abort();
  } else if (counted != history) {
    std::abort();
  }
  return 0;
}
