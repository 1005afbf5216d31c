// The plain-text lane on standard input and output: "--redact-text" redacts all of standard input
// as one text and prints one JSON line; "--text-server" keeps one TextCtx and answers one JSON
// request per input line until input ends. Finding and tokenizing values is left to text_redact.
// The entry points the command line calls (run_once, run_server) are declared in side_modes.h.
#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

namespace velmora::engine::text_cli {

// The compact text of `value`, a line feed and a flush on `out`; false when any of them failed.
// Keys come out in byte order.
[[nodiscard]] bool write_line(std::FILE* out, const nlohmann::json& value);

// The two modes over the given streams; the exit statuses of run_once and run_server.
[[nodiscard]] int run_once_on(std::FILE* in, std::FILE* out, std::FILE* err);
[[nodiscard]] int run_server_on(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace velmora::engine::text_cli
