// Uploads: each goes into a temporary file in its target folder and gets its
// final name only when it is complete.
#include <random>

#include "files/files.h"

namespace files {

namespace {

// Choosing a free name and renaming to it is one step for the whole process,
// so that two uploads never pick the same name.
std::mutex nameMu;

std::string tempName() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".ambervolta-" + std::to_string(rng() % 10000000000ull) + ".part";
}

// Creates the temporary file; a random name taken already is tried again.
base::Result<std::pair<File, std::string>> createTemp(const std::string& dir) {
  for (int attempt = 0;; attempt++) {
    std::string part = Join(dir, tempName());
    auto f = File::CreateNew(part);
    if (f) return std::pair{std::move(*f), part};
    auto free = IsFree(part);
    if (attempt >= 10 || !free || *free) return base::Fail(f.error());
  }
}

}  // namespace

base::Status Receiver::Start(uint32_t id, const std::string& name, int64_t size, bool clip) {
  if (size < 0 || (MaxSize > 0 && size > MaxSize))
    return base::Fail("Datei zu groß (Limit " + std::to_string(MaxSize / 1048576) + " MB)");
  std::lock_guard lock(mu);
  if (in.contains(id)) return base::Fail("Übertragung läuft bereits");
  if (in.size() >= kMaxUploads) return base::Fail("zu viele gleichzeitige Übertragungen");
  auto up = std::make_shared<incoming>();
  up->name = SafeName(name);
  up->size = size;
  up->clip = clip;
  auto st = exec([&]() -> base::Status {
    bool useClip = clip && ClipDir;
    auto dir = useClip ? ClipDir() : Dir ? Dir() : base::Result<std::string>(base::Fail("no folder for uploads"));
    if (!dir) return base::Fail(dir.error());
    std::string target = *dir;
    if (clip && !useClip) {
      target = Join(target, "Zwischenablage");
      if (auto made = MakePrivateDirs(target); !made) return made;
    }
    auto tmp = createTemp(target);
    if (!tmp) return base::Fail(tmp.error());
    up->f = std::move(tmp->first);
    up->part = std::move(tmp->second);
    up->dir = target;
    return {};
  });
  if (!st) return st;
  in[id] = std::move(up);
  return {};
}

base::Result<int64_t> Receiver::Write(uint32_t id, std::string_view data) {
  std::shared_ptr<incoming> up;
  {
    std::lock_guard lock(mu);
    auto it = in.find(id);
    if (it == in.end()) return base::Fail("unbekannte Übertragung");
    up = it->second;
  }
  std::unique_lock fileLock(up->mu);
  // Cancelled meanwhile: the file is closed and gone.
  if (!up->f.IsOpen()) return base::Fail("unbekannte Übertragung");
  if (up->received + static_cast<int64_t>(data.size()) > up->size) {
    fileLock.unlock();
    Cancel(id);
    return base::Fail("mehr Daten als angekündigt");
  }
  if (auto st = up->f.Write(data); !st) {
    fileLock.unlock();
    Cancel(id);
    return base::Fail(st.error());
  }
  up->received += static_cast<int64_t>(data.size());
  return up->received;
}

base::Result<Receiver::Stored> Receiver::End(uint32_t id) {
  std::shared_ptr<incoming> up;
  {
    std::lock_guard lock(mu);
    auto it = in.find(id);
    if (it == in.end()) return base::Fail("unbekannte Übertragung");
    up = std::move(it->second);
    in.erase(it);
  }
  std::lock_guard fileLock(up->mu);
  if (auto st = up->f.Close(); !st) {
    removeAsUser(up->part);
    return base::Fail(st.error());
  }
  if (up->received != up->size) {
    removeAsUser(up->part);
    return base::Fail("Übertragung unvollständig");
  }
  std::string final;
  auto st = exec([&]() -> base::Status {
    std::lock_guard names(nameMu);
    // Something else may take the free name before the rename; then the
    // rename fails instead of replacing it, and the next free name is tried.
    for (int attempt = 0;; attempt++) {
      auto path = UniquePath(up->dir, up->name);
      if (!path) return base::Fail(path.error());
      auto moved = RenameNoReplace(up->part, *path);
      if (moved) {
        final = *path;
        return {};
      }
      if (!base::Is(moved.error(), ErrTaken) || attempt >= 10) return moved;
    }
  });
  if (!st) {
    removeAsUser(up->part);
    return base::Fail(st.error());
  }
  return Stored{final, up->clip};
}

base::Status Receiver::exec(const Action& fn) { return Exec ? Exec(fn) : fn(); }

void Receiver::removeAsUser(const std::string& part) {
  // The temporary file lies in the user's folder, where the user may have
  // replaced it with a link: deleting it with the agent's own rights would
  // delete whatever the link names. When the user's context cannot be had,
  // the file stays.
  (void)exec([&]() -> base::Status {
    RemoveFile(part);
    return {};
  });
}

void Receiver::discard(incoming& up) {
  std::lock_guard fileLock(up.mu);
  if (!up.f.IsOpen()) return;
  (void)up.f.Close();
  removeAsUser(up.part);
}

void Receiver::Cancel(uint32_t id) {
  std::shared_ptr<incoming> up;
  {
    std::lock_guard lock(mu);
    auto it = in.find(id);
    if (it == in.end()) return;
    up = std::move(it->second);
    in.erase(it);
  }
  discard(*up);
}

void Receiver::CancelAll() {
  std::map<uint32_t, std::shared_ptr<incoming>> all;
  {
    std::lock_guard lock(mu);
    all.swap(in);
  }
  for (auto& [id, up] : all) discard(*up);
}

}  // namespace files
