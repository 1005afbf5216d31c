// The leak sweep's e-mail test: whether a token of page text holds an e-mail address that the
// sweep would count as a leak (and so must be painted), and the two address tests of the sweep's
// e-mail rules. The rules themselves are classify_hit's (leaksweep.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::engine::leaksweep {

// True when the local part names a role mailbox of an organisation (info@, support@, ...) at a
// domain that is no consumer mail service.
[[nodiscard]] bool is_org_role_mailbox(std::string_view address);
// True when the domain of `address` (4 bytes or more) is printed on its own somewhere in `text`:
// not after a letter, digit, "-", "." or "@", and not before a letter, digit or "-".
[[nodiscard]] bool domain_printed_standalone(std::string_view text, std::string_view address);
// domain_printed_standalone over one text for many addresses, as a sweep asks it: the text is
// lowered once (on the first question) and each domain is searched once. Borrows the text.
class StandaloneDomains {
 public:
  explicit StandaloneDomains(std::string_view text) : text_(text) {}
  [[nodiscard]] std::string_view text() const { return text_; }
  // domain_printed_standalone(text(), address).
  [[nodiscard]] bool printed_standalone(std::string_view address);
  // Answers the question for all `addresses` at once when that is cheaper than one search of the
  // text per domain: one walk over the places a standalone domain can start, with a rolling hash
  // per length asked. Afterwards printed_standalone answers them from memory. `always_walk` takes
  // the walk whatever it costs (tests hold its answers equal to the searches'). Never fails.
  void prepare(std::span<const std::string_view> addresses, bool always_walk = false);

 private:
  std::string_view text_;
  std::optional<std::string> low_;
  std::map<std::string, bool, std::less<>> answers_;
};
// True at the first e-mail match in `token` that classify_hit accepts; false when none is, when
// the pattern set does not compile or when the search does not finish.
[[nodiscard]] bool email_would_be_painted(std::string_view token);
// The same over the token [token_start, token_end) of `text`; the context rules read the text
// around the token.
[[nodiscard]] bool email_would_be_painted(std::string_view text, uint64_t token_start,
                                          uint64_t token_end);

}  // namespace velmora::engine::leaksweep
