#include "orchestrator/passes/addrvariant.h"

namespace velmora::engine::addrvariant {

std::vector<Tok> tokens(std::string_view) { return {}; }
std::optional<std::pair<std::string, uint64_t>> state_at(std::span<const Tok>, size_t) {
  return std::nullopt;
}
std::optional<uint64_t> locality_tail(std::string_view, std::span<const Tok>, size_t, uint64_t,
                                      std::span<const Locality>) {
  return std::nullopt;
}
uint64_t extend_tail(std::string_view, std::span<const Tok>, size_t, uint64_t,
                     std::span<const Locality>) {
  return 0;
}
AddrKeys build_keys(std::span<const std::string>) { return {}; }
std::vector<std::pair<uint64_t, uint64_t>> match_view(std::string_view,
                                                      std::span<const pdf::stext::PureFlatSpan>,
                                                      const AddrKeys&, std::span<const AnchorBox>) {
  return {};
}

}  // namespace velmora::engine::addrvariant
