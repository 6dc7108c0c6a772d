#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB rows (no padding) as a PNG file.
class PngWriter {
 public:
  static bool write(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                    std::string* error);
};
