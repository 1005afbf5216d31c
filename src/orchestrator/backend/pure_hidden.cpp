// The hidden-channel scrub: what a redacted file can still carry where no page shows it. Catalog
// keys (outline, page labels, opening actions, name trees, associated files, optional content)
// are dropped by their switches; optional-content groups are replaced by bare ones or renamed and
// stripped of creator data; signature fields lose their values and appearances; /PieceInfo goes
// from every object. Whatever a switch leaves in place is still reported as found. The form tree
// walks for signature fields are form_sig_fields.h's.
#include "orchestrator/backend/pure_backend.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/form_sig_fields.h"

namespace velmora::engine {

namespace {

// Steps followed through a chain of references to reach the name an object stands for. Writers use
// one reference; the bound only ends a loop of them.
constexpr int kHiddenMaxResolveSteps = 16;

// How far below an indirect object the optional-content walk looks for groups. Groups sit in
// their own objects or a few levels down in arrays of /OCProperties; the bound keeps a deeply
// nested hostile value from costing stack, well inside the parser's nesting limit of 256.
constexpr uint32_t kHiddenMaxGroupDepth = 200;

// The name every renamed or replaced optional-content group is given.
constexpr std::string_view kHiddenNeutralLayerName = "Layer";

// The id of the object that holds a dictionary, reached from `id` through further references;
// nullopt for a missing object, anything but a dictionary, or a chain longer than the form reads
// follow.
std::optional<pdf::ObjectId> hidden_dict_holder(const pdf::Document& doc, pdf::ObjectId id) {
  const std::optional<pdf::ObjectId> end = pure::ref_chain_end(doc, id);
  if (!end || !doc.find(*end)->is_dict()) return std::nullopt;
  return end;
}

// The catalog's object: /Root must be a reference that leads to a dictionary.
std::optional<pdf::ObjectId> hidden_catalog_id(const pdf::Document& doc) {
  const pdf::Object* root = doc.trailer.get("Root");
  if (root == nullptr || !root->is_ref()) return std::nullopt;
  return hidden_dict_holder(doc, *root->as_ref());
}

struct HiddenCatalogKey {
  std::string_view key;
  bool remove = false;
};

// The catalog keys in the order they are checked and reported.
void hidden_scrub_catalog_keys(pdf::Dictionary& catalog, const HiddenChannelOptions& options,
                               HiddenChannelReport& report) {
  const std::array<HiddenCatalogKey, 7> keys = {{
      {"Outlines", options.outline},
      {"PageLabels", options.outline},
      {"OpenAction", options.actions},
      {"AA", options.actions},
      {"Names", options.actions || options.associated_files},
      {"AF", options.associated_files},
      {"OCProperties", options.optional_content},
  }};
  for (const HiddenCatalogKey& entry : keys) {
    if (!catalog.contains(entry.key)) continue;
    report.keys_found.emplace_back(entry.key);
    if (!entry.remove) continue;
    catalog.remove(entry.key);
    report.keys_removed.emplace_back(entry.key);
  }
}

// The ids of the objects that hold the name /OCG (after references), so that a group whose /Type
// is written as a reference is still recognised.
std::set<pdf::ObjectId> hidden_ocg_name_ids(const pdf::Document& doc) {
  std::set<pdf::ObjectId> ids;
  for (const auto& [id, object] : doc.objects) {
    const pdf::Object* value = &object;
    for (int step = 0; step < kHiddenMaxResolveSteps && value != nullptr && value->is_ref();
         ++step) {
      value = doc.find(*value->as_ref());
    }
    if (value != nullptr && value->is_name("OCG")) ids.insert(id);
  }
  return ids;
}

[[nodiscard]] bool hidden_is_group(const pdf::Dictionary& dict,
                                   const std::set<pdf::ObjectId>& ocg_names) {
  const pdf::Object* type = dict.get("Type");
  if (type == nullptr) return false;
  if (type->is_name("OCG")) return true;
  return type->is_ref() && ocg_names.contains(*type->as_ref());
}

// A bare group: its kind, the neutral name and its /Intent, which viewers need to decide whether
// the layer is shown; everything that could describe the content is gone.
[[nodiscard]] pdf::Dictionary hidden_bare_group(const pdf::Dictionary& group) {
  pdf::Dictionary bare;
  bare.set("Type", pdf::Object(pdf::Name{"OCG"}));
  bare.set("Name", pdf::Object(pdf::String{std::string(kHiddenNeutralLayerName), false}));
  if (const pdf::Object* intent = group.get("Intent")) bare.set("Intent", *intent);
  return bare;
}

// Renaming keeps /Usage, which drives whether a layer prints or shows, but drops the creator
// application data it holds inline. A /Usage held by reference is another object's and is left.
void hidden_rename_group(pdf::Dictionary& group) {
  group.set("Name", pdf::Object(pdf::String{std::string(kHiddenNeutralLayerName), false}));
  if (pdf::Object* usage = group.get("Usage")) {
    if (pdf::Dictionary* usage_dict = usage->as_dict()) usage_dict->remove("CreatorInfo");
  }
}

struct HiddenGroupWalk {
  bool replace = false;
  const std::set<pdf::ObjectId>& ocg_names;
  uint64_t groups = 0;
};

// Groups are looked for in direct values only: a reference is another indirect object, which the
// caller's pass over all objects reaches on its own.
void hidden_neutralize(pdf::Object& object, uint32_t depth, HiddenGroupWalk& walk) {
  if (depth > kHiddenMaxGroupDepth) return;
  if (pdf::Array* array = object.as_array()) {
    for (pdf::Object& element : *array) hidden_neutralize(element, depth + 1, walk);
    return;
  }
  pdf::Dictionary* dict = object.dict_or_stream_dict();
  if (dict == nullptr) return;
  if (hidden_is_group(*dict, walk.ocg_names)) {
    walk.groups += 1;
    if (walk.replace) {
      *dict = hidden_bare_group(*dict);
    } else {
      hidden_rename_group(*dict);
    }
    return;
  }
  for (auto& entry : dict->entries()) hidden_neutralize(entry.second, depth + 1, walk);
}

void hidden_strip_config(pdf::Dictionary& config) {
  config.remove("Name");
  config.remove("Creator");
}

// A configuration held in place is stripped at once; one held by reference is noted for later.
void hidden_scrub_config_slot(pdf::Object* slot, std::vector<pdf::ObjectId>& noted) {
  if (slot == nullptr) return;
  if (pdf::Dictionary* config = slot->as_dict()) {
    hidden_strip_config(*config);
  } else if (const pdf::ObjectId* id = slot->as_ref()) {
    noted.push_back(*id);
  }
}

// The names and creators of the optional-content configurations (/D and /Configs), which can name
// what the layers hide as well as the groups do.
void hidden_scrub_configurations(pdf::Document& doc, pdf::ObjectId catalog_id) {
  pdf::Dictionary* catalog = doc.find(catalog_id)->as_dict();
  pdf::Object* properties = catalog->get("OCProperties");
  if (properties == nullptr) return;
  if (const pdf::ObjectId* ref = properties->as_ref()) {
    const std::optional<pdf::ObjectId> holder = hidden_dict_holder(doc, *ref);
    if (!holder) return;
    properties = doc.find(*holder);
  }
  pdf::Dictionary* dict = properties->as_dict();
  if (dict == nullptr) return;
  std::vector<pdf::ObjectId> noted;
  hidden_scrub_config_slot(dict->get("D"), noted);
  if (pdf::Object* configs = dict->get("Configs")) {
    if (pdf::Array* array = configs->as_array()) {
      for (pdf::Object& config : *array) hidden_scrub_config_slot(&config, noted);
    }
  }
  for (const pdf::ObjectId id : noted) {
    const std::optional<pdf::ObjectId> holder = hidden_dict_holder(doc, id);
    if (holder) hidden_strip_config(*doc.find(*holder)->as_dict());
  }
}

void hidden_scrub_groups(pdf::Document& doc, pdf::ObjectId catalog_id,
                         const HiddenChannelOptions& options, HiddenChannelReport& report) {
  const std::set<pdf::ObjectId> ocg_names = hidden_ocg_name_ids(doc);
  HiddenGroupWalk walk{options.optional_content, ocg_names, 0};
  for (auto& entry : doc.objects) hidden_neutralize(entry.second, 0, walk);
  if (!options.optional_content) hidden_scrub_configurations(doc, catalog_id);
  if (walk.groups > 0) {
    report.keys_found.emplace_back("OCG");
    report.keys_removed.emplace_back("OCG");
  }
}

void hidden_scrub_signatures(pdf::Document& doc, const HiddenChannelOptions& options,
                             HiddenChannelReport& report) {
  const pure::SigFieldTally tally = pure::collect_sig_fields_of_form(doc);
  report.sig_fields_found = tally.count;
  if (!options.signature_values) return;
  for (const pdf::ObjectId id : tally.ids) {
    pdf::Object* object = doc.find(id);
    pdf::Dictionary* field = object == nullptr ? nullptr : object->as_dict();
    if (field == nullptr) continue;
    pure::clear_sig_value(*field);
    report.sig_fields_cleared += 1;
  }
  // Fields written inline in their parent's /Kids or in /Fields have no id of their own.
  report.sig_fields_cleared += pure::clear_direct_sig_fields(doc);
}

void hidden_scrub_piece_info(pdf::Document& doc, const HiddenChannelOptions& options,
                             HiddenChannelReport& report) {
  for (auto& entry : doc.objects) {
    pdf::Dictionary* dict = entry.second.dict_or_stream_dict();
    if (dict == nullptr || !dict->contains("PieceInfo")) continue;
    report.piece_info_found += 1;
    if (!options.private_data) continue;
    dict->remove("PieceInfo");
    report.piece_info_removed += 1;
  }
  if (report.piece_info_found > 0) report.keys_found.emplace_back("PieceInfo");
  if (report.piece_info_removed > 0) report.keys_removed.emplace_back("PieceInfo");
}

}  // namespace

BackendResult<HiddenChannelReport> PureBackend::scrub_hidden_channels(
    PureDoc& doc, const HiddenChannelOptions& options) const {
  auto write = pure::begin_edit(doc);
  pdf::Document& document = *write;
  const std::optional<pdf::ObjectId> catalog_id = hidden_catalog_id(document);
  if (!catalog_id)
    return std::unexpected(EngineError::plain("catalog: trailer /Root unresolvable"));
  HiddenChannelReport report;
  hidden_scrub_catalog_keys(*document.find(*catalog_id)->as_dict(), options, report);
  if (options.optional_content || options.optional_content_names)
    hidden_scrub_groups(document, *catalog_id, options, report);
  hidden_scrub_signatures(document, options, report);
  hidden_scrub_piece_info(document, options, report);
  return report;
}

}  // namespace velmora::engine
