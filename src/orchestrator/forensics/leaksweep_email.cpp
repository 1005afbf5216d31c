#include "orchestrator/forensics/leaksweep_email.h"

#include <algorithm>
#include <array>
#include <optional>

#include "orchestrator/forensics/leaksweep.h"
#include "types/pattern.h"
#include "types/utf8.h"

namespace velmora::engine::leaksweep {

namespace {

// A domain shorter than this is never taken as printed on its own.
constexpr size_t kStandaloneDomainMinBytes = 4;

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

bool email_would_be_painted(std::string_view text, uint64_t token_start, uint64_t token_end) {
  if (token_start > token_end || token_end > text.size()) return false;
  static const std::optional<LeakPatterns> pats = []() -> std::optional<LeakPatterns> {
    auto compiled = LeakPatterns::compile();
    if (!compiled) return std::nullopt;
    return *compiled;
  }();
  if (!pats) return false;
  const std::string_view token = text.substr(token_start, token_end - token_start);
  auto found = pats->pattern(kEmailHitKind).find_all(token);
  if (!found) return false;
  for (const types::PatternMatch& m : *found) {
    if (classify_hit(*pats, kEmailHitKind, text, token_start + m.begin, token_start + m.end)) {
      return true;
    }
  }
  return false;
}

bool email_would_be_painted(std::string_view token) {
  return email_would_be_painted(token, 0, token.size());
}

}  // namespace velmora::engine::leaksweep
