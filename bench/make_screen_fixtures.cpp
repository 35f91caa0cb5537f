// Draws the screen pictures that the encoder benchmarks use and writes them
// as PNG files:
//   desktop.png          1920 × 1080: wallpaper gradient, icons, a document
//                        window with text, a photo viewer, the taskbar
//   desktop-scrolled.png the same with the document scrolled by three lines
//   desktop-onecell.png  the same with one digit of the clock changed (one
//                        32 × 32 cell)
//   dense-text.png       1920 × 1080: a maximised code editor, the screen
//                        full of smoothed text in a few colours
//
//   make_screen_fixtures DIR
//
// Everything comes from a fixed-seed generator, so the files are
// reproducible.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

struct Canvas {
  platform::Image img;

  Canvas() {
    img.Width = W;
    img.Height = H;
    img.Stride = W * 4;
    img.Pix.assign(static_cast<size_t>(img.Stride) * H, 0xFF);
  }
  void set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    uint8_t* p = img.Pix.data() + static_cast<size_t>(y) * img.Stride + x * 4;
    p[0] = rgb >> 16, p[1] = rgb >> 8, p[2] = rgb, p[3] = 0xFF;
  }
  uint32_t get(int x, int y) const {
    const uint8_t* p = img.Pix.data() + static_cast<size_t>(y) * img.Stride + x * 4;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  void fill(int x0, int y0, int x1, int y1, uint32_t rgb) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y, rgb);
  }
};

uint32_t rgb(int r, int g, int b) {
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

uint32_t mix(uint32_t a, uint32_t b, int num, int den) {
  auto ch = [&](int s) {
    int ca = a >> s & 0xFF, cb = b >> s & 0xFF;
    return ca + (cb - ca) * num / den;
  };
  return rgb(ch(16), ch(8), ch(0));
}

// A made-up typeface: 64 glyphs of 6 × 9 pixels built from a few strokes
// each, so that lines of them look like text.
constexpr int glyphW = 6, glyphH = 9, advance = 7, space = 5;

struct Font {
  std::vector<std::vector<uint8_t>> glyphs;

  Font() {
    std::mt19937 rng(42);
    for (int g = 0; g < 64; g++) {
      std::vector<uint8_t> b(glyphW * glyphH, 0);
      auto on = [&](int x, int y) { b[y * glyphW + x] = 1; };
      int strokes = 2 + rng() % 3;
      for (int s = 0; s < strokes; s++) {
        switch (rng() % 7) {
          case 0: for (int y = 0; y < glyphH; y++) on(0, y); break;
          case 1: for (int y = 2; y < glyphH; y++) on(4, y); break;
          case 2: for (int y = 2; y < glyphH; y++) on(2, y); break;
          case 3: for (int x = 0; x < 5; x++) on(x, 2); break;
          case 4: for (int x = 0; x < 5; x++) on(x, 5); break;
          case 5: for (int x = 0; x < 5; x++) on(x, 8); break;
          case 6: for (int i = 0; i < 5; i++) on(i, 8 - i - 2); break;
        }
      }
      glyphs.push_back(std::move(b));
    }
  }

  // Draws glyph g with its top-left corner at (x, y); the pixel right of a
  // stroke gets a blend of ink and background, like smoothed screen text.
  void draw(Canvas& c, int g, int x, int y, uint32_t ink) const {
    const auto& b = glyphs[static_cast<size_t>(g) % glyphs.size()];
    for (int gy = 0; gy < glyphH; gy++)
      for (int gx = 0; gx < glyphW; gx++) {
        if (!b[gy * glyphW + gx]) continue;
        c.set(x + gx, y + gy, ink);
        if (gx + 1 < glyphW && !b[gy * glyphW + gx + 1]) c.set(x + gx + 1, y + gy, mix(c.get(x + gx + 1, y + gy), ink, 1, 3));
      }
  }

  // A line of words made from seed, between x0 and x1.
  void line(Canvas& c, uint32_t seed, int x0, int x1, int y, uint32_t ink) const {
    std::mt19937 rng(seed);
    int x = x0;
    int end = x1 - static_cast<int>(rng() % 5 == 0 ? rng() % ((x1 - x0) / 2) : 0);  // some lines end early
    while (true) {
      int letters = 2 + rng() % 8;
      if (x + letters * advance > end) break;
      for (int i = 0; i < letters; i++, x += advance) draw(c, static_cast<int>(rng() % 64), x, y, ink);
      x += space;
    }
  }
};

void wallpaper(Canvas& c) {
  for (int y = 0; y < H; y++) c.fill(0, y, W, y + 1, mix(rgb(0x1B, 0x3A, 0x5C), rgb(0x2E, 0x6A, 0x9E), y, H));
}

void icons(Canvas& c, const Font& f) {
  for (int k = 0; k < 6; k++) {
    int x0 = 24, y0 = 24 + k * 96;
    uint32_t a = rgb(60 + 30 * k, 200 - 20 * k, 90 + 25 * k), b = rgb(250 - 25 * k, 220, 40 + 30 * k);
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) c.set(x0 + x, y0 + y, mix(a, b, x + y, 94));
    f.line(c, 500 + k, x0 - 4, x0 + 56, y0 + 54, 0xFFFFFF);
  }
}

// The document window; first is the index of the first visible text line.
void document(Canvas& c, const Font& f, int first) {
  const int x0 = 120, y0 = 60, x1 = 1100, y1 = 900;
  c.fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 0x707070);  // frame
  c.fill(x0, y0, x1, y0 + 32, 0x2B579A);                // title bar
  f.line(c, 7, x0 + 12, x0 + 300, y0 + 12, 0xFFFFFF);
  c.fill(x1 - 46, y0, x1, y0 + 32, 0xC42B1C);  // close button
  c.fill(x0, y0 + 32, x1, y0 + 68, 0xF3F3F3);  // toolbar
  for (int k = 0; k < 12; k++) c.fill(x0 + 12 + k * 30, y0 + 42, x0 + 28 + k * 30, y0 + 58, rgb(40 + 17 * k, 90, 200 - 13 * k));
  c.fill(x0, y0 + 68, x1, y1, 0xFFFFFF);  // page
  const int top = y0 + 80, lineH = 20, lines = (y1 - 10 - top) / lineH;
  for (int i = 0; i < lines; i++) {
    int n = first + i;
    if (n % 9 == 8) continue;  // paragraph break
    f.line(c, 1000 + n, x0 + 30, x1 - 50, top + i * lineH, n % 9 == 0 ? 0x1F3864 : 0x202020);
  }
  c.fill(x1 - 16, y0 + 68, x1, y1, 0xEDEDED);  // scroll bar
  int thumb = y0 + 80 + first * 6;
  c.fill(x1 - 13, thumb, x1 - 3, thumb + 160, 0xA0A0A0);
}

void photoViewer(Canvas& c, const Font& f) {
  const int x0 = 1000, y0 = 150, x1 = 1860, y1 = 760;
  c.fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 0x505050);
  c.fill(x0, y0, x1, y0 + 32, 0x333333);
  f.line(c, 9, x0 + 12, x0 + 240, y0 + 12, 0xFFFFFF);
  c.fill(x0, y0 + 32, x1, y1, 0x202020);

  // The photo: sky, sun, hills, film grain.
  const int px = x0 + 110, py = y0 + 50, pw = 640, ph = 420;
  std::mt19937 rng(77);
  for (int y = 0; y < ph; y++)
    for (int x = 0; x < pw; x++) {
      double hill1 = ph * 0.55 + 40 * std::sin(x / 70.0) + 15 * std::sin(x / 23.0);
      double hill2 = ph * 0.72 + 30 * std::sin(x / 110.0 + 1.3);
      double sun = std::hypot(x - 470.0, y - 110.0);
      int r, g, b;
      if (y > hill2) {
        r = 90 + (y - static_cast<int>(hill2)) / 3, g = 70, b = 40;
      } else if (y > hill1) {
        r = 50, g = 120 + static_cast<int>(30 * std::sin(x / 15.0 + y / 9.0)), b = 50;
      } else if (sun < 45) {
        r = 255, g = 230, b = 150;
      } else {
        double glow = std::max(0.0, 1 - sun / 260);
        r = 90 + y / 3 + static_cast<int>(120 * glow), g = 150 + y / 5 + static_cast<int>(70 * glow), b = 235 - y / 6;
      }
      int n = static_cast<int>(rng() % 21) - 10;
      c.set(px + x, py + y, rgb(r + n, g + n, b + n));
    }
  f.line(c, 11, px, px + 400, py + ph + 16, 0xD0D0D0);  // caption

  for (int k = 0; k < 6; k++) {  // thumbnails
    int tx = x0 + 40 + k * 130, ty = y1 - 80;
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 100; x++) c.set(tx + x, ty + y, mix(rgb(40 * k, 120, 200), rgb(230, 180 - 20 * k, 60), x + y, 158));
  }
}

constexpr int clockX = 1848, clockY = 1051;

void taskbar(Canvas& c, const Font& f, int lastDigit) {
  c.fill(0, 1040, W, H, 0x202020);
  c.fill(8, 1044, 40, 1076, 0x0078D4);
  for (int k = 0; k < 8; k++) c.fill(60 + k * 48, 1046, 88 + k * 48, 1074, rgb(200 - 20 * k, 80 + 18 * k, 60 + 22 * k));
  // "12:3x": the last glyph sits in the cell 1856…1887 × 1024…1055.
  const int digits[] = {1, 2, 60, 3};
  for (int i = 0; i < 4; i++) f.draw(c, digits[i], clockX - 30 + i * advance, clockY - 7, 0xFFFFFF);
  f.draw(c, lastDigit, clockX + 26, clockY - 7, 0xFFFFFF);
}

platform::Image desktop(const Font& f, int firstLine, int lastDigit) {
  Canvas c;
  wallpaper(c);
  icons(c, f);
  document(c, f, firstLine);
  photoViewer(c, f);
  taskbar(c, f, lastDigit);
  return std::move(c.img);
}

// An editor over the whole screen: title bar, line-number gutter, then lines
// of text 12 pixels apart in four inks, as in a source file with syntax
// colouring. Its glyphs are smoothed on both sides of every stroke, in
// several shades, the way subpixel text looks when captured.
void smoothGlyph(Canvas& c, const Font& f, int g, int x, int y, uint32_t ink) {
  const auto& b = f.glyphs[static_cast<size_t>(g) % f.glyphs.size()];
  auto ink_at = [&](int gx, int gy) { return gx >= 0 && gx < glyphW && gy >= 0 && gy < glyphH && b[gy * glyphW + gx]; };
  for (int gy = 0; gy < glyphH; gy++)
    for (int gx = -1; gx <= glyphW; gx++) {
      if (ink_at(gx, gy)) {
        c.set(x + gx, y + gy, mix(ink, c.get(x + gx, y + gy), (gx + gy) % 3, 8));
        continue;
      }
      int weight = 3 * ink_at(gx - 1, gy) + 2 * ink_at(gx + 1, gy) + ink_at(gx, gy - 1) + ink_at(gx, gy + 1);
      if (weight > 0) c.set(x + gx, y + gy, mix(c.get(x + gx, y + gy), ink, weight, 9));
    }
}

platform::Image denseText(const Font& f) {
  Canvas c;
  c.fill(0, 0, W, 30, 0x3C3C3C);
  f.line(c, 3, 12, 400, 11, 0xE0E0E0);
  c.fill(0, 30, 48, H, 0xF0F0F0);
  c.fill(48, 30, W, H, 0xFFFFFF);
  const uint32_t inks[] = {0x202020, 0x0000C0, 0x007020, 0xA31515, 0x795E26};
  const int top = 34, lineH = 12;
  std::mt19937 rng(4242);
  for (int i = 0; top + i * lineH + glyphH <= H; i++) {
    const int y = top + i * lineH;
    f.line(c, 90000 + i, 8, 40, y, 0x808080);  // line number
    int x = 60 + 2 * static_cast<int>(rng() % 6) * advance;
    const int end = W - 20 - (rng() % 6 == 0 ? static_cast<int>(rng() % 900) : 0);
    uint32_t ink = inks[0];
    while (true) {
      int letters = 1 + rng() % 9;
      if (x + letters * advance > end) break;
      if (rng() % 3 == 0) ink = inks[rng() % 5];
      for (int k = 0; k < letters; k++, x += advance) smoothGlyph(c, f, static_cast<int>(rng() % 64), x, y, ink);
      x += space;
    }
  }
  return std::move(c.img);
}

// Number of 32 × 32 cells in which a and b differ.
int changedCells(const platform::Image& a, const platform::Image& b) {
  int n = 0;
  for (int cy = 0; cy < H; cy += 32)
    for (int cx = 0; cx < W; cx += 32) {
      bool diff = false;
      for (int y = cy; y < std::min(cy + 32, H) && !diff; y++)
        for (int x = cx; x < std::min(cx + 32, W) && !diff; x++)
          for (int k = 0; k < 3; k++) diff = diff || a.Pix[(y * W + x) * 4 + k] != b.Pix[(y * W + x) * 4 + k];
      n += diff;
    }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_screen_fixtures DIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  Font font;
  platform::Image base = desktop(font, 0, 4);
  platform::Image scrolled = desktop(font, 3, 4);
  platform::Image onecell = desktop(font, 0, 5);
  platform::Image text = denseText(font);

  struct Out {
    const char* name;
    const platform::Image& img;
  } outs[] = {{"desktop.png", base}, {"desktop-scrolled.png", scrolled}, {"desktop-onecell.png", onecell},
              {"dense-text.png", text}};
  for (const auto& o : outs) {
    if (auto st = bench::WritePNG(dir + "/" + o.name, o.img); !st) {
      std::fprintf(stderr, "%s\n", st.error().message().c_str());
      return 1;
    }
    std::printf("%s: %d cells differ from desktop.png\n", o.name, changedCells(base, o.img));
  }
  return 0;
}
