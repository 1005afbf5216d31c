// The engine program: prepares the process (broken pipes, the answer channel, the panic hook, the
// environment trust policy), then hands the command line to the entry, which picks the mode. Every
// mode's work is left to the entry and the modules behind it.

#include <csignal>
#include <string>
#include <vector>

#include "ner/ort_api.h"
#include "orchestrator/bin/velmora_engine/json_protocol.h"
#include "orchestrator/entry/cli.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/protocol_out.h"
#include "orchestrator/run/run.h"

int main(int argc, char** argv) {
  namespace engine = velmora::engine;
  // A reader that went away shows up as a failed write, reported on standard error, instead of a
  // silent kill halfway through a status or event line.
  std::signal(SIGPIPE, SIG_IGN);
  // Status and event lines only on standard output: the channel is set aside before anything else
  // (a library, a helper program) could write there.
  (void)engine::protocol_out::claim();
  engine::install_panic_hook();
  // What the panic guard cannot stop (a library's abort, SIGSEGV) still leaves its record; a
  // SIGTERM, SIGINT or SIGHUP ends the helper programs' process groups and removes the run's files.
  engine::fatal_signal::install();
  engine::env_trust::sanitize_overrides();
  // Before any thread starts: the model library reads it when it loads.
  velmora::ner::ort::disable_library_telemetry();

  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");

  engine::cli::Entry entry;
  entry.runner = engine::run::run_redaction;
  entry.serve = [] { return engine::json_protocol::serve(); };
  return engine::cli::run_engine(args, entry);
}
