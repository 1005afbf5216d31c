#include "pdf/surgery/resources.h"

#include <string>

#include "pdf/surgery/canonical.h"

namespace velmora::pdf::paint::resources {

namespace {
PdfRsError resources_not_built(std::string_view function) {
  return PdfRsError::surgery(fmt::format("NOT_BUILT: {} is not built yet", function));
}
}  // namespace

std::optional<ObjectId> resource_holder(const Document&, ObjectId) { return std::nullopt; }

std::expected<void, PdfRsError> materialise_inherited_resources_for(Document&,
                                                                    std::span<const ObjectId>) {
  return std::unexpected(resources_not_built("materialise_inherited_resources_for"));
}

std::expected<void, PdfRsError> patch_page_xobject_resources(Document&, ObjectId,
                                                             std::span<const Binding>,
                                                             std::span<const std::string>) {
  return std::unexpected(resources_not_built("patch_page_xobject_resources"));
}

void patch_xobject_dict_resources(const Document&, Dictionary&, std::span<const Binding>,
                                  std::span<const std::string>) {}

bool seed_form_copy_resources(const Document&, Dictionary&, const hidden::SharedNode&) {
  return false;
}

std::string_view unique_name_base(std::string_view name) { return name; }

}  // namespace velmora::pdf::paint::resources
