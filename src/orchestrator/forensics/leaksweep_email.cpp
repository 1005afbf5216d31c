#include "orchestrator/forensics/leaksweep_email.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "types/pattern.h"
#include "types/utf8.h"

namespace velmora::engine::leaksweep {

namespace {

// Characters on each side of an e-mail hit that the context rules read.
constexpr uint64_t kEmailContextBytes = 160;
// A domain shorter than this is never taken as printed on its own.
constexpr size_t kStandaloneDomainMinBytes = 4;

constexpr types::PatternSpec kLeakEmailSpec{"leaksweep-email",
                                            R"(\b[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}\b)"};
constexpr types::PatternSpec kLeakInstitutionalContextSpec{
    "leaksweep-institutional-context",
    R"((?ix)taxpayer\s+(?:services|advocate)|department\s+of\s+revenue|office\s+of\s+the\s+taxpayer|)"
    R"(customer\s+service\s+(?:site|center|line)|accessibility|general\s+instructions|specific\s+instructions|)"
    R"(instructions\s+for\s+(?:recipient|payer|filer|forms?\b)|for\s+(?:assistance|more\s+information)\s*(?:,|\.|\s|$)|)"
    R"(for\s+questions(?:,|\s+about|\s+regarding)|email\s+or\s+write|contact\s+us|how\s+to\s+contact|)"
    R"(report\s+(?:phishing|fraud|suspicious|identity)|forward\s+(?:the|this)?\s*(?:e-?mail|message)\s+to|)"
    R"(send\s+(?:the\s+)?(?:e-?mail|spam|message)\s+to)"};
constexpr types::PatternSpec kLeakGovDomainSpec{
    "leaksweep-gov-domain", R"((?i)@[\w.-]*\.(?:gov|fed|mil)\b|@[\w.-]*\.state\.[a-z]{2}\.us\b)"};
constexpr types::PatternSpec kLeakPlaceholderDomainSpec{
    "leaksweep-placeholder-domain",
    R"((?i)@(?:generic|example|sample|placeholder|your(?:broker|firm|bank|company|organization))\.[a-z]{2,}$)"};
constexpr types::PatternSpec kLeakContactWordsSpec{
    "leaksweep-contact-words",
    R"((?i)\b(?:for|see|contact|email|write|form|instructions|phishing|spam|fraud|suspicious|identity|reporting)\b)"};

// The patterns the e-mail rules use, compiled once; empty when one does not compile.
struct LeakEmailPatterns {
  std::unique_ptr<types::Pattern> email, institutional, gov, placeholder, contact;
  [[nodiscard]] bool ready() const {
    return email && institutional && gov && placeholder && contact;
  }
};

const LeakEmailPatterns& leak_email_patterns() {
  static const LeakEmailPatterns pats = [] {
    LeakEmailPatterns p;
    try {
      p.email = std::make_unique<types::Pattern>(kLeakEmailSpec);
      p.institutional = std::make_unique<types::Pattern>(kLeakInstitutionalContextSpec);
      p.gov = std::make_unique<types::Pattern>(kLeakGovDomainSpec);
      p.placeholder = std::make_unique<types::Pattern>(kLeakPlaceholderDomainSpec);
      p.contact = std::make_unique<types::Pattern>(kLeakContactWordsSpec);
    } catch (const std::logic_error&) {
      return LeakEmailPatterns{};
    }
    return p;
  }();
  return pats;
}

// Whether `p` matches in `text`; nothing when the search could not finish.
std::optional<bool> leak_pattern_matches(const types::Pattern& p, std::string_view text) {
  auto r = p.matches(text);
  if (!r) return std::nullopt;
  return *r;
}

constexpr std::array<std::string_view, 41> kRoleMailboxWords = {
    "sales",    "support",         "info",         "help",         "helpdesk",  "service",
    "services", "customerservice", "customercare", "care",         "contact",   "contactus",
    "comments", "feedback",        "billing",      "accounts",     "privacy",   "webmaster",
    "noreply",  "no-reply",        "donotreply",   "do-not-reply", "inquiries", "enquiries",
    "media",    "press",           "careers",      "jobs",         "orders",    "admin",
    "office",   "frontdesk",       "appointments", "records",      "payments",  "claims",
    "fraud",    "security",        "abuse",        "legal",        "compliance"};

// Labels of large consumer mail services: an address there is a person's own, whatever its local
// part says.
constexpr std::array<std::string_view, 36> kConsumerMailLabels = {
    "gmail",     "googlemail", "yahoo",    "ymail",      "rocketmail",  "hotmail",
    "outlook",   "live",       "msn",      "aol",        "icloud",      "me",
    "mac",       "protonmail", "proton",   "pm",         "gmx",         "zoho",
    "yandex",    "mail",       "comcast",  "verizon",    "att",         "sbcglobal",
    "bellsouth", "charter",    "cox",      "earthlink",  "juno",        "netzero",
    "optonline", "rr",         "frontier", "windstream", "centurylink", "163"};

std::string leak_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

bool leak_is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool domain_printed_standalone(std::string_view text, std::string_view address) {
  const std::string_view a = types::trim_unicode_space(address);
  const size_t at = a.find('@');
  if (at == std::string_view::npos) return false;
  const std::string domain = leak_ascii_lower(a.substr(at + 1));
  if (domain.size() < kStandaloneDomainMinBytes) return false;
  const std::string low = leak_ascii_lower(text);
  for (size_t from = 0;;) {
    const size_t p = low.find(domain, from);
    if (p == std::string::npos) return false;
    const size_t e = p + domain.size();
    const bool before_ok = p == 0 || !(leak_is_alnum(low[p - 1]) || low[p - 1] == '-' ||
                                       low[p - 1] == '.' || low[p - 1] == '@');
    const bool after_ok = e == low.size() || !(leak_is_alnum(low[e]) || low[e] == '-');
    if (before_ok && after_ok) return true;
    from = e;
  }
}

bool is_org_role_mailbox(std::string_view address) {
  const std::string a = leak_ascii_lower(types::trim_unicode_space(address));
  const size_t at = a.find('@');
  if (at == std::string::npos) return false;
  const std::string_view local = std::string_view(a).substr(0, at);
  std::string_view domain = std::string_view(a).substr(at + 1);
  while (!domain.empty()) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (std::find(kConsumerMailLabels.begin(), kConsumerMailLabels.end(), label) !=
        kConsumerMailLabels.end()) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return std::find(kRoleMailboxWords.begin(), kRoleMailboxWords.end(), local) !=
         kRoleMailboxWords.end();
}

std::optional<std::string> classify_hit(uint8_t kind, std::string_view text, uint64_t start,
                                        uint64_t end) {
  if (start > end || end > text.size()) return std::nullopt;
  const std::string_view hit = text.substr(start, end - start);
  if (hit.find('*') != std::string_view::npos) return std::nullopt;
  if (kind != kEmailHitKind) return std::string(hit);
  const LeakEmailPatterns& pats = leak_email_patterns();
  if (!pats.ready()) return std::nullopt;
  uint64_t w0 = start > kEmailContextBytes ? start - kEmailContextBytes : 0;
  while (w0 > 0 && !types::is_char_boundary(text, w0)) --w0;
  uint64_t w1 = std::min<uint64_t>(end + kEmailContextBytes, text.size());
  while (w1 < text.size() && !types::is_char_boundary(text, w1)) ++w1;
  const std::string_view window = text.substr(w0, w1 - w0);
  // A rule whose pattern cannot finish does not drop the hit: an address kept as a leak is
  // painted, one dropped by mistake stays readable.
  auto says = [](const types::Pattern& p, std::string_view s) {
    return leak_pattern_matches(p, s).value_or(false);
  };
  if (says(*pats.placeholder, hit)) return std::nullopt;
  if (says(*pats.institutional, window)) return std::nullopt;
  if (says(*pats.gov, hit) && says(*pats.contact, window)) return std::nullopt;
  if (is_org_role_mailbox(hit) && domain_printed_standalone(text, hit)) return std::nullopt;
  return std::string(hit);
}

bool email_would_be_painted(std::string_view text, uint64_t token_start, uint64_t token_end) {
  if (token_start > token_end || token_end > text.size()) return false;
  const LeakEmailPatterns& pats = leak_email_patterns();
  if (!pats.ready()) return false;
  const std::string_view token = text.substr(token_start, token_end - token_start);
  auto found = pats.email->find_all(token);
  if (!found) return false;
  for (const types::PatternMatch& m : *found) {
    if (classify_hit(kEmailHitKind, text, token_start + m.begin, token_start + m.end)) return true;
  }
  return false;
}

bool email_would_be_painted(std::string_view token) {
  return email_would_be_painted(token, 0, token.size());
}

}  // namespace velmora::engine::leaksweep
