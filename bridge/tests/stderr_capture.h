/*
 * Redirects file descriptor 2 itself, so output from C stdio, C++ streams and raw writes lands in
 * the file alike.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lotrevan {

// Sends standard error to a temporary file while it lives; lines() reads what was written.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    // mkstemp replaces the six X's in place, so the path is copied only after the call.
    std::string name = (std::filesystem::temp_directory_path() / "lotrevan-stderr-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    path_ = name;
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    restore();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Reads from the start of the file at each call, so repeated calls return earlier lines again.
  std::vector<std::string> lines() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    // Marks the descriptor as given back, which makes a second call do nothing.
    saved_ = -1;
  }

  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace lotrevan
