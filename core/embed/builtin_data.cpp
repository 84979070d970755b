// The generated data images, embedded into the program's read-only data.
#include "core/src/roman_lookup/builtin_data.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#define LOTREVAN_INCBIN(name, path)          \
  __asm__(".section .rodata." #name          \
          ",\"a\",@progbits\n"               \
          ".global " #name                   \
          "_begin\n"                         \
          ".balign 16\n" #name               \
          "_begin:\n"                        \
          ".incbin \"" path                  \
          "\"\n"                             \
          ".global " #name "_end\n" #name    \
          "_end:\n"                          \
          ".byte 0\n"                        \
          ".previous\n");                    \
  extern "C" const std::byte name##_begin[]; \
  extern "C" const std::byte name##_end[];

LOTREVAN_INCBIN(lotrevan_dictionary_image, LOTREVAN_DICTIONARY_IMAGE_PATH)
LOTREVAN_INCBIN(lotrevan_compiled_lexicon, LOTREVAN_COMPILED_LEXICON_PATH)
LOTREVAN_INCBIN(lotrevan_next_word_stats, LOTREVAN_NEXT_WORD_PATH)

namespace lotrevan {

ByteView builtin_dictionary_image() {
  return {lotrevan_dictionary_image_begin, lotrevan_dictionary_image_end};
}
ByteView builtin_compiled_lexicon() {
  return {lotrevan_compiled_lexicon_begin, lotrevan_compiled_lexicon_end};
}
ByteView builtin_next_word_stats() {
  return {lotrevan_next_word_stats_begin, lotrevan_next_word_stats_end};
}

namespace {

// Drops the whole pages of `bytes` from this process's resident set. They are read-only file
// pages of the program: the next read faults them in again from the page cache, unchanged.
void release_pages(ByteView bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || bytes.empty()) return;
  const auto size = static_cast<std::uintptr_t>(page);
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + size - 1) / size * size;
  const std::uintptr_t last = (begin + bytes.size()) / size * size;
  if (last <= first) return;
  // Advice only: on failure the pages simply stay resident.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

void release_build_memory() {
  release_pages(builtin_dictionary_image());
  release_pages(builtin_compiled_lexicon());
  release_pages(builtin_next_word_stats());
#if defined(__GLIBC__)
  // The build's buffers are freed by now, some of them in the arena of the thread that built the
  // gram block index; without a trim the allocator keeps those pages for later requests.
  (void)malloc_trim(0);
#endif
}

}  // namespace lotrevan
