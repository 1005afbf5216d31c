#include "orchestrator/run/spine_text.h"

#include <vector>

#include "types/unicode.h"

namespace velmora::engine::spine {

std::string alnum_lower(std::string_view text) {
  // Each character is lower-cased on its own: lower-casing the joined key would let one
  // character's mapping depend on its new neighbours (a Greek sigma turns final before a
  // dropped space), and the key must not depend on what was dropped. Ill-formed bytes read as
  // U+FFFD, which is not alphanumeric, so they drop out with the punctuation.
  std::string out;
  out.reserve(text.size());
  std::string one;
  for (char32_t c : types::utf8_scalars(text)) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z')
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        out.push_back(static_cast<char>(c));
      continue;
    }
    if (!types::is_alphanumeric(c)) continue;
    one.clear();
    types::append_utf8(one, c);
    out += types::to_lower_full(one);
  }
  return out;
}

}  // namespace velmora::engine::spine
