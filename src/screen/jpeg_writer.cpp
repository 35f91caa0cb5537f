#include "screen/jpeg_writer.h"

#include <turbojpeg.h>

#include <string>
#include <utility>

namespace screen {

namespace {
// 4:2:0 keeps photographic areas small; flat content with sharp colour edges
// mostly goes out as PNG anyway.
constexpr int subsampling = TJSAMP_420;
}  // namespace

jpegWriter::~jpegWriter() {
  if (handle_) tjDestroy(handle_);
}

jpegWriter::jpegWriter(jpegWriter&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

jpegWriter& jpegWriter::operator=(jpegWriter&& other) noexcept {
  if (this != &other) {
    if (handle_) tjDestroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

base::Status jpegWriter::Write(std::vector<uint8_t>& out, const platform::Image& img, Rect r, int quality) {
  if (!handle_) {
    handle_ = tjInitCompress();
    if (!handle_) return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(nullptr));
  }
  // With TJFLAG_NOREALLOC the compressor writes into our buffer, which must
  // hold tjBufSize bytes; the vector keeps its capacity between calls.
  unsigned long size = tjBufSize(r.Dx(), r.Dy(), subsampling);
  out.resize(size);
  unsigned char* dst = out.data();
  const unsigned char* src = img.Pix.data() + static_cast<size_t>(r.Y0) * img.Stride + static_cast<size_t>(r.X0) * 4;
  if (tjCompress2(handle_, src, r.Dx(), img.Stride, r.Dy(), TJPF_RGBX, &dst, &size, subsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    out.clear();
    return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(handle_));
  }
  out.resize(size);
  return {};
}

}  // namespace screen
