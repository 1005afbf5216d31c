/*
 * Decides whether an e-mail address is an organisation's role mailbox, whether its domain also
 * stands alone in a text, and whether a token holds an address the sweep would keep.
 * StandaloneDomains lowers its text at most once, on first need, and remembers an answer per
 * domain. Calling prepare first is optional: it fills those answers in bulk when that is cheaper,
 * and printed_standalone searches for whatever is still unanswered. classify_hit drops an address
 * when the role and standalone tests both hold, and email_would_be_painted goes through that same
 * judgement.
 */
#include "orchestrator/forensics/leaksweep_email.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orchestrator/forensics/leaksweep.h"
#include "types/pattern.h"
#include "types/utf8.h"

namespace velmora::engine::leaksweep {

namespace {

// A domain shorter than this is never taken as printed on its own.
constexpr size_t kStandaloneDomainMinBytes = 4;

// Entries must stay lower case: they are compared for equality with the whole lowered local part,
// so "Sales@" matches but "sales-eu@" does not.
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

// Changes only A to Z, byte for byte, so offsets and length stay those of the input and UTF-8
// sequences are untouched.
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

// What may not stand right before and right after a domain printed on its own.
bool leak_blocks_before(char c) { return leak_is_alnum(c) || c == '-' || c == '.' || c == '@'; }
// A full stop is allowed here, unlike before the domain, so that "acme.org." at the end of a
// sentence still counts.
bool leak_blocks_after(char c) { return leak_is_alnum(c) || c == '-'; }

// The domain of an address, ASCII-lowered; nothing without "@" or when it is too short to count.
std::optional<std::string> leak_domain_of(std::string_view address) {
  const std::string_view a = types::trim_unicode_space(address);
  const size_t at = a.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string domain = leak_ascii_lower(a.substr(at + 1));
  if (domain.size() < kStandaloneDomainMinBytes) return std::nullopt;
  return domain;
}

// Polynomial hashing modulo the Mersenne prime 2^61 - 1 with a base drawn once per process, so
// that no text can be built to make its substrings collide (a collision would only cost a
// comparison: every hash match is checked byte by byte).
constexpr uint64_t kLeakHashMod = (uint64_t{1} << 61) - 1;

uint64_t leak_mulmod(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  // 2^61 is 1 modulo 2^61 - 1, so the bits above the low 61 can simply be added to them. With both
  // operands already reduced the sum fits 64 bits.
  uint64_t r = static_cast<uint64_t>(p & kLeakHashMod) + static_cast<uint64_t>(p >> 61);
  while (r >= kLeakHashMod) r -= kLeakHashMod;
  return r;
}

uint64_t leak_hash_base() {
  // The text's prefix hashes and the domains' hashes are comparable only because they share this
  // one base.
  static const uint64_t base = [] {
    std::random_device rd;
    std::uniform_int_distribution<uint64_t> pick(1 << 16, kLeakHashMod - 1);
    return pick(rd);
  }();
  return base;
}

uint64_t leak_pow(uint64_t b, size_t e) {
  uint64_t r = 1;
  // Square and multiply: for e = 10 (binary 1010) the result collects b^2 and b^8.
  for (; e > 0; e >>= 1, b = leak_mulmod(b, b)) {
    if (e & 1) r = leak_mulmod(r, b);
  }
  return r;
}

// The standalone occurrences of `domains` (distinct, lowered, at least 4 bytes) in `low`: one flag
// per domain.
std::vector<bool> leak_batch_standalone(std::string_view low,
                                        const std::vector<std::string>& domains,
                                        const std::vector<size_t>& starts) {
  const uint64_t base = leak_hash_base();
  std::vector<uint64_t> prefix(low.size() + 1, 0);
  for (size_t i = 0; i < low.size(); ++i) {
    // prefix[i] is the hash of the first i bytes. The product is already reduced and at most 256
    // is added, so a single subtraction brings it back into range.
    prefix[i + 1] = leak_mulmod(prefix[i], base) + static_cast<unsigned char>(low[i]) + 1;
    if (prefix[i + 1] >= kLeakHashMod) prefix[i + 1] -= kLeakHashMod;
  }
  // Hash of the m bytes at p, where pw is base^m: the prefix up to p is shifted by m places and
  // taken off the prefix up to p + m. The modulus is added first when the difference would go
  // below zero.
  auto hash_of = [&](size_t p, size_t m, uint64_t pw) {
    const uint64_t shifted = leak_mulmod(prefix[p], pw);
    return prefix[p + m] >= shifted ? prefix[p + m] - shifted
                                    : prefix[p + m] + kLeakHashMod - shifted;
  };
  // Per length asked: base^length and the domains by hash.
  std::map<size_t, std::pair<uint64_t, std::unordered_multimap<uint64_t, size_t>>> by_len;
  for (size_t i = 0; i < domains.size(); ++i) {
    uint64_t h = 0;
    for (const char c : domains[i]) {
      h = leak_mulmod(h, base) + static_cast<unsigned char>(c) + 1;
      if (h >= kLeakHashMod) h -= kLeakHashMod;
    }
    auto& slot = by_len[domains[i].size()];
    slot.first = leak_pow(base, domains[i].size());
    slot.second.emplace(h, i);
  }
  std::vector<bool> found(domains.size(), false);
  size_t left = domains.size();
  for (const size_t p : starts) {
    for (const auto& [m, slot] : by_len) {
      // The map runs from short to long, so once one length passes the end of the text the longer
      // ones do too.
      if (p + m > low.size()) break;
      if (p + m < low.size() && leak_blocks_after(low[p + m])) continue;
      const auto [first, last] = slot.second.equal_range(hash_of(p, m, slot.first));
      for (auto it = first; it != last; ++it) {
        // The byte comparison makes a hash match certain, and the found test keeps a repeated
        // domain from lowering the count twice.
        if (found[it->second] || low.substr(p, m) != domains[it->second]) continue;
        found[it->second] = true;
        if (--left == 0) return found;
      }
    }
  }
  return found;
}

}  // namespace

bool StandaloneDomains::printed_standalone(std::string_view address) {
  std::optional<std::string> domain = leak_domain_of(address);
  if (!domain) return false;
  if (const auto known = answers_.find(*domain); known != answers_.end()) return known->second;
  if (!low_) low_ = leak_ascii_lower(text_);
  const std::string& low = *low_;
  bool found = false;
  for (size_t from = 0; !found;) {
    const size_t p = low.find(*domain, from);
    if (p == std::string::npos) break;
    const size_t e = p + domain->size();
    found = (p == 0 || !leak_blocks_before(low[p - 1])) &&
            (e == low.size() || !leak_blocks_after(low[e]));
    from = e;
  }
  answers_.emplace(std::move(*domain), found);
  return found;
}

void StandaloneDomains::prepare(std::span<const std::string_view> addresses, bool always_walk) {
  std::set<std::string> pending;
  for (const std::string_view a : addresses) {
    std::optional<std::string> d = leak_domain_of(a);
    // The set removes duplicates, so ten mailboxes at one domain count as one pending search.
    if (d && !answers_.contains(*d)) pending.insert(std::move(*d));
  }
  // A single domain gains nothing from a batch and is left to printed_standalone, unless the
  // caller forces the walk.
  if (pending.empty() || (pending.size() < 2 && !always_walk)) return;
  if (!low_) low_ = leak_ascii_lower(text_);
  const std::string& low = *low_;
  std::vector<size_t> starts;
  for (size_t p = 0; p < low.size(); ++p) {
    if (p == 0 || !leak_blocks_before(low[p - 1])) starts.push_back(p);
  }
  std::set<size_t> lengths;
  for (const std::string& d : pending) lengths.insert(d.size());
  // The walk costs a hash and a lookup per start and length asked, some kWalkStepBytes times a
  // byte of the searches, which read the text once per domain. The cheaper one is taken (the
  // answers are the same).
  constexpr uint64_t kWalkStepBytes = 32;
  // With 100,000 bytes, 15,000 starts and 2 lengths the walk is rated 960,000: 10 pending domains
  // (1,000,000) take it, 9 (900,000) do not. Returning here stores no answers, so
  // printed_standalone searches on demand.
  if (!always_walk && uint64_t{starts.size()} * lengths.size() * kWalkStepBytes >=
                          uint64_t{low.size()} * pending.size()) {
    return;
  }
  const std::vector<std::string> domains(pending.begin(), pending.end());
  const std::vector<bool> found = leak_batch_standalone(low, domains, starts);
  // Negative answers are stored as well, which spares printed_standalone a search for them.
  for (size_t i = 0; i < domains.size(); ++i) answers_.emplace(domains[i], found[i]);
}

bool domain_printed_standalone(std::string_view text, std::string_view address) {
  return StandaloneDomains(text).printed_standalone(address);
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
  // Compiled on the first call and kept, failure included; after a failure every call answers
  // false.
  static const std::optional<LeakPatterns> pats = []() -> std::optional<LeakPatterns> {
    auto compiled = LeakPatterns::compile();
    if (!compiled) return std::nullopt;
    return *compiled;
  }();
  if (!pats) return false;
  const std::string_view token = text.substr(token_start, token_end - token_start);
  auto found = find_email_matches(*pats, token);
  if (!found) return false;
  for (const types::PatternMatch& m : *found) {
    // The match is searched in the token alone but judged at its place in the whole text, so the
    // context window and the standalone-domain search see what surrounds it. One accepted match is
    // enough.
    if (classify_hit(*pats, kEmailHitKind, text, token_start + m.begin, token_start + m.end)) {
      return true;
    }
  }
  return false;
}

// Here the token is its own context, so wording or a printed domain elsewhere on the page has no
// influence.
bool email_would_be_painted(std::string_view token) {
  return email_would_be_painted(token, 0, token.size());
}

}  // namespace velmora::engine::leaksweep
