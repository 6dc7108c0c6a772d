/*
 * Saves packed RGB rows through libpng. The arguments are checked first, then the file and
 * libpng's two structs are opened, and every later libpng error lands in the setjmp branch. The
 * file closes itself on each return, while the structs are freed by hand on each path.
 */
#include "PngWriter.h"

#include <png.h>

#include <cstdio>

#include "UniqueFile.h"

bool PngWriter::write(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                      std::string* error) {
  auto fail = [&](const char* reason) {
    if (error != nullptr) {
      *error = reason;
    }
    return false;
  };
  // The size test keeps the row pointers below inside the vector: a 2 x 2 picture needs exactly 12
  // bytes.
  if (width == 0 || height == 0 || rgb.size() != static_cast<size_t>(width) * height * 3) {
    return fail("no picture to save");
  }
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return fail("cannot create the PNG file");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Covers a failure of either create call, as info stays null when png is null.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("cannot start libpng");
  }
  // libpng reports errors by jumping here; nothing with a destructor lives between here and the writes.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return fail("libpng failed to write the picture");
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t row = 0; row < height; ++row) {
    png_write_row(png, rgb.data() + static_cast<size_t>(row) * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may meet a full disk only here, and FileCloser drops the result of fclose.
  if (std::fflush(file.get()) != 0) {
    return fail("cannot write the PNG file");
  }
  return true;
}
