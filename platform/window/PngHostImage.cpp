/*
 * Reads PNG files or PNG bytes into BGRA pixels without row padding, and writes BGRA pixels back
 * to a file, through libpng's simplified API. Both ways of reading parse only the header, then
 * hand the open image to one shared second step that checks the size before it allocates and
 * decodes. Failures come back as null or false, with a reason for callers that passed a string.
 */
#include "PngHostImage.h"

#include <png.h>

#include <cstring>

namespace platform {

namespace {

// Owns a png_image from begin_read to its end, whatever happens in between.
class PngReader {
 public:
  // libpng expects the struct zeroed with the version set before a read begins; freeing it in that
  // state does nothing.
  PngReader() {
    std::memset(&m_image, 0, sizeof m_image);
    m_image.version = PNG_IMAGE_VERSION;
  }
  ~PngReader() { png_image_free(&m_image); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_image& image() { return m_image; }

 private:
  png_image m_image;
};

// Passes the result through, so that a failing path is a single return statement.
template <typename T>
T fail(std::string* error, const std::string& reason, T result) {
  if (error != nullptr) {
    *error = reason;
  }
  return result;
}

}  // namespace

std::unique_ptr<PngHostImage> PngHostImage::load(const std::string& path, std::string* error) {
  PngReader reader;
  if (png_image_begin_read_from_file(&reader.image(), path.c_str()) == 0) {
    // The message lives inside the reader's struct, so it is copied into the string before the
    // reader is destroyed.
    return fail(error, path + ": " + reader.image().message, std::unique_ptr<PngHostImage>());
  }
  return finishRead(&reader.image(), error);
}

std::unique_ptr<PngHostImage> PngHostImage::decode(const uint8_t* data, size_t size, std::string* error) {
  if (data == nullptr || size == 0) {
    return fail(error, "empty PNG data", std::unique_ptr<PngHostImage>());
  }
  PngReader reader;
  if (png_image_begin_read_from_memory(&reader.image(), data, size) == 0) {
    return fail(error, reader.image().message, std::unique_ptr<PngHostImage>());
  }
  return finishRead(&reader.image(), error);
}

std::unique_ptr<PngHostImage> PngHostImage::finishRead(void* opaque, std::string* error) {
  png_image& image = *static_cast<png_image*>(opaque);
  // At the limit, 16384 x 16384 x 4 bytes is 1 GiB, which still fits the 32-bit arithmetic of
  // PNG_IMAGE_SIZE.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return fail(error,
                "PNG size " + std::to_string(image.width) + "x" + std::to_string(image.height) + " is not accepted",
                std::unique_ptr<PngHostImage>());
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, as HostImage promises.
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return fail(error, image.message, std::unique_ptr<PngHostImage>());
  }
  return std::unique_ptr<PngHostImage>(
      new PngHostImage(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), std::move(pixels)));
}

bool PngHostImage::save(const std::string& path, int32_t width, int32_t height, const uint8_t* bgra, int32_t stride,
                        std::string* error) {
  if (bgra == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
    return fail(error, "nothing to write", false);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  // libpng counts the stride in components, which are bytes in this 8-bit format.
  const bool written = png_image_write_to_file(&image, path.c_str(), 0, bgra, stride, nullptr) != 0;
  if (!written) {
    fail(error, path + ": " + image.message, false);
  }
  png_image_free(&image);
  return written;
}

}  // namespace platform
