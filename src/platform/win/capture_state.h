// What the capture keeps between pictures: one picture per monitor rectangle
// and pointer flag (the last good one is returned when a capture fails), the
// GDI and duplication capturers, and the pointer overlay. Used only on the
// desktop object's capture thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "platform/image.h"
#include "platform/win/capture_cursor.h"
#include "platform/win/capture_dib.h"
#include "platform/win/capture_dxgi.h"
#include "platform/win/capture_keys.h"
#include "protocol/records.h"

namespace platform {

// One DIB section of the monitor's size, reused by every capture.
struct gdiCapturer {
  dibSection dib;
};

// The text of a monitor list; any change of any field changes it.
std::string layoutText(const std::vector<protocol::Monitor>& mons);
// A monitor's rectangle.
rectKey rectOf(const protocol::Monitor& m);

class captureState {
 public:
  using clock = std::chrono::steady_clock;

  // newDevice makes the duplication's device when one is first needed; log
  // receives the reason duplication failed, once.
  explicit captureState(dxgiDeviceFactory newDevice = newDxgiDevice, base::LoggerPtr log = nullptr)
      : newDevice(std::move(newDevice)), log(std::move(log)) {}

  // Capturing monitor rectangle r of the monitor list mons. A new layout
  // resets the state first and forgets the pictures of rectangles that are
  // no longer in the list. keepLast (the thread could not follow the input desktop): the last
  // picture of the key, if there is one, without capturing. On a failure the
  // last picture of the key is returned too; only without one the error.
  base::Result<Image*> captureFrame(const std::vector<protocol::Monitor>& mons, rectKey r, bool cursor,
                                    bool keepLast);

  // Duplication when the pointer is wanted and r is not suspended, else (or
  // when it fails) GDI; a duplication failure suspends r for 2 seconds.
  base::Result<Image*> capture(rectKey r, bool cursor);
  base::Result<Image*> captureDXGI(rectKey r);
  base::Result<Image*> captureGDI(rectKey r, bool cursor);

  // Releases every capturer; the pictures and their valid marks stay.
  void reset();
  // reset, and the pointer overlay's resources too.
  void release();

  // The picture of key k, made on first use.
  Image& picture(frameKey k);

  dxgiDeviceFactory newDevice;
  std::string layout;
  std::map<frameKey, Image> images;  // map nodes stay put: pictures are lent out
  std::set<frameKey> valid;  // keys captured successfully at least once
  std::unique_ptr<dxgiCapturer> dxgi;
  std::map<rectKey, clock::time_point> dxgiRetry;  // no duplication for r before then
  std::map<rectKey, gdiCapturer> gdi;
  cursorOverlay cursor;
  base::LoggerPtr log;
  bool dxgiNoted = false;  // the first duplication failure has been logged; kept over resets
};

}  // namespace platform
