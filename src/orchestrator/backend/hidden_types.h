// The switches and the report of the hidden-channel scrub: which channels that no page shows (the
// outline, opening actions, attached files, layers, signature values, private application data)
// are removed, and what was found and removed. The scrub itself is PureBackend's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::engine {

// One switch per channel; each is one byte so that the job protocol can pass them as they are.
struct HiddenChannelOptions {
  bool outline = false;           // catalog /Outlines and /PageLabels
  bool actions = false;           // catalog /OpenAction and /AA, and /Names
  bool associated_files = false;  // catalog /AF, and /Names
  // Catalog /OCProperties, and every optional-content group replaced by a bare one.
  bool optional_content = false;
  bool signature_values = false;  // /V and /AP of signature fields set to null
  bool private_data = false;      // /PieceInfo of every object
  // Optional-content groups renamed and stripped of creator data; used when
  // optional_content is off.
  bool optional_content_names = false;
  friend bool operator==(const HiddenChannelOptions&, const HiddenChannelOptions&) = default;
};

struct HiddenChannelReport {
  // Catalog key names in the order they were checked, then the summaries "OCG" and "PieceInfo".
  std::vector<std::string> keys_found;
  std::vector<std::string> keys_removed;
  uint64_t sig_fields_found = 0;
  uint64_t sig_fields_cleared = 0;
  uint64_t piece_info_found = 0;
  uint64_t piece_info_removed = 0;
  friend bool operator==(const HiddenChannelReport&, const HiddenChannelReport&) = default;
};

}  // namespace velmora::engine
