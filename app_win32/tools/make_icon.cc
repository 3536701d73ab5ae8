// Writes MAINICON, the application icon of corrigexml.exe: one 32 x 32 image at 16 bits per
// pixel (5 bits of red, green and blue) with its transparency mask, in the .ico format. The same
// picture as the Qt window's icon: a sheet with a folded corner, "</>" in blue and a green check
// mark. The checked-in app_win32/mainicon.ico is this program's output (a test compares them).
//   make_icon OUT.ico
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Rgb {
  int r, g, b;
};

struct Image {
  Rgb pixel[kSize][kSize]{};
  bool opaque[kSize][kSize]{};
  void Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    pixel[y][x] = c;
    opaque[y][x] = true;
  }
};

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A polyline of the given width; pixels whose centre lies within half the width.
void Stroke(Image& im, const std::vector<std::pair<double, double>>& points, double width, Rgb c) {
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      for (size_t i = 1; i < points.size(); ++i)
        if (SegmentDistance(x + 0.5, y + 0.5, points[i - 1].first, points[i - 1].second, points[i].first,
                            points[i].second) <= width / 2) {
          im.Set(x, y, c);
          break;
        }
}

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico\n");
    return 2;
  }
  Image im;
  const Rgb outline{0x44, 0x55, 0x66}, paper{0xFA, 0xFA, 0xF2}, fold{0xD8, 0xDC, 0xE0};
  // The sheet, x 5..26, y 2..29, its top-right corner cut from (20, 2) to (26, 8).
  for (int y = 2; y <= 29; ++y)
    for (int x = 5; x <= 26; ++x)
      if (x - 20 <= y - 2) im.Set(x, y, paper);
  for (int y = 2; y <= 8; ++y)
    for (int x = 20; x <= 26; ++x)
      if (x - 20 <= y - 2) im.Set(x, y, fold);
  Stroke(im, {{5.5, 2.5}, {20.5, 2.5}, {26.5, 8.5}, {26.5, 29.5}, {5.5, 29.5}, {5.5, 2.5}}, 1.0, outline);
  Stroke(im, {{20.5, 2.5}, {20.5, 8.5}, {26.5, 8.5}}, 1.0, outline);
  const Rgb blue{0x1F, 0x5F, 0xBF}, green{0x1E, 0x9E, 0x3E};
  Stroke(im, {{11, 9}, {8, 12.5}, {11, 16}}, 1.6, blue);
  Stroke(im, {{16.5, 8.5}, {13.5, 16.5}}, 1.6, blue);
  Stroke(im, {{19, 9}, {22, 12.5}, {19, 16}}, 1.6, blue);
  Stroke(im, {{10, 22}, {14, 26}, {23, 18}}, 3.2, green);

  // The image: BITMAPINFOHEADER (height doubled for the mask), 16-bit pixels bottom-up, rows of
  // 64 bytes, then the 1-bit AND mask (1 = transparent), rows padded to 4 bytes.
  std::string dib;
  PutLe(dib, 40, 4);
  PutLe(dib, kSize, 4);
  PutLe(dib, 2 * kSize, 4);
  PutLe(dib, 1, 2);
  PutLe(dib, 16, 2);
  PutLe(dib, 0, 4);  // BI_RGB
  PutLe(dib, kSize * kSize * 2 + kSize * 4, 4);
  PutLe(dib, 0, 4);
  PutLe(dib, 0, 4);
  PutLe(dib, 0, 4);
  PutLe(dib, 0, 4);
  for (int y = kSize - 1; y >= 0; --y)
    for (int x = 0; x < kSize; ++x) {
      const Rgb c = im.opaque[y][x] ? im.pixel[y][x] : Rgb{0, 0, 0};
      PutLe(dib, uint32_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)), 2);
    }
  for (int y = kSize - 1; y >= 0; --y)
    for (int byte = 0; byte < 4; ++byte) {
      uint32_t bits = 0;
      for (int b = 0; b < 8; ++b)
        if (!im.opaque[y][byte * 8 + b]) bits |= 0x80u >> b;
      PutLe(dib, bits, 1);
    }

  std::string ico;
  PutLe(ico, 0, 2);
  PutLe(ico, 1, 2);  // an icon
  PutLe(ico, 1, 2);  // one image
  PutLe(ico, kSize, 1);
  PutLe(ico, kSize, 1);
  PutLe(ico, 0, 1);  // no palette
  PutLe(ico, 0, 1);
  PutLe(ico, 1, 2);  // planes
  PutLe(ico, 16, 2);  // bits per pixel
  PutLe(ico, uint32_t(dib.size()), 4);
  PutLe(ico, 6 + 16, 4);
  ico += dib;

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(ico.data(), 1, ico.size(), f) != ico.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
