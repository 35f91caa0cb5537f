#include "platform/win/capture_state.h"

namespace platform {

std::string layoutText(const std::vector<protocol::Monitor>& mons) {
  std::string s;
  for (const auto& m : mons) {
    s += std::to_string(m.Index) + ":" + std::to_string(m.X) + "," + std::to_string(m.Y) + "," +
         std::to_string(m.Width) + "x" + std::to_string(m.Height) + (m.Primary ? ",primary," : ",") + m.Name + ";";
  }
  return s;
}

rectKey rectOf(const protocol::Monitor& m) {
  return {static_cast<int>(m.X), static_cast<int>(m.Y), static_cast<int>(m.Width), static_cast<int>(m.Height)};
}

base::Result<Image*> captureState::captureFrame(const std::vector<protocol::Monitor>& mons, rectKey r, bool cursor,
                                                bool keepLast) {
  std::string text = layoutText(mons);
  if (text != layout) {
    reset();
    layout = std::move(text);
    // Pictures outlive resets, so that a frozen screen can still be shown;
    // but those of rectangles gone (a new resolution, an undocked monitor)
    // would only pile up.
    std::set<rectKey> live;
    for (const auto& m : mons) live.insert(rectOf(m));
    std::erase_if(images, [&](const auto& kv) { return !live.contains(kv.first.rect); });
    std::erase_if(valid, [&](const frameKey& k) { return !live.contains(k.rect); });
  }
  const frameKey k{r, cursor};
  if (keepLast && valid.contains(k)) return &images.at(k);
  auto img = capture(r, cursor);
  if (img) return img;
  if (valid.contains(k)) return &images.at(k);
  return img;
}

base::Result<Image*> captureState::capture(rectKey r, bool cursor) {
  const auto now = clock::now();
  if (cursor) {
    auto retry = dxgiRetry.find(r);
    if (retry == dxgiRetry.end() || now > retry->second) {
      auto img = captureDXGI(r);
      if (img) {
        valid.insert({r, cursor});
        return img;
      }
      // A fresh duplication may just need another moment: no pause for that.
      if (!base::Is(img.error(), ErrNoFrame)) {
        // Once: where duplication never works (Wine, some virtual machines)
        // it fails every 2 seconds.
        if (log && !dxgiNoted) log->Log("screen capture: no desktop duplication, capturing through GDI: " + img.error().message());
        dxgiNoted = true;
        dxgiRetry[r] = now + std::chrono::seconds(2);
        if (dxgi) dxgi->outs.erase(r);
        if (base::Is(img.error(), ErrDeviceLost)) dxgi.reset();
      }
    }
  }
  auto img = captureGDI(r, cursor);
  if (!img) return img;
  valid.insert({r, cursor});
  return img;
}

base::Result<Image*> captureState::captureDXGI(rectKey r) {
  if (!dxgi) {
    auto d = newDevice();
    if (!d) return base::Fail(d.error());
    dxgi = std::make_unique<dxgiCapturer>();
    dxgi->device = std::move(*d);
  }
  Image& img = picture({r, true});
  base::Error last;
  for (int attempt = 0; attempt < 2; attempt++) {
    auto out = dxgi->outs.find(r);
    if (out == dxgi->outs.end()) {
      auto opened = openOutput(*dxgi, r);
      if (!opened) return base::Fail(opened.error());
      out = dxgi->outs.emplace(r, std::move(*opened)).first;
    }
    auto fresh = grab(out->second, img);
    if (fresh) {
      if (*fresh) cursor.drawOnImage(img, r.x, r.y);
      return &img;
    }
    last = fresh.error();
    // A duplication that lost its desktop (a mode change, the secure
    // desktop) is opened again once.
    if (!base::Is(last, hresultCode(0x887A0026)) && !base::Is(last, hresultCode(0x887A0001))) break;
    dxgi->outs.erase(out);
  }
  return base::Fail(last);
}

void captureState::reset() {
  dxgi.reset();
  gdi.clear();
  dxgiRetry.clear();
}

void captureState::release() {
  reset();
  cursor.release();
}

Image& captureState::picture(frameKey k) {
  auto it = images.find(k);
  if (it == images.end()) it = images.emplace(k, newPicture(k.rect.w, k.rect.h)).first;
  return it->second;
}

}  // namespace platform
