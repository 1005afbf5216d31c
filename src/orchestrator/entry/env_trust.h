// The trust policy for environment overrides: inside an application bundle, path overrides count only when
// they resolve inside it and content-leaking diagnostics are inert. What each variable does is left to its reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/process.h"

namespace velmora::engine::env_trust {

// Path overrides: the OCR helper, the render helper, the model folder.
inline constexpr std::string_view kOcrBinVar = "REDACT_VELMORA_OCR_BIN";
inline constexpr std::string_view kRenderBinVar = "REDACT_VELMORA_RENDER_BIN";
inline constexpr std::string_view kNerModelDirVar = "REDACT_NER_MODEL_DIR";
// Diagnostics that would move document content out of the engine.
inline constexpr std::string_view kDumpOcrTextVar = "REDACT_DUMP_OCR_TEXT";
inline constexpr std::string_view kImgtierKeepVar = "REDACT_IMGTIER_KEEP";
inline constexpr std::string_view kVerifyDebugVar = "REDACT_VERIFY_DEBUG";
// Puts the found names into the cross-check UI events (they carry rank tokens otherwise).
inline constexpr std::string_view kCrosscheckDebugVar = "REDACT_CROSSCHECK_DEBUG";

// A variable's value as UTF-8 (nullopt when unset or not UTF-8) and the running
// executable's path, as the rest of the engine reads them.
using types::env_utf8;
using types::executable_path;

// The nearest of the executable and its ancestors (after realpath, or the
// path as given when that fails) whose last component has the extension "app"
// in any letter case; nullopt outside a bundle. Recomputed at every call: the
// policy keeps no state. The overload takes the executable's path, so callers
// and tests can ask about an executable other than the running one.
[[nodiscard]] std::optional<std::filesystem::path> app_bundle_root();
[[nodiscard]] std::optional<std::filesystem::path> app_bundle_root(const std::optional<std::filesystem::path>& exe);

// True when path, resolved by realpath (failure gives false, so a file that
// does not exist is untrusted), lies inside root (resolved the same way, or
// compared unchanged when that fails), component by component: /A.app holds
// /A.app/x but not /A.appx.
[[nodiscard]] bool is_contained(const std::filesystem::path& path, const std::filesystem::path& root);

// The variable's value when set; inside a bundle only when it is contained in
// the bundle root. The overload takes the bundle root (nullopt: no bundle).
[[nodiscard]] std::optional<std::string> trusted_override(std::string_view name);
[[nodiscard]] std::optional<std::string> trusted_override(std::string_view name,
                                                          const std::optional<std::filesystem::path>& bundle_root);

// Nullopt inside a bundle; outside, the variable's value when set.
[[nodiscard]] std::optional<std::string> dev_diagnostic(std::string_view name);
[[nodiscard]] std::optional<std::string> dev_diagnostic(std::string_view name,
                                                        const std::optional<std::filesystem::path>& bundle_root);

// Run once at program start, before any thread exists: inside a bundle, removes
// every path override that is not contained in it and every diagnostic from
// the process environment, writing one note per removal to standard error.
// Never fails.
void sanitize_overrides();
// The same for a given bundle root; returns the notes (each without its line
// feed) instead of writing them.
[[nodiscard]] std::vector<std::string> sanitize_overrides(const std::optional<std::filesystem::path>& bundle_root);

}  // namespace velmora::engine::env_trust
