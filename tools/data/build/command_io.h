#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

// Writes one line (the text and a line feed) to a stream.
void print_line(std::FILE* stream, std::string_view line);

// A whole file's bytes, or a one-line message naming the path.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

// Writes a file through a temporary beside it, so that no half-written file is ever left.
std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes);

// The command's arguments, or the lines of standard input when there are none (a carriage
// return before the line feed is dropped).
std::vector<std::string> arguments_or_stdin_lines(const std::vector<std::string>& args);

}  // namespace lotrevan
