// What the detection spine hands on: the detections it kept, one bar request per rectangle with
// the record of what each bar hides, the primary text of every page, the OCR text of image
// regions, the institutional-address memo seeded with the secondary texts of scanned pages, and
// the next free occurrence group. The spine fills it; the institutional-address filter, the
// painting and the context build consume it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orchestrator/labels/instaddr_memo.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine {

// The primary text of one page as the spine read it.
using SpinePageText = SharedPageText;

struct SpineOutput {
  std::vector<PipelineDetection> detections;  // page order; per page channel then detector order
  std::vector<BarRequest> bar_requests;       // one per rectangle
  std::vector<BarRecord> bar_records;         // parallel to bar_requests, same length
  std::vector<SpinePageText> page_texts;      // page order
  std::vector<RegionExtract> regions;
  InstAddrMemo inst_addr;  // pages: the secondary texts of scanned pages; cache empty
  uint32_t next_group = 0;
};

}  // namespace velmora::engine
