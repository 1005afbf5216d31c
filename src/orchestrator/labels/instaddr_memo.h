// The institutional-address memo as the spine hands it to the pipeline context: the page texts
// that the verdicts are weighed against, and the verdicts already given, keyed by the trimmed
// address text. The verdict itself is computed in instaddr.cpp; this is the data the spine, the
// filter and the blind rescan share.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::instaddr {

// One page whose text takes part in the verdicts (only pages whose text is not blank). A spine
// page shares its text with the spine's output and the context's cache.
using InstAddrPage = SharedPageText;

struct InstAddrMemo {
  std::vector<InstAddrPage> pages;    // in the spine's page order
  std::map<std::string, bool> cache;  // trimmed address text -> institutional

  // Whether the address belongs to an institution (left visible) rather than to a person, weighed
  // over every occurrence of its trimmed text in `pages`; memoised by that text, so one text gets
  // one verdict for the whole run. A blank text is not institutional and is not memoised. A
  // pattern past its limit in an ownership or caption test is the error (the page it was
  // reading), and nothing is memoised then.
  [[nodiscard]] std::expected<bool, EngineError> is_institutional(std::string_view address);
};

}  // namespace velmora::engine::instaddr

namespace velmora::engine {
using instaddr::InstAddrMemo;
}  // namespace velmora::engine
