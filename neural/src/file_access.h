#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/src/neural_error.h"

namespace lotrevan {

// Debug form of a path in this subsystem's fields and contexts: the common debug
// form, with characters that extend a grapheme (combining marks) also escaped.
std::string path_debug_form(std::string_view path);

// Plain path joining: an empty directory gives `name` itself.
std::string join_path(std::string_view directory, std::string_view name);

// Whether the path's metadata can be read, symbolic links followed; any kind of
// entry counts.
bool path_metadata_readable(const std::string& path);

// The whole file; an error holds the operating system's text alone.
NeuralResult<std::vector<std::byte>> read_file_bytes(const std::string& path);

// A read-only memory map of a whole file, released with the object.
class MappedFile {
 public:
  static NeuralResult<MappedFile> open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }

 private:
  void release();

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lotrevan
