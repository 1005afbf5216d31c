/*
 * Decides whether an environment variable may influence the engine, depending on whether the
 * executable runs from inside an .app bundle. The bundle root is found by climbing from the
 * executable's resolved path, and a path value is compared with that root after both are resolved.
 * The forms without a root argument look the root up for the running executable and pass it to the
 * forms that hold the logic. sanitize_overrides applies the rules to the process environment
 * itself by unsetting variables, so it has to run before other threads use the environment.
 */
#include "orchestrator/entry/env_trust.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>


namespace velmora::engine::env_trust {
namespace {

namespace fs = std::filesystem;

// sanitize_overrides treats the two lists differently: a path override survives when it lies
// inside the bundle, a diagnostic is dropped whatever its value. A new variable is covered only
// once it is listed here.
constexpr std::array kPathOverrides = {kOcrBinVar, kRenderBinVar, kNerModelDirVar};
constexpr std::array kDiagnostics = {kDumpOcrTextVar, kImgtierKeepVar, kVerifyDebugVar, kCrosscheckDebugVar};

// realpath(3): absolute, no symbolic links, every component must exist.
std::optional<fs::path> resolve(const fs::path& p) {
  // With a null buffer realpath allocates its result with malloc, so it has to be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&::free)> out(::realpath(p.c_str(), nullptr), &::free);
  if (!out) return std::nullopt;
  return fs::path(out.get());
}

// "Foo.app", "Foo.APP", "a.b.app" qualify; ".app" (only a leading dot), "x.apps"
// and "app" do not.
bool has_app_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3) return false;
  constexpr std::string_view kApp = "app";
  for (size_t i = 0; i < 3; ++i) {
    const char c = ext[i];
    // Folds ASCII letters only, so the result does not depend on the locale.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kApp[i]) return false;
  }
  return true;
}

// The components of p that carry meaning (a trailing separator adds none).
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<fs::path> app_bundle_root() { return app_bundle_root(executable_path()); }

std::optional<fs::path> app_bundle_root(const std::optional<fs::path>& exe) {
  if (!exe || exe->empty()) return std::nullopt;
  fs::path p = resolve(*exe).value_or(*exe);
  for (;;) {
    if (has_app_extension(p)) return p;
    fs::path parent = p.parent_path();
    // The climb ends where no further parent exists: a relative path such as a/b runs out at an
    // empty path, and the root directory is its own parent, which would otherwise loop for good.
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
}

bool is_contained(const fs::path& path, const fs::path& root) {
  const std::optional<fs::path> resolved = resolve(path);
  if (!resolved) return false;
  const fs::path resolved_root = resolve(root).value_or(root);
  const std::vector<fs::path> inner = components(*resolved);
  const std::vector<fs::path> outer = components(resolved_root);
  // A root with more components than the path cannot hold it, and this test also keeps inner[i] in
  // range below. Equal lengths may pass, so a root counts as contained in itself.
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

std::optional<std::string> trusted_override(std::string_view name) {
  return trusted_override(name, app_bundle_root());
}

std::optional<std::string> trusted_override(std::string_view name, const std::optional<fs::path>& bundle_root) {
  std::optional<std::string> value = env_utf8(name);
  if (!value || !bundle_root) return value;
  // The check works on the resolved path, but the caller gets the string as it was set.
  if (!is_contained(fs::path(*value), *bundle_root)) return std::nullopt;
  return value;
}

std::optional<std::string> dev_diagnostic(std::string_view name) { return dev_diagnostic(name, app_bundle_root()); }

std::optional<std::string> dev_diagnostic(std::string_view name, const std::optional<fs::path>& bundle_root) {
  if (bundle_root) return std::nullopt;
  return env_utf8(name);
}

void sanitize_overrides() {
  for (const std::string& note : sanitize_overrides(app_bundle_root())) {
    std::fputs(note.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

std::vector<std::string> sanitize_overrides(const std::optional<fs::path>& bundle_root) {
  std::vector<std::string> notes;
  if (!bundle_root) return notes;
  const std::string root = bundle_root->string();
  for (const std::string_view name : kPathOverrides) {
    const std::optional<std::string> value = env_utf8(name);
    if (!value || is_contained(fs::path(*value), *bundle_root)) continue;
    notes.push_back(fmt::format(
        "engine: ignoring ${}={} \u2014 a path override must resolve inside {} (see "
        "redact_engine_orchestrator::env_trust)",
        name, *value, root));
    ::unsetenv(std::string(name).c_str());
  }
  for (const std::string_view name : kDiagnostics) {
    const std::optional<std::string> value = env_utf8(name);
    if (!value) continue;
    notes.push_back(fmt::format(
        "engine: ignoring ${}={} \u2014 a dev diagnostic that would move document content out of the engine is "
        "inert inside {} (see redact_engine_orchestrator::env_trust)",
        name, *value, root));
    ::unsetenv(std::string(name).c_str());
  }
  return notes;
}

}  // namespace velmora::engine::env_trust
