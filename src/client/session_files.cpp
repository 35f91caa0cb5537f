// File transfer in a session: uploads into the user's folders, listings and
// downloads, each listing and download on a thread of its own. All
// file-system work runs as the logged-on user.
#include "client/session.h"
#include "platform/desktop.h"
#include "protocol/frames.h"

namespace client {

namespace {

constexpr int64_t kAckStep = 262144;
// Threads that the viewer starts are bounded: downloads and listings beyond
// these wait for none, they are refused.
constexpr int kMaxDownloads = 16;
constexpr int kMaxListings = 8;
constexpr size_t kMaxClipBatch = 1000;
const char* const kTooMany = "zu viele gleichzeitige Übertragungen";

protocol::Msg fileError(uint32_t id, const std::string& text) {
  protocol::Msg m;
  m.T = "ferr";
  m.ID = id;
  m.Text = text;
  return m;
}

base::Error noDesktop() { return base::Error("no desktop"); }

}  // namespace

void session::initFiles() {
  recv.Exec = [this](files::Receiver::Action fn) -> base::Status {
    if (!a.opts.Desktop) return base::Fail(noDesktop());
    return a.opts.Desktop->RunAsUser(std::move(fn));
  };
  recv.Dir = [this]() -> base::Result<std::string> {
    if (!a.opts.Desktop) return base::Fail(noDesktop());
    return a.opts.Desktop->IncomingDir();
  };
  recv.ClipDir = [this]() -> base::Result<std::string> {
    if (!a.opts.Desktop) return base::Fail(noDesktop());
    return a.opts.Desktop->ClipboardDir();
  };
  recv.MaxSize = req.MaxFile;
}

void session::startUpload(const protocol::Msg& m) {
  if (auto st = recv.Start(m.ID, m.Name, m.Size, m.Clip); !st) {
    sendJSON(fileError(m.ID, st.error().message()));
    return;
  }
  std::lock_guard lock(uploads);
  acked[m.ID] = 0;
  if (m.Clip && m.Seq != clipID) {
    clipID = m.Seq;
    clipBatch.clear();
  }
}

void session::handleChunk(std::string_view data) {
  auto chunk = protocol::DecodeChunk(data);
  if (!chunk) return;
  auto total = recv.Write(chunk->ID, chunk->Data);
  if (!total) {
    {
      std::lock_guard lock(uploads);
      acked.erase(chunk->ID);  // the upload is gone
    }
    sendJSON(fileError(chunk->ID, total.error().message()));
    return;
  }
  protocol::Msg ack;
  {
    std::lock_guard lock(uploads);
    auto it = acked.find(chunk->ID);
    if (it == acked.end() || *total - it->second < kAckStep) return;
    it->second = *total;
  }
  ack.T = "fack";
  ack.ID = chunk->ID;
  ack.Size = *total;
  sendJSON(ack);
}

void session::endUpload(uint32_t id) {
  {
    std::lock_guard lock(uploads);
    acked.erase(id);
  }
  auto stored = recv.End(id);
  if (!stored) {
    sendJSON(fileError(id, stored.error().message()));
    return;
  }
  if (stored->clip) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(uploads);
      if (clipBatch.size() >= kMaxClipBatch) clipBatch.erase(clipBatch.begin());
      clipBatch.push_back(stored->path);
      batch = clipBatch;
    }
    auto& desk = a.opts.Desktop;
    base::Status st;
    {
      std::lock_guard lock(clipMu);
      st = desk ? desk->SetClipboardFiles(batch) : base::Status(base::Fail(noDesktop()));
      if (st) ignoreClip = desk->ClipboardSequence();
    }
    if (!st) {
      a.logf("set file clipboard: " + st.error().message());
      sendJSON(fileError(id, "Datei gespeichert, aber Zwischenablage konnte nicht gesetzt werden: " + st.error().message()));
      return;
    }
  }
  a.logf("session " + this->id() + ": file stored at " + stored->path);
  protocol::Msg done;
  done.T = "fdone";
  done.ID = id;
  done.Path = stored->path;
  done.Clip = stored->clip;
  sendJSON(done);
}

void session::list(const std::string& path) {
  auto refuse = [this, path](const std::string& text) {
    protocol::Msg m;
    m.T = "ferr";
    m.Path = path;
    m.Text = text;
    sendJSON(m);
  };
  // A path that breaks the rule costs no thread.
  if (!path.empty() && !files::ValidPath(path)) return refuse("ungültiger Pfad");
  if (++listings > kMaxListings) {
    listings--;
    refuse(kTooMany);
    return;
  }
  auto started = tasks_.Go([this, path] {
    std::vector<protocol::Entry> entries;
    base::Status st = base::Fail(noDesktop());
    if (auto& desk = a.opts.Desktop) {
      st = desk->RunAsUser([&]() -> base::Status {
        auto got = path.empty() ? desk->Roots() : files::List(path);
        if (!got) return base::Fail(got.error());
        entries = std::move(*got);
        return {};
      });
    }
    listings--;
    protocol::Msg m;
    m.Path = path;
    if (st) {
      m.T = "lsr";
      m.Entries = std::move(entries);
    } else {
      m.T = "ferr";
      m.Text = st.error().message();
    }
    sendJSON(m);
  });
  if (!started) {
    listings--;
    a.logf("list: " + started.error().message());
  }
}

void session::download(uint32_t id, const std::string& path) {
  if (!files::ValidPath(path)) {
    sendJSON(fileError(id, "ungültiger Pfad"));
    return;
  }
  if (++downloadCount > kMaxDownloads) {
    downloadCount--;
    sendJSON(fileError(id, kTooMany));
    return;
  }
  auto started = tasks_.Go([this, id, path] {
    struct release {
      std::atomic<int>& n;
      ~release() { n--; }
    } counted{downloadCount};
    files::OpenFile file;
    base::Status st = base::Fail(noDesktop());
    if (auto& desk = a.opts.Desktop) {
      st = desk->RunAsUser([&]() -> base::Status {
        auto opened = files::OpenForRead(path);
        if (!opened) return base::Fail(opened.error());
        file = std::move(*opened);
        return {};
      });
    }
    if (!st) {
      sendJSON(fileError(id, st.error().message()));
      return;
    }
    auto q = std::make_shared<files::AckQueue>();
    {
      std::lock_guard lock(dlMu);
      if (downloads.contains(id)) return;  // a duplicate id gets no answer
      downloads[id] = q;
    }
    files::Outbox out{[this](const protocol::Msg& m) { return sendJSON(m); },
                      [this](std::string_view chunk) { return send(false, chunk); }};
    files::SendFile(ctx, id, file, files::BaseName(path), *q, out, after);
    std::lock_guard lock(dlMu);
    if (auto it = downloads.find(id); it != downloads.end() && it->second == q) downloads.erase(it);
  });
  if (!started) {
    downloadCount--;
    a.logf("download: " + started.error().message());
  }
}

void session::fileAck(uint32_t id, int64_t size) {
  std::lock_guard lock(dlMu);
  if (auto it = downloads.find(id); it != downloads.end()) it->second->acks.TrySend(size);
}

void session::fileCancel(uint32_t id) {
  recv.Cancel(id);
  {
    std::lock_guard lock(uploads);
    acked.erase(id);
  }
  std::lock_guard lock(dlMu);
  if (auto it = downloads.find(id); it != downloads.end()) {
    it->second->Close();
    downloads.erase(it);
  }
}

}  // namespace client
