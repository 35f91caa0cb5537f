// Writes a 24-bit BMP for the reference pictures of the Windows tests
// (converted to PNG outside with ImageMagick).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// The file goes to the folder named by the environment variable dirVar, or
// the current folder. rgb gives each pixel as 0xRRGGBB. False if the file
// cannot be written.
inline bool writeBMP(const char* dirVar, const std::string& name, int width, int height,
                     const std::function<uint32_t(int x, int y)>& rgb) {
  const char* dir = std::getenv(dirVar);
  std::string path = std::string(dir && *dir ? dir : ".") + "/" + name;
  int stride = (width * 3 + 3) & ~3;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + stride * height;
  ih.biSize = sizeof ih;
  ih.biWidth = width;
  ih.biHeight = height;  // bottom-up
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(&fh, sizeof fh, 1, f);
  std::fwrite(&ih, sizeof ih, 1, f);
  std::vector<uint8_t> row(stride);
  for (int y = height - 1; y >= 0; y--) {
    for (int x = 0; x < width; x++) {
      uint32_t p = rgb(x, y);
      row[x * 3] = p & 0xFF;
      row[x * 3 + 1] = (p >> 8) & 0xFF;
      row[x * 3 + 2] = (p >> 16) & 0xFF;
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}
