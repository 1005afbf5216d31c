// The leak sweep's e-mail test: whether a token of page text holds an e-mail address that the
// sweep would count as a leak (and so must be painted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine::leaksweep {

// The hit kind of an e-mail address.
inline constexpr uint8_t kEmailHitKind = 3;

// The hit's text when the hit [start, end) of `text` of kind `kind` counts as a real leak, nothing
// when it is dropped (masked with "*", a role mailbox, a stand-alone domain). Only the e-mail kind
// is judged here; other kinds are returned as found.
[[nodiscard]] std::optional<std::string> classify_hit(uint8_t kind, std::string_view text,
                                                      uint64_t start, uint64_t end);
// True when the local part names a role mailbox of an organisation (info@, support@, ...).
[[nodiscard]] bool is_org_role_mailbox(std::string_view address);
// True when the domain of `address` (4 bytes or more) is printed on its own somewhere in `text`:
// not after a letter, digit, "-", "." or "@", and not before a letter, digit or "-".
[[nodiscard]] bool domain_printed_standalone(std::string_view text, std::string_view address);
// True at the first e-mail match in `token` that classify_hit accepts; false when none is or the
// pattern cannot be used.
[[nodiscard]] bool email_would_be_painted(std::string_view token);
// The same over the token [token_start, token_end) of `text`; the context rules read the text
// around the token.
[[nodiscard]] bool email_would_be_painted(std::string_view text, uint64_t token_start,
                                          uint64_t token_end);

}  // namespace velmora::engine::leaksweep
