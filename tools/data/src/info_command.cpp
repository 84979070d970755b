/*
 * Lists the sections of the built-in dictionary image with their sizes. A constant table gives
 * each section its name, record size and unit; the listing walks the section numbers, reads the
 * byte size of each view and divides it by the record size. The command opens the image, prints
 * those lines and returns 0, or 2 for unexpected arguments and 1 when the image does not open.
 */
#include "tools/data/src/info_command.h"

#include <array>

#include "tools/data/src/command_io.h"

namespace lotrevan {

namespace {

struct SectionInfo {
  std::string_view name;
  std::size_t record_size;  // 0: counted in bytes
  std::string_view unit;
};

// Indexed by section number minus one, so the rows must stay in the order of the section numbers.
// A new section needs its row at the matching place, or the names and record sizes after it shift.
constexpr std::array<SectionInfo, kSectionCount> kSections = {{
    {"string refs", kStringRefBytes, "records"},
    {"string data", 0, "bytes"},
    {"entries", kEntryBytes, "records"},
    {"exact keys", kKeyRecordBytes, "records"},
    {"exact key postings", kPostingBytes, "postings"},
    {"alias keys", kKeyRecordBytes, "records"},
    {"alias key postings", kPostingBytes, "postings"},
    {"gram keys", kKeyRecordBytes, "records"},
    {"gram key postings", kPostingBytes, "postings"},
    {"legacy roman keys", kKeyRecordBytes, "records"},
    {"legacy roman key postings", kPostingBytes, "postings"},
    {"legacy normalized keys", kKeyRecordBytes, "records"},
    {"legacy normalized key postings", kPostingBytes, "postings"},
    {"legacy target keys", kKeyRecordBytes, "records"},
    {"legacy target key postings", kPostingBytes, "postings"},
    {"legacy prefix keys", kKeyRecordBytes, "records"},
    {"legacy prefix key postings", kPostingBytes, "postings"},
    {"legacy target frequencies", kCountRecordBytes, "records"},
    {"entry alias refs", kAliasRefBytes, "records"},
    {"entry alias postings", kPostingBytes, "postings"},
    {"word unigrams", kCountRecordBytes, "records"},
    {"word bigrams", kPairRecordBytes, "records"},
    {"corpus word unigrams", kCountRecordBytes, "records"},
    {"corpus word bigrams", kPairRecordBytes, "records"},
    {"corpus surface unigrams", kCountRecordBytes, "records"},
    {"tag unigrams", kCountRecordBytes, "records"},
    {"tag bigrams", kPairRecordBytes, "records"},
    {"composer nodes", kNodeBytes, "records"},
    {"composer edges", kEdgeBytes, "records"},
}};

}  // namespace

std::string_view section_name(std::uint32_t k) {
  // Numbers start at 1. Zero is ruled out first because k - 1 would wrap around; an unknown number
  // gives an empty name.
  return k >= 1 && k <= kSectionCount ? kSections[k - 1].name : std::string_view();
}

std::vector<std::string> image_info_lines(const DictionaryImage& image) {
  std::vector<std::string> lines;
  for (std::uint32_t k = 1; k <= kSectionCount; ++k) {
    const SectionInfo& info = kSections[k - 1];
    const std::size_t bytes = image.view(k).size();
    // Record size 0 avoids the division: 500 bytes of string data print as "500 bytes". Elsewhere
    // the division rounds down, so a partial record at the end is not counted.
    const std::size_t count = info.record_size == 0 ? bytes : bytes / info.record_size;
    lines.push_back(std::to_string(k) + "\t" + std::string(info.name) + "\t" +
                    std::to_string(count) + " " + std::string(info.unit));
  }
  return lines;
}

int info_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    print_line(stderr, "usage: lotrevan-data info");
    return 2;
  }
  auto image = DictionaryImage::open();
  if (!image) {
    print_line(stderr, image.error().message);
    return 1;
  }
  for (const auto& line : image_info_lines(*image)) print_line(stdout, line);
  return 0;
}

}  // namespace lotrevan
