// The compiled patterns of the name-label pass, shared by its files: each built once, on first
// use, into a process-wide read-only static (returned borrowed).
#pragma once

#include "types/pattern.h"

namespace velmora::engine::namelabel::detail {

[[nodiscard]] const types::Pattern& person_caption_re();
[[nodiscard]] const types::Pattern& org_caption_re();
[[nodiscard]] const types::Pattern& value_is_label_re();
[[nodiscard]] const types::Pattern& row_id_caption_re();
[[nodiscard]] const types::Pattern& name_part_caption_re();

}  // namespace velmora::engine::namelabel::detail
