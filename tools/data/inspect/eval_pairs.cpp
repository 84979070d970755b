/*
 * Cuts lines off the front of the text and splits each into a pair. The pairs are views into the
 * caller's text, which must outlive them, and one malformed line discards the pairs already read.
 */
#include "tools/data/inspect/eval_pairs.h"

namespace lotrevan {

std::expected<std::vector<EvalPair>, std::string> parse_eval_pairs(std::string_view text) {
  std::vector<EvalPair> pairs;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_number == 1 || line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      return std::unexpected("line " + std::to_string(line_number) + ": expected roman<TAB>khmer");
    }
    // Only the first tab splits; a second one stays in the Khmer half.
    pairs.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return pairs;
}

}  // namespace lotrevan
