#include "core/labeled/holder_name_lines.h"

#include <optional>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/labeled/holder_name_line_patterns.h"
#include "core/labeled/holder_name_line_words.h"
#include "core/labeled/labeled_filters.h"
#include "types/utf8.h"

namespace velmora::core::holder_name_lines {
namespace {

constexpr double kHolderNameScore = 0.8;
// A trimmed candidate line outside these lengths (in characters) is no name line.
constexpr size_t kHolderLineMinChars = 4;
constexpr size_t kHolderLineMaxChars = 60;
constexpr size_t kHolderMinNameWords = 2;
// At least one kept word longer than this many bytes ("Jo Li" is too short to be a name).
constexpr size_t kHolderShortWordBytes = 2;

const types::Pattern& holder_caption_re() {
  static const types::Pattern pattern(kHolderCaptionSpec);
  return pattern;
}
const types::Pattern& holder_prose_word_re() {
  static const types::Pattern pattern(kHolderProseWordSpec);
  return pattern;
}

// ASCII letters and periods only ("J.", "SMITH").
[[nodiscard]] bool is_holder_name_word(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!text_scan::is_ascii_letter(c) && c != '.') return false;
  }
  return true;
}

[[nodiscard]] std::expected<bool, types::PatternError> is_holder_caption_line(
    std::string_view line) {
  return holder_caption_re().matches(filters::ascii_strip(line));
}

// The detection for candidate line `line`, if the rule accepts it. The span always lies on
// `line` itself: a name printed on several lines is reported on each of them.
[[nodiscard]] std::expected<std::optional<labeled::Detection>, types::PatternError>
holder_name_from_line(const institution_contact::TextLine& line) {
  const std::string_view trimmed = filters::ascii_strip(line.text);
  const size_t chars = types::utf8_length(trimmed);
  if (chars < kHolderLineMinChars || chars > kHolderLineMaxChars) return std::nullopt;
  auto prose = holder_prose_word_re().matches(trimmed);
  if (!prose) return std::unexpected(std::move(prose.error()));
  if (*prose) return std::nullopt;
  auto caption = holder_caption_re().matches(trimmed);
  if (!caption) return std::unexpected(std::move(caption.error()));
  if (*caption) return std::nullopt;

  std::string name;
  size_t kept = 0;
  bool has_long_word = false;
  for (const std::string_view word : word_walk::split_at_space(trimmed)) {
    if (!is_holder_name_word(word)) continue;
    if (text_scan::in_word_table(kHolderNameStopWords, text_scan::ascii_upper(word))) continue;
    if (kept > 0) name.push_back(' ');
    name.append(word);
    ++kept;
    has_long_word = has_long_word || word.size() > kHolderShortWordBytes;
  }
  if (kept < kHolderMinNameWords || !has_long_word) return std::nullopt;

  // The joined name where it stands on this line; when blanks or dropped words lie between its
  // words it does not stand there, and the whole trimmed line is the value.
  if (const size_t at = line.text.find(name); at != std::string_view::npos) {
    return labeled::Detection::make("PERSON", name, line.start + at, line.start + at + name.size(),
                                    kHolderNameScore);
  }
  const size_t lead = static_cast<size_t>(trimmed.data() - line.text.data());
  return labeled::Detection::make("PERSON", trimmed, line.start + lead,
                                  line.start + lead + trimmed.size(), kHolderNameScore);
}

}  // namespace

std::expected<void, types::PatternError> append_holder_name_lines(
    std::string_view text, std::vector<labeled::Detection>& out) {
  const std::vector<institution_contact::TextLine> lines =
      institution_contact::lines_with_offsets(text);
  std::vector<labeled::Detection> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto caption = is_holder_caption_line(lines[i].text);
    if (!caption) return std::unexpected(std::move(caption.error()));
    if (!*caption) continue;
    for (const size_t j : {i - 1, i + 1}) {
      // i - 1 wraps past the first line to SIZE_MAX, which fails the bound as well.
      if (j >= lines.size()) continue;
      auto holder = holder_name_from_line(lines[j]);
      if (!holder) return std::unexpected(std::move(holder.error()));
      if (*holder) found.push_back(std::move(**holder));
    }
  }
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
  return {};
}

}  // namespace velmora::core::holder_name_lines
