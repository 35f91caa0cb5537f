/*
 * Converts between PNG files and RGBA pixel buffers of four bytes a pixel through libpng's
 * simplified API, where one png_image carries version, size and format from call to call. Reading
 * takes two steps: the header supplies the size, then the buffer is allocated and the pixels are
 * decoded into it. Failures in either direction come back as an error with the path and libpng's
 * message.
 */
#include "png_file.h"

#include <png.h>

namespace bench {

base::Result<platform::Image> ReadPNG(const std::string& path) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return base::Fail("read " + path + ": " + pi.message);
  pi.format = PNG_FORMAT_RGBA;
  platform::Image img;
  img.Width = static_cast<int>(pi.width);
  img.Height = static_cast<int>(pi.height);
  img.Stride = img.Width * 4;
  img.Pix.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.Pix.data(), img.Stride, nullptr)) {
    std::string message = pi.message;
    png_image_free(&pi);
    return base::Fail("read " + path + ": " + message);
  }
  return img;
}

base::Status WritePNG(const std::string& path, const platform::Image& img) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.Width);
  pi.height = static_cast<png_uint_32>(img.Height);
  pi.format = PNG_FORMAT_RGB;
  // The pictures are opaque: drop alpha so that the files stay small.
  std::vector<uint8_t> rgb(static_cast<size_t>(img.Width) * img.Height * 3);
  // Source rows advance by Stride, packed output rows by Width * 3. With width 2 and stride 12,
  // pixel (1,1) is read from byte 16 and written to byte 9.
  for (int y = 0; y < img.Height; y++)
    for (int x = 0; x < img.Width; x++)
      for (int c = 0; c < 3; c++)
        rgb[(static_cast<size_t>(y) * img.Width + x) * 3 + c] = img.Pix[static_cast<size_t>(y) * img.Stride + x * 4 + c];
  if (!png_image_write_to_file(&pi, path.c_str(), 0, rgb.data(), img.Width * 3, nullptr))
    return base::Fail("write " + path + ": " + pi.message);
  return {};
}

}  // namespace bench
