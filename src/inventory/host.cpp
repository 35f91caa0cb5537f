// The collector: writes a shipped script into the configuration folder and
// runs it with the scripting host.
#include "inventory/inventory.h"

namespace inventory {

namespace {

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

base::Result<prepared> command(const std::string& folder, const std::string& program, std::string_view stem,
                               std::string_view script, const std::vector<std::string>& extra,
                               const suffixFunc& suffix) {
  auto file = writeScript(folder, stem, script, suffix);
  if (!file) return base::Fail(file.error());
  prepared p;
  p.program = program;
  p.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", (*file)->path()};
  p.script = std::move(*file);
  p.args.insert(p.args.end(), extra.begin(), extra.end());
  return p;
}

Host::Host(std::string dir) : Dir(std::move(dir)), Program(powerShellPath()) {}

base::Result<Inventory> Host::Collect(const base::Context& parent) {
  auto [ctx, cancel] = base::WithTimeout(parent, InventoryLimit);
  struct end {
    base::CancelFunc f;
    ~end() { f(); }
  } cancelAtEnd{cancel};
  auto cmd = command(Dir, Program, "inventory", kInventoryScript, {}, ScriptSuffix);
  if (!cmd) return base::Fail(cmd.error());
  auto proc = startProcess(ctx, cmd->program, cmd->args);
  if (!proc) return base::Fail(proc.error());
  std::string out;
  std::string buf(65536, '\0');
  bool readFailed = false;
  for (;;) {
    auto got = (*proc)->Read(buf.data(), buf.size());
    if (!got) {
      readFailed = true;
      break;
    }
    if (*got == 0) break;
    size_t keep = std::min(*got, kMaxOutput - out.size());  // the rest is read and dropped
    out.append(buf.data(), keep);
  }
  std::string exit = (*proc)->Wait();
  if (base::Is(ctx.Err(), base::ErrDeadlineExceeded) && !parent.Done())
    return base::Fail("Zeitüberschreitung bei der Inventarisierung");
  if (readFailed || blank(out))
    return base::Fail("PowerShell lieferte kein Inventar (" + exit + "): " + tail((*proc)->ErrorOutput(), 300));
  return Parse(out);
}

UpdateRun Host::WindowsUpdate(const base::Context& parent, UpdateRun run, const Progress& progress) {
  auto [ctx, cancel] = base::WithTimeout(parent, UpdateLimit);
  struct end {
    base::CancelFunc f;
    ~end() { f(); }
  } cancelAtEnd{cancel};
  auto fail = [&](const base::Error& err) {
    run.State = "failed";
    run.FinishedAt = unixNow();
    run.Message = err.message();
    if (progress) progress(run);
    return run;
  };
  auto cmd = command(Dir, Program, "winupdate", kWinUpdateScript, {"-Action", run.Action}, ScriptSuffix);
  if (!cmd) return fail(cmd.error());
  auto proc = startProcess(ctx, cmd->program, cmd->args);
  if (!proc) return fail(proc.error());
  Process& p = **proc;
  run = consume([&p](char* b, size_t n) { return p.Read(b, n); }, unixNow, progress,
                [&p] {
                  p.Wait();  // the error output is complete only then
                  return tail(p.ErrorOutput(), 300);
                },
                std::move(run));
  p.Wait();
  return run;
}

}  // namespace inventory
