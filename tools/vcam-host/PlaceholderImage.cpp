/*
 * Produces the placeholder as packed BGRA pixels, four bytes each, either decoded with libpng's
 * simplified API or computed pixel by pixel. Both ways hand their buffer over to a
 * MemoryHostImage. Only the PNG way can report an error.
 */
#include "PlaceholderImage.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace vcamhost {

std::unique_ptr<platform::HostImage> PlaceholderImage::fromPng(const std::string& path, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = "cannot read the PNG " + path + ": " + image.message;
    return nullptr;
  }
  // The host's images are BGRA; a picture this large is no placeholder and only wastes memory.
  if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
    // A successful begin leaves libpng state attached to the image, which must be freed when
    // leaving before the read is finished.
    png_image_free(&image);
    *error = "the PNG " + path + " is empty or larger than 8192 x 8192";
    return nullptr;
  }
  // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format: 576 x 324 gives
  // 746496 bytes. The stride of 0 below means rows without padding.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    *error = "cannot decode the PNG " + path + ": " + image.message;
    png_image_free(&image);
    return nullptr;
  }
  return std::make_unique<platform::MemoryHostImage>(static_cast<int32_t>(image.width),
                                                     static_cast<int32_t>(image.height), std::move(pixels));
}

std::unique_ptr<platform::HostImage> PlaceholderImage::drawn() {
  // A dark field with a lighter camera outline in the middle, so a shown placeholder is recognisable.
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      // The body is 160 x 90 and the inner box 8 pixels smaller on each side, which leaves an
      // 8-pixel frame. Both centre on (288, 167), as does the lens ring.
      const bool body = x >= 208 && x < 368 && y >= 122 && y < 212;
      const bool inner = x >= 216 && x < 360 && y >= 130 && y < 204;
      const int dx = x - 288;
      const int dy = y - 167;
      const bool lens = dx * dx + dy * dy < 26 * 26 && dx * dx + dy * dy >= 20 * 20;
      const bool outline = (body && !inner) || lens;
      // The field brightens downwards from 40 in the top row to 66 in the last (323 / 12 is 26).
      const auto shade = static_cast<uint8_t>(outline ? 200 : 40 + y / 12);
      pixel[0] = shade;
      pixel[1] = shade;
      pixel[2] = shade;
      pixel[3] = 255;
    }
  }
  return std::make_unique<platform::MemoryHostImage>(kWidth, kHeight, std::move(pixels));
}

}  // namespace vcamhost
