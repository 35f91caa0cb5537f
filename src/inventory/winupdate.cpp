// A Windows Update run: the script's progress lines and the texts the
// technician sees.
#include <string>

#include "inventory/inventory.h"
#include "inventory/records_json.h"

namespace inventory {

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string n(int v) { return std::to_string(v); }

}  // namespace

UpdateRun NewRun(const std::string& action, const std::string& technician, int64_t now) {
  UpdateRun r;
  r.Action = action;
  r.State = "searching";
  r.Message = "Suche nach Updates …";
  r.Technician = technician;
  r.StartedAt = now;
  return r;
}

bool Active(const UpdateRun& run) {
  return run.State == "searching" || run.State == "downloading" || run.State == "installing";
}

bool terminal(const std::string& state) { return state == "done" || state == "failed"; }

std::string doneMessage(const std::string& note, const UpdateRun& run) {
  std::string m;
  if (run.Found == 0) {
    m = "Keine ausstehenden Updates gefunden.";
  } else if (note == "interactive") {
    m = "Die gefundenen Updates erfordern eine Eingabe am Computer und können nicht automatisch installiert werden.";
  } else if (run.Action == "search") {
    m = n(run.Found) + " Update(s) verfügbar.";
  } else {
    m = n(run.Installed) + " von " + n(run.Found) + " Update(s) installiert.";
    if (run.Failed > 0) m += " " + n(run.Failed) + " nicht installiert.";
  }
  if (run.RebootRequired) m += " Ein Neustart ist erforderlich.";
  return m;
}

UpdateRun apply(int64_t now, UpdateRun run, const event& e) {
  if (e.State == "searching") {
    run.State = "searching";
    run.Message = "Suche nach Updates …";
  } else if (e.State == "downloading" || e.State == "installing") {
    run.State = e.State;
    run.Message = n(e.Found) + (e.State == "downloading" ? " Update(s) werden heruntergeladen …"
                                                         : " Update(s) werden installiert …");
    run.Found = e.Found;
    run.Titles = e.Titles;
  } else if (e.State == "done") {
    run.State = "done";
    run.FinishedAt = now;
    run.Found = e.Found;
    run.Installed = e.Installed;
    run.Failed = e.Failed;
    run.RebootRequired = e.RebootRequired;
    run.Titles = e.Titles;
    run.Message = doneMessage(e.Note, run);
  } else if (e.State == "failed") {
    run.State = "failed";
    run.FinishedAt = now;
    if (e.Found > 0) run.Found = e.Found;
    run.Message = e.Note == "download" ? "Die Updates konnten nicht heruntergeladen werden." : e.Message;
    if (run.Message.empty()) run.Message = "Die Windows-Update-Funktion meldete einen Fehler.";
  }
  return run;
}

bool parseEvent(std::string_view line, event& out) {
  std::string_view s = trimSpace(line);
  if (s.starts_with("\xEF\xBB\xBF")) s = trimSpace(s.substr(3));
  if (!s.starts_with("{")) return false;
  auto e = protocol::json::Decode<event>(s);
  if (!e) return false;
  out = std::move(*e);
  return true;
}

UpdateRun consume(const ReadFunc& read, const std::function<int64_t()>& clock, const Progress& progress,
                  const std::function<std::string()>& errorTail, UpdateRun run) {
  std::string buf(65536, '\0');
  std::string line;
  size_t total = 0;
  bool reading = true;
  // Returns false once reading must stop.
  auto handle = [&](std::string_view l) {
    event e;
    if (!parseEvent(l, e)) return true;
    if (terminal(run.State)) return false;
    run = apply(clock(), std::move(run), e);
    if (progress) progress(run);
    return true;
  };
  while (reading) {
    size_t want = std::min(buf.size(), kMaxOutput - total);
    if (want == 0) break;
    auto got = read(buf.data(), want);
    if (!got || *got == 0) {
      if (got && !line.empty()) handle(line);  // the last line without a line break
      break;
    }
    total += *got;
    std::string_view chunk(buf.data(), *got);
    while (reading && !chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        chunk = {};
        if (line.size() > kMaxLine) reading = false;
        break;
      }
      line.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (line.size() > kMaxLine) {
        reading = false;
        break;
      }
      reading = handle(line);
      line.clear();
    }
  }
  line.clear();
  line.shrink_to_fit();
  // The script must never block on a full pipe.
  for (;;) {
    auto got = read(buf.data(), buf.size());
    if (!got || *got == 0) break;
  }
  if (!terminal(run.State)) {
    event failed;
    failed.State = "failed";
    failed.Message = "Die Windows-Update-Funktion wurde unerwartet beendet.";
    std::string t = errorTail ? errorTail() : "";
    if (!t.empty()) failed.Message += " " + t;
    run = apply(clock(), std::move(run), failed);
    if (progress) progress(run);
  }
  return run;
}

}  // namespace inventory
