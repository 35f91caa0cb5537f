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

bool digit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Case-insensitive match of an ASCII word at pos.
bool wordAt(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); i++) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The "Exitcode:" report starting at pos: its length, 0 when there is none.
size_t exitReportAt(std::string_view s, size_t pos) {
  constexpr std::string_view kWord = "exitcode:";
  if (!wordAt(s, pos, kWord)) return 0;
  size_t i = pos + kWord.size();
  while (i < s.size() && isSpace(s[i])) i++;
  if (i < s.size() && s[i] == '-') i++;
  size_t digits = i;
  while (i < s.size() && digit(s[i])) i++;
  return i > digits ? i - pos : 0;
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
    if (r.State == "done") {
      judged j = judgeOutput(ev->message);  // a "done" event carries the command's output
      r.State = j.state;
      r.Message = j.message;
    }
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

judged judgeOutput(std::string_view output) {
  std::string_view text = trimBlanks(output);
  if (text.empty()) return {"done", "Der Befehl wurde ausgeführt."};
  size_t last = std::string_view::npos, length = 0;
  for (size_t pos = 0; pos < text.size(); pos++) {
    if (size_t n = exitReportAt(text, pos)) {
      last = pos;
      length = n;
      pos += n - 1;
    }
  }
  if (last == std::string_view::npos) return {"done", std::string(text)};
  std::string_view report = text.substr(last, length);
  // Judged by its digits, so a code of any length is read right.
  bool zero = report.find_first_of("123456789") == std::string_view::npos;
  if (!zero) return {"failed", "Der Installer meldete " + std::string(report) + "."};
  if (last + length == text.size()) return {"done", "Erfolgreich installiert!"};
  return {"done", std::string(text)};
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
