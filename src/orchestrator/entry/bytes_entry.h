// Reads the metadata packet of a PDF held in memory: the image edits mode reads back the packet of an
// earlier output this way. What the packet says is left to its readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine::bytes_entry {

// The catalog's metadata packet as text, from a document loaded strictly and, failing that, through
// repair (log label "xmp-read"). None when the bytes do not load or carry no packet; a load error is
// dropped. Never fails.
[[nodiscard]] std::optional<std::string> read_metadata_xmp_bytes(std::string_view bytes);

}  // namespace velmora::engine::bytes_entry
