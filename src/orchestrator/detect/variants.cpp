/*
 * Builds the rewritten forms of one page text in a fixed order. The financial normalisation runs
 * first, so its error ends the call before any variant is made.
 */
#include "orchestrator/detect/variants.h"

#include <algorithm>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/financial_normalize.h"

namespace velmora::engine::detect {

std::string ascii_titlecase_runs(std::string_view text) {
  std::string out(text);
  bool in_run = false;
  for (char& c : out) {
    if (!core::text_scan::is_ascii_letter(c)) {
      in_run = false;
      // The run flag is cleared, so the next letter counts as a first letter again.
      continue;
    }
    if (in_run) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    in_run = true;
  }
  return out;
}

std::expected<std::vector<VariantText>, types::PatternError> ner_variant_texts(
    std::string_view text) {
  auto financial = core::financial_normalize::normalize_financial_text(text);
  if (!financial) return std::unexpected(financial.error());
  std::vector<VariantText> out;
  out.push_back({NerVariant::kUnchanged, std::string(text)});
  std::string titled = ascii_titlecase_runs(text);
  if (titled != text) out.push_back({NerVariant::kTitleCased, titled});
  if (text.find('/') != std::string_view::npos) {
    std::string split(text);
    std::replace(split.begin(), split.end(), '/', ' ');
    // "SMITH/JONES" gives "Smith/Jones" as the title-cased form and "Smith Jones" here.
    out.push_back({NerVariant::kSlashSplit, ascii_titlecase_runs(split)});
  }
  // The comparison has to come before the move, which leaves the normalised text unspecified.
  if (*financial != text) out.push_back({NerVariant::kFinancial, std::move(*financial)});
  return out;
}

}  // namespace velmora::engine::detect
