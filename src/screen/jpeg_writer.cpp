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

jpegWriter::jpegWriter(jpegWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      space_(std::move(other.space_)),
      spaceSize_(std::exchange(other.spaceSize_, 0)) {}

jpegWriter& jpegWriter::operator=(jpegWriter&& other) noexcept {
  if (this != &other) {
    if (handle_) tjDestroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    space_ = std::move(other.space_);
    spaceSize_ = std::exchange(other.spaceSize_, 0);
  }
  return *this;
}

base::Status jpegWriter::Write(std::vector<uint8_t>& out, const platform::Image& img, Rect r, int quality) {
  if (!handle_) {
    handle_ = tjInitCompress();
    if (!handle_) return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(nullptr));
  }
  // With TJFLAG_NOREALLOC the compressor writes into space that must hold
  // tjBufSize bytes; only the bytes it wrote are copied out.
  unsigned long size = tjBufSize(r.Dx(), r.Dy(), subsampling);
  if (size == static_cast<unsigned long>(-1)) return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(nullptr));
  if (spaceSize_ < size) {
    space_.reset(new unsigned char[size]);
    spaceSize_ = size;
  }
  unsigned char* dst = space_.get();
  const unsigned char* src = img.Pix.data() + static_cast<size_t>(r.Y0) * img.Stride + static_cast<size_t>(r.X0) * 4;
  if (tjCompress2(handle_, src, r.Dx(), img.Stride, r.Dy(), TJPF_RGBX, &dst, &size, subsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    out.clear();
    return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(handle_));
  }
  out.assign(dst, dst + size);
  return {};
}

}  // namespace screen
