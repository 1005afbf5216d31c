// The repair scan's patterns, over raw file bytes. Listed here so that the all-tables test compiles
// them with every other table; repair.cpp compiles each on first use.
#pragma once

#include "types/pattern.h"

namespace velmora::pdf::detail {

inline constexpr types::PatternSpec kCatalogTypeSpec{
    "CATALOG_TYPE_RE", R"(/Type[ \t\r\n]*/Catalog\b)", types::PatternMode::kBytes};
inline constexpr types::PatternSpec kObjHeaderSpec{
    "OBJ_HEADER_RE", R"((?:^|[\r\n])[ \t]*(\d{1,10})[ \t]+(\d{1,5})[ \t]+obj\b)",
    types::PatternMode::kBytes};
inline constexpr types::PatternSpec kObjAtStartSpec{
    "OBJ_AT_START_RE", R"(^\d{1,10}[ \t]+\d{1,5}[ \t]+obj\b)", types::PatternMode::kBytes};
inline constexpr types::PatternSpec kRootRefSpec{
    "ROOT_REF_RE", R"(/Root[ \t\r\n]+(\d{1,10})[ \t\r\n]+(\d{1,5})[ \t\r\n]+R\b)",
    types::PatternMode::kBytes};
inline constexpr types::PatternSpec kInfoRefSpec{
    "INFO_REF_RE", R"(/Info[ \t\r\n]+(\d{1,10})[ \t\r\n]+(\d{1,5})[ \t\r\n]+R\b)",
    types::PatternMode::kBytes};
inline constexpr types::PatternSpec kEncryptRefSpec{
    "ENCRYPT_REF_RE", R"(/Encrypt[ \t\r\n]+\d{1,10}[ \t\r\n]+\d{1,5}[ \t\r\n]+R\b)",
    types::PatternMode::kBytes};

inline constexpr types::PatternSpec kRepairPatternSpecs[] = {
    kCatalogTypeSpec, kObjHeaderSpec, kObjAtStartSpec, kRootRefSpec, kInfoRefSpec, kEncryptRefSpec};
inline constexpr types::PatternTable kRepairPatternTable{"repair scan", kRepairPatternSpecs};

}  // namespace velmora::pdf::detail
