/*
 * Prints what the dictionary image holds, one line per section, by pairing a fixed table of names
 * and units with the record counts the image reports. The command opens the image, turns it into
 * lines and prints them, so the formatting can also be used on an image opened elsewhere.
 */
#include "tools/data/inspect/info_command.h"

#include <array>

#include "tools/data/build/command_io.h"

namespace lotrevan {

namespace {

struct SectionInfo {
  std::string_view name;
  std::string_view unit;
};

// The position is the section's identity: section k sits at index k - 1, so rows must stay in id
// order. A missing row would still compile and leave the last names empty.
constexpr std::array<SectionInfo, kSectionCount> kSections = {{
    {"string refs", "records"},
    {"string data", "bytes"},
    {"entries", "records"},
    {"exact keys", "records"},
    {"exact key postings", "postings"},
    {"alias keys", "records"},
    {"alias key postings", "postings"},
    {"gram keys", "records"},
    {"gram key postings", "postings"},
    {"legacy roman keys", "records"},
    {"legacy roman key postings", "postings"},
    {"legacy normalized keys", "records"},
    {"legacy normalized key postings", "postings"},
    {"legacy target keys", "records"},
    {"legacy target key postings", "postings"},
    {"legacy prefix keys", "records"},
    {"legacy prefix key postings", "postings"},
    {"legacy target frequencies", "records"},
    {"entry alias refs", "records"},
    {"entry alias postings", "postings"},
    {"word unigrams", "records"},
    {"word bigrams", "records"},
    {"corpus word unigrams", "records"},
    {"corpus word bigrams", "records"},
    {"corpus surface unigrams", "records"},
    {"tag unigrams", "records"},
    {"tag bigrams", "records"},
    {"composer nodes", "records"},
    {"composer edges", "records"},
}};

}  // namespace

// Ids start at 1, so 1 gives "string refs", while 0 or an id past kSectionCount gives an empty
// view.
std::string_view section_name(std::uint32_t k) {
  return k >= 1 && k <= kSectionCount ? kSections[k - 1].name : std::string_view();
}

std::vector<std::string> image_info_lines(const DictionaryImage& image) {
  std::vector<std::string> lines;
  for (std::uint32_t k = 1; k <= kSectionCount; ++k) {
    const SectionInfo& info = kSections[k - 1];
    const std::size_t count = image.record_count(k);
    lines.push_back(std::to_string(k) + "\t" + std::string(info.name) + "\t" +
                    std::to_string(count) + " " + std::string(info.unit));
  }
  return lines;
}

// Takes no arguments: returns 2 with the usage when given one, 1 when the image does not open,
// else 0.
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
