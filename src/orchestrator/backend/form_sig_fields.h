// The signature fields of the form tree: counting them and listing the objects of those that are
// separate objects, and clearing the values and appearances of those written inline, for the
// hidden-channel scrub. The object-model reads are form_objects.h's.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::pure {

// What collect_sig_fields_pure gathers over one form tree.
struct SigFieldTally {
  // Nodes whose field type, own or inherited along /Parent, is /Sig; widget kids count too.
  uint64_t count = 0;
  // The objects holding those nodes that are separate objects, each once, in walk order.
  std::vector<pdf::ObjectId> ids;
  // Every object the walks have entered, so that a node or /Kids array listed twice, or a loop of
  // them, is walked once instead of once per path to it.
  std::set<pdf::ObjectId> visited;
};

// Whether the field's type, its own /FT or the first one along /Parent (up to
// kMaxFormParentLevels levels), is the name /Sig.
[[nodiscard]] bool is_sig_field_pure(const pdf::Document& doc, const pdf::Dictionary& field);

// Walks the field node at `depth` and its /Kids (to kMaxFormFieldDepth below the top-level fields
// at depth 0), counting signature nodes and listing the ids of those reached through a reference.
// The walk is breadth first and enters each object once (see SigFieldTally::visited).
void collect_sig_fields_pure(const pdf::Document& doc, const pdf::Object& node, int depth,
                             SigFieldTally& tally);

// collect_sig_fields_pure over every top-level field of the form; an empty tally without a form.
[[nodiscard]] SigFieldTally collect_sig_fields_of_form(const pdf::Document& doc);

// Sets the field's /V and /AP to null: the signature's bytes and its drawn appearance go, while
// the entries stay, so that the field still reads as an unsigned signature field.
void clear_sig_value(pdf::Dictionary& field);

// Clears, in place, every signature node of the form that is written inline (inside its parent's
// /Kids or in /Fields, within whichever object or the catalog holds it) and so has no id that
// collect_sig_fields_pure could list. Returns how many were cleared. Never fails: what cannot be
// reached is left.
[[nodiscard]] uint64_t clear_direct_sig_fields(pdf::Document& doc);

}  // namespace velmora::engine::pure
