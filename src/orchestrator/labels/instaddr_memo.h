// The institutional-address memo as the spine hands it to the pipeline context: the page texts
// that the verdicts are weighed against, and the verdicts already given, keyed by the trimmed
// address text. The verdict logic lives with the label passes; this is the data they share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::instaddr {

// One page whose text takes part in the verdicts (only pages whose text is not blank).
struct InstAddrPage {
  uint64_t page = 0;
  std::string text;
  std::vector<FlatSpan> spans;
};

struct InstAddrMemo {
  std::vector<InstAddrPage> pages;    // in the spine's page order
  std::map<std::string, bool> cache;  // trimmed address text -> institutional
};

}  // namespace velmora::engine::instaddr

namespace velmora::engine {
using instaddr::InstAddrMemo;
}  // namespace velmora::engine
