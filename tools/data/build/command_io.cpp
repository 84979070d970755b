/*
 * Line output, whole-file reading and writing, and argument input for the data commands, with file
 * failures returned as message strings instead of thrown.
 */
#include "tools/data/build/command_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

namespace lotrevan {

void print_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path + ": " + std::strerror(errno));
  std::ostringstream buffer;
  // For an empty file this sets the fail bit on `buffer`, not on `in`, so the result is an empty
  // string and not an error.
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(path + ": read error");
  return std::move(buffer).str();
}

std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(temporary + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors in buffered bytes while the target file is still untouched.
    out.flush();
    if (!out) return std::unexpected(temporary + ": write error");
  }
  // The inner scope has closed the stream by now, so the rename acts on a complete file that is no
  // longer open.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) return std::unexpected(path + ": " + error.message());
  return {};
}

std::vector<std::string> arguments_or_stdin_lines(const std::vector<std::string>& args) {
  if (!args.empty()) return args;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace lotrevan
