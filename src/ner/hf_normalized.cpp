#include "ner/hf_normalized.h"

#include "types/unicode.h"

namespace velmora::ner::hf {

std::vector<char32_t> scalars(std::string_view s) { return types::utf8_scalars(s); }

size_t utf8_size(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

size_t utf8_lead_size(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

NormalizedText::NormalizedText(std::string_view original) : text_(original) {
  // Callers keep inputs under kMaxInputBytes; a longer one would wrap its offsets.
  align_.reserve(original.size());
  size_t i = 0;
  while (i < original.size()) {
    size_t n =
        std::min(utf8_lead_size(static_cast<unsigned char>(original[i])), original.size() - i);
    const Align a{static_cast<uint32_t>(i), static_cast<uint32_t>(i + n)};
    for (size_t k = 0; k < n; ++k) align_.push_back(a);
    i += n;
  }
}

void NormalizedText::transform(std::span<const Change> dest, size_t initial_offset) {
  // A faithful port of the reference library's alignment rules: a replacing character takes the
  // range of the byte at the read position, an inserted one the range of the byte before it.
  // The reference indexes past the end on malformed edit lists and panics; here the last range
  // stands in, so a bad list gives odd offsets but never a crash.
  const std::string_view old = text_;
  size_t offset = 0;  // read position in the old text, on a character boundary
  auto skip_char = [&] {
    if (offset < old.size())
      offset +=
          std::min(utf8_lead_size(static_cast<unsigned char>(old[offset])), old.size() - offset);
  };
  for (size_t k = 0; k < initial_offset && offset < old.size(); ++k) skip_char();
  const Align at_shift{static_cast<uint32_t>(shift_), static_cast<uint32_t>(shift_)};
  auto align_at = [&](size_t idx) -> Align {
    if (align_.empty()) return at_shift;
    return align_[std::min(idx, align_.size() - 1)];
  };
  std::string text;
  std::vector<Align> align;
  text.reserve(text_.size() + text_.size() / 8);
  align.reserve(text.capacity());
  for (const Change& ch : dest) {
    Align a;
    if (ch.change > 0) {
      a = offset < 1 ? at_shift : align_at(offset - 1);
    } else {
      a = align_at(offset);
      skip_char();
      for (int32_t k = 0; k < -ch.change && offset < old.size(); ++k) skip_char();
    }
    size_t before = text.size();
    types::append_utf8(text, ch.c);
    align.insert(align.end(), text.size() - before, a);
  }
  text_ = std::move(text);
  align_ = std::move(align);
}

NormalizedText NormalizedText::slice(size_t begin, size_t end) const {
  NormalizedText out;
  end = std::min(end, text_.size());
  begin = std::min(begin, end);
  out.text_ = text_.substr(begin, end - begin);
  out.align_.assign(align_.begin() + static_cast<std::ptrdiff_t>(begin),
                    align_.begin() + static_cast<std::ptrdiff_t>(end));
  out.shift_ = begin < end ? align_[begin].start : shift_;
  return out;
}

Span NormalizedText::original_range(size_t begin, size_t end) const {
  end = std::min(end, align_.size());
  if (begin >= end) return {shift_, shift_};
  return {align_[begin].start, align_[end - 1].end};
}

void NormalizedText::replace_ranges(std::span<const std::pair<size_t, size_t>> ranges,
                                    std::string_view content) {
  const std::vector<char32_t> repl = scalars(content);
  std::string text;
  std::vector<Align> align;
  text.reserve(text_.size());
  align.reserve(align_.size());
  size_t last = 0;
  for (auto [b, e] : ranges) {
    if (b < last || e > text_.size() || e <= b) continue;
    text.append(text_, last, b - last);
    align.insert(align.end(), align_.begin() + static_cast<std::ptrdiff_t>(last),
                 align_.begin() + static_cast<std::ptrdiff_t>(b));
    const Align a = align_[e - 1];
    for (char32_t c : repl) {
      size_t before = text.size();
      types::append_utf8(text, c);
      align.insert(align.end(), text.size() - before, a);
    }
    last = e;
  }
  text.append(text_, last);
  align.insert(align.end(), align_.begin() + static_cast<std::ptrdiff_t>(last), align_.end());
  text_ = std::move(text);
  align_ = std::move(align);
}

void NormalizedText::prepend(std::string_view s) {
  // As an edit list this is "s[0] replaces the first character, the rest of s and that
  // character are inserted": every new byte takes the range of the first character, whose
  // bytes all share one range, so a plain insertion at the front gives the same table.
  if (text_.empty() || s.empty()) return;
  text_.insert(0, s);
  align_.insert(align_.begin(), s.size(), align_.front());
}

void NormalizedText::strip(bool left, bool right) {
  const std::vector<char32_t> chars = scalars(text_);
  size_t lead = 0;
  if (left) {
    while (lead < chars.size() && types::is_unicode_space(chars[lead])) ++lead;
  }
  size_t trail = 0;
  if (right) {
    while (trail < chars.size() - lead && types::is_unicode_space(chars[chars.size() - 1 - trail]))
      ++trail;
  }
  if (lead == 0 && trail == 0) return;
  std::vector<Change> out;
  for (size_t i = lead; i + trail < chars.size(); ++i) out.push_back({chars[i], 0});
  transform(out, lead);
}

}  // namespace velmora::ner::hf
