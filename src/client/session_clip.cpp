// Clipboard sync and drag export in a session: the watcher that reports
// local clipboard changes, text from the viewer, and the files the local
// drag carries when the technician drags out of the remote screen.
#include <filesystem>

#include "base/text.h"
#include "client/session.h"
#include "files/files.h"
#include "platform/desktop.h"

namespace client {

namespace {

using namespace std::chrono_literals;

const char* const kDragPrefix = "Dateien herausziehen: ";

// A regular file as an offer; folders and anything else give nullopt with
// no error, lookups that fail give their error.
base::Result<std::optional<protocol::FileOffer>> offerFor(const std::string& path) {
  std::error_code ec;
  auto p = base::PathOf(path);
  auto st = std::filesystem::status(p, ec);
  if (ec) return base::Fail(base::Error("stat " + path + ": " + ec.message()));
  if (!std::filesystem::is_regular_file(st)) return std::optional<protocol::FileOffer>{};
  auto size = std::filesystem::file_size(p, ec);
  if (ec) return base::Fail(base::Error("stat " + path + ": " + ec.message()));
  protocol::FileOffer o;
  o.Name = base::PathText(p.filename());
  o.Size = static_cast<int64_t>(size);
  o.Path = path;
  return std::optional<protocol::FileOffer>(std::move(o));
}

}  // namespace

void session::clipboardLoop() {
  auto& desk = a.opts.Desktop;
  if (!desk) return;
  // The value taken at session start: a copy made before this thread got
  // going is still reported.
  uint32_t last;
  {
    std::lock_guard lock(clipMu);
    last = ignoreClip;
  }
  while (!ctx.WaitFor(clipPoll)) {
    uint32_t seq;
    {
      std::lock_guard lock(clipMu);
      seq = desk->ClipboardSequence();
      if (seq == ignoreClip) {
        last = seq;
        continue;
      }
    }
    if (seq == last) continue;
    last = seq;
    if (auto paths = desk->ClipboardFiles(); paths && !paths->empty()) {
      std::vector<protocol::FileOffer> offers;
      desk->RunAsUser([&]() -> base::Status {
        for (const auto& p : *paths) {
          auto o = offerFor(p);
          if (o && *o) offers.push_back(std::move(**o));
        }
        return {};
      });
      if (offers.empty()) continue;
      protocol::Msg m;
      m.T = "clipfiles";
      m.Files = std::move(offers);
      sendJSON(m);
      continue;
    }
    auto text = desk->ClipboardText();
    if (!text || text->empty() || text->size() > kMaxClipText) continue;
    protocol::Msg m;
    m.T = "clip";
    m.Text = std::move(*text);
    sendJSON(m);
  }
}

void session::clipFromViewer(const std::string& text) {
  auto& desk = a.opts.Desktop;
  if (!desk || text.size() > kMaxClipText) return;
  std::lock_guard lock(clipMu);
  if (auto st = desk->SetClipboardText(text); !st) return;
  ignoreClip = desk->ClipboardSequence();
}

void session::dragRequest(uint32_t id) {
  if (id == 0) {
    info("Ungültige Anfrage zum Herausziehen");
    return;
  }
  protocol::Msg m;
  m.T = "drag-offer";
  m.ID = id;
  auto offers = exportFileDrag();
  if (offers)
    m.Files = std::move(*offers);
  else
    m.Text = kDragPrefix + offers.error().message();
  sendJSON(m);
}

base::Result<std::vector<protocol::FileOffer>> session::exportFileDrag() {
  std::lock_guard lock(a.inputMu);
  if (!buttons[0] || ctx.Done()) return std::vector<protocol::FileOffer>{};
  // Whatever the export ends with, the button this session pressed goes up
  // (the release is injected unless another session still holds it).
  struct releaseLeft {
    session& s;
    ~releaseLeft() { s.setMouseButton(0, false); }
  } release{*this};

  if (a.buttons[0] != 1) return base::Fail("Eine andere Sitzung hält die linke Maustaste gedrückt");
  auto& desk = a.opts.Desktop;
  auto* exporter = dynamic_cast<platform::FileDragExporter*>(desk.get());
  if (!exporter) return base::Fail("not supported on this platform");
  auto paths = exporter->ExportFileDrag(ctx);
  if (!paths) return base::Fail(paths.error());
  std::vector<protocol::FileOffer> offers;
  if (paths->empty()) return offers;
  auto st = desk->RunAsUser([&]() -> base::Status {
    for (const auto& p : *paths) {
      if (!files::ValidPath(p)) return base::Fail("Ungültiger Pfad in der Windows-Dateiauswahl");
      auto o = offerFor(p);
      if (!o) return base::Fail(o.error());
      if (!*o) return base::Fail("Nur einzelne Dateien können herausgezogen werden, keine Ordner");
      if (req.MaxFile > 0 && (*o)->Size > req.MaxFile)
        return base::Fail("Datei überschreitet das Größenlimit: " + (*o)->Name);
      offers.push_back(std::move(**o));
    }
    return {};
  });
  if (!st) return base::Fail(st.error());
  return offers;
}

}  // namespace client
