#include "orchestrator/forensics/leaksweep_email.h"

namespace velmora::engine::leaksweep {

std::optional<std::string> classify_hit(uint8_t /*kind*/, std::string_view /*text*/,
                                        uint64_t /*start*/, uint64_t /*end*/) {
  return std::nullopt;
}
bool is_org_role_mailbox(std::string_view /*address*/) { return false; }
bool email_would_be_painted(std::string_view /*token*/) { return false; }

}  // namespace velmora::engine::leaksweep
