/*
 * Draws two kinds of picture into a flat vector of pixels, row by row from the top, and turns them
 * into PNG bytes in memory. Both drawing functions end in Encode, which flattens the pixels into
 * scanlines, has Stored wrap them as a zlib stream and has Chunk frame each part with its length
 * and checksum. Nothing is kept between calls, so a picture depends on the arguments alone.
 */
#include "demo/png.h"

#include "base/zip_stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qb::demo {
namespace {

// PNG fields and the zlib checksum are big-endian: 0x01020304 is written as the bytes 01 02 03 04.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so the start is taken after the
  // length is written.
  const size_t start = out.size();
  out += type;
  out += data;
  Put32(out, Crc32(std::string_view(out).substr(start)));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string Stored(const std::string& raw) {
  std::string z = "\x78\x01";
  size_t pos = 0;
  // A stored block's length has 16 bits: 70000 bytes become a block of 65535 and a last one of
  // 4465. Testing at the end gives empty input its one final block too.
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    // The format repeats the length with its bits inverted: 4465 is 0x1171, its complement 0xEE8E,
    // both low byte first.
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the raw bytes, without the block headers. The single byte 0x61 gives a = 98 and
  // b = 98, so 0x00620062.
  uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  return z;
}

struct Rgb {
  int r, g, b;
};

std::string Encode(int width, int height, const std::vector<Rgb>& pixels) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      const Rgb& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      raw += static_cast<char>(p.r);
      raw += static_cast<char>(p.g);
      raw += static_cast<char>(p.b);
    }
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header += "\x08\x02";            // 8 bits, RGB
  header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", Stored(raw));
  Chunk(png, "IEND", std::string());
  return png;
}

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

}  // namespace

std::string LandscapePng(int width, int height, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  // Braced values are evaluated left to right, which fixes the order of the draws; an added draw
  // changes every later one.
  const Rgb skyTop{60 + static_cast<int>(next() % 80), 110 + static_cast<int>(next() % 80), 200};
  const Rgb hill{40 + static_cast<int>(next() % 60), 90 + static_cast<int>(next() % 80),
                 50 + static_cast<int>(next() % 40)};
  const double sunX = width * (0.2 + (next() % 60) / 100.0), sunY = height * 0.3, sunR = height * 0.12;
  const double phase = (next() % 628) / 100.0, waves = 1.5 + (next() % 30) / 10.0;
  std::vector<Rgb> px(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double t = static_cast<double>(y) / height;
      Rgb c{Clamp(skyTop.r + 120 * t), Clamp(skyTop.g + 90 * t), Clamp(skyTop.b + 40 * t)};
      const double dx = x - sunX, dy = y - sunY;
      if (dx * dx + dy * dy < sunR * sunR) c = {250, 220, 120};
      // The ridge stays between 0.50 and 0.74 of the height, below the sun, whose disc ends at
      // 0.42.
      const double ridge = height * (0.62 + 0.12 * std::sin(phase + waves * 6.283 * x / width));
      if (y > ridge) {
        const double shade = (y - ridge) / (height - ridge + 1);
        c = {Clamp(hill.r - 30 * shade), Clamp(hill.g - 40 * shade), Clamp(hill.b - 20 * shade)};
      }
      px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = c;
    }
  }
  return Encode(width, height, px);
}

std::string CounterPng(unsigned hits) {
  constexpr int w = 88, h = 31;
  std::vector<Rgb> px(static_cast<size_t>(w) * h, Rgb{30, 40, 70});
  // One bar per hit, up to as many as fit; a border around them.
  const unsigned bars = std::min(hits, 40u);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb& c = px[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) c = {200, 200, 220};
      // At x = 2 this is -1, less than any count, so the test x >= 4 below is what keeps the left
      // margin free. Three hits colour the columns 4, 6 and 8; the fortieth bar is at 82.
      const int bar = (x - 4) / 2;
      if (x >= 4 && (x - 4) % 2 == 0 && bar < static_cast<int>(bars) && y >= 6 && y <= 24) c = {120, 220, 140};
    }
  }
  return Encode(w, h, px);
}

}  // namespace qb::demo
