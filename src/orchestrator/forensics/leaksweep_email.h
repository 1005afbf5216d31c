// The leak sweep's e-mail test: whether a token of page text holds an e-mail address that the
// sweep would count as a leak (and so must be painted), and the two address tests of the sweep's
// e-mail rules. The rules themselves are classify_hit's (leaksweep.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::engine::leaksweep {

// True when the local part names a role mailbox of an organisation (info@, support@, ...) at a
// domain that is no consumer mail service.
[[nodiscard]] bool is_org_role_mailbox(std::string_view address);
// True when the domain of `address` (4 bytes or more) is printed on its own somewhere in `text`:
// not after a letter, digit, "-", "." or "@", and not before a letter, digit or "-".
[[nodiscard]] bool domain_printed_standalone(std::string_view text, std::string_view address);
// True at the first e-mail match in `token` that classify_hit accepts; false when none is, when
// the pattern set does not compile or when the search does not finish.
[[nodiscard]] bool email_would_be_painted(std::string_view token);
// The same over the token [token_start, token_end) of `text`; the context rules read the text
// around the token.
[[nodiscard]] bool email_would_be_painted(std::string_view text, uint64_t token_start,
                                          uint64_t token_end);

}  // namespace velmora::engine::leaksweep
