/*
 * Reads files into memory, maps them read-only, and joins and prints paths. read_file_bytes copies
 * a file into a vector the caller owns, while MappedFile::open gives an object whose span stays
 * valid until that object is destroyed, moved from or assigned to. Both hold the descriptor in a
 * FileDescriptor, so each return closes it, and both turn errno into a NeuralError through
 * os_error.
 */
#include "neural/src/file_access.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/src/debug_form.h"
#include "common/src/error.h"
#include "common/src/utf8.h"

namespace lotrevan {
namespace {

// Closes a descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<NeuralError> os_error(int error_number) {
  return neural_error(os_error_text(error_number));
}

}  // namespace

std::string path_debug_form(std::string_view path) {
  // The common form is valid UTF-8 whatever the path held.
  const std::string common = debug_text(path);
  std::string out;
  out.reserve(common.size());
  std::size_t pos = 0;
  while (pos < common.size()) {
    const std::size_t start = pos;
    const auto c = decode_utf8_at(common, pos);
    if (!c) {  // not reached: the common form escapes every invalid byte
      out.push_back(common[start]);
      pos = start + 1;
      continue;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(*c), UCHAR_GRAPHEME_EXTEND)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(*c));
      out += buf;
    } else {
      out.append(common, start, pos - start);
    }
  }
  return out;
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool path_metadata_readable(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

NeuralResult<std::vector<std::byte>> read_file_bytes(const std::string& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return os_error(errno);
  struct stat info;
  // The error is built from errno before `file` goes out of scope, so the close cannot overwrite
  // the number.
  if (::fstat(file.fd, &info) != 0) return os_error(errno);
  std::vector<std::byte> bytes;
  // The size is a hint only (files may change, some report 0); reading goes on to the end.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::size_t used = 0;
  for (;;) {
    // At least 65536 bytes are free before each read, so a result of 0 means the end of the file,
    // not a full buffer. A 100000-byte file read in full chunks grows the vector to 65536, 131072
    // and 165536 bytes, and the last resize cuts it to 100000.
    if (bytes.size() - used < 65536) bytes.resize(used + 65536);
    const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

NeuralResult<MappedFile> MappedFile::open(const std::string& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return os_error(errno);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  MappedFile mapped;
  if (info.st_size <= 0) return mapped;  // nothing to map; the reader refuses an empty image
  void* data =
      ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (data == MAP_FAILED) return os_error(errno);
  mapped.data_ = data;
  mapped.size_ = static_cast<std::size_t>(info.st_size);
  // The mapping outlives the descriptor, which closes here.
  return mapped;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, assigning an object to itself would unmap its data and leave it empty.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

// Resetting both fields makes a second call do nothing; an object that was moved from holds null
// and is skipped the same way.
void MappedFile::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace lotrevan
