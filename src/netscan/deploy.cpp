#include "netscan/deploy.h"

#include <ctime>

#include "protocol/json.h"

namespace netscan {

namespace {

struct deployEvent {
  std::string target, state, message;
};

template <class V>
void jsonMembers(V& v, deployEvent& e) {
  v.Member("target", e.target);
  v.Member("state", e.state);
  v.Member("message", e.message);
}

std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void apply(std::string_view raw, DeployRun& run, const DeployProgressFunc& progress) {
  std::string_view line = trimBlanks(raw);
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line = trimBlanks(line.substr(3));
  if (line.empty() || line.front() != '{') return;
  auto ev = protocol::json::Decode<deployEvent>(line);
  if (!ev || (ev->state != "done" && ev->state != "failed")) return;
  for (auto& r : run.Results) {
    if (r.Target != ev->target || r.State != "running") continue;
    r.State = ev->state;
    r.Message = ev->message;
    if (r.State == "done" && r.Message.empty()) r.Message = "Der Befehl wurde ausgeführt.";
    progress(run);
    return;
  }
}

}  // namespace

DeployRun consumeDeploy(const readFunc& out, const std::function<int64_t()>& clock,
                        const DeployProgressFunc& progress, const std::function<std::string()>& stderrTail,
                        DeployRun run) {
  std::string pending;
  size_t total = 0;
  bool reading = true;
  while (reading) {
    auto chunk = out();
    if (!chunk) break;
    size_t room = kMaxDeployOutput - total;
    if (chunk->size() > room) {
      chunk->resize(room);
      reading = false;
    }
    total += chunk->size();
    pending += *chunk;
    size_t start = 0;
    for (size_t nl; reading && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxDeployLine) {
        reading = false;
        break;
      }
      apply(std::string_view(pending).substr(start, nl - start), run, progress);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxDeployLine) {
      pending.clear();
      reading = false;
    }
    if (total == kMaxDeployOutput) reading = false;
  }
  if (reading) {
    apply(pending, run, progress);  // a last line without a line feed
  } else {
    while (out()) {  // let the script finish writing; nothing more counts
    }
  }
  std::string message = "Es wurde kein Ergebnis gemeldet.";
  if (std::string tail(trimBlanks(stderrTail())); !tail.empty()) message += " " + tail;
  for (auto& r : run.Results) {
    if (r.State != "running") continue;
    r.State = "failed";
    r.Message = message;
  }
  run.State = "done";
  run.FinishedAt = clock();
  progress(run);
  return run;
}

std::string tail(std::string_view text, size_t n) {
  std::string_view t = trimBlanks(text);
  if (t.size() <= n) return std::string(t);
  t = t.substr(t.size() - n);
  // Continuation bytes at the front belong to a character that was cut.
  while (!t.empty() && (static_cast<unsigned char>(t.front()) & 0xC0) == 0x80) t.remove_prefix(1);
  return std::string(t);
}

DeployRun failDeploy(DeployRun run, const base::Error& err, const DeployProgressFunc& progress) {
  for (auto& r : run.Results) {
    if (r.State != "running") continue;
    r.State = "failed";
    r.Message = err.message();
  }
  run.State = "failed";
  run.FinishedAt = static_cast<int64_t>(std::time(nullptr));
  progress(run);
  return run;
}

}  // namespace netscan
