/*
 * Samples the process's memory from three sources: the kernel's status text for what is resident,
 * mallinfo2 for malloc's totals, and malloc_info's XML for the arenas. now() trims the heap before
 * it reads them, and describe() condenses the arena part into one line of text. slope() stands
 * apart from both and works on a series that the caller has collected. No figures are kept between
 * calls.
 */
#include "ProcessMemory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

namespace {

// A result of -1 means that the status text could not be read or has no such line.
long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // stol skips the blanks before the number and stops at the unit: "VmRSS:    5120 kB" gives
      // 5120.
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// malloc_info's XML, one <heap> element per arena: its system bytes and its free bytes (bins and top).
std::vector<ProcessMemory::Arena> arenas() {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = ::open_memstream(&text, &length);
  if (stream == nullptr) {
    return {};
  }
  ::malloc_info(0, stream);
  std::fclose(stream);  // NOLINT(cppcoreguidelines-owning-memory): the text is whole once closed
  // The stream's buffer comes from malloc and belongs to the caller after the close, hence free()
  // and not delete.
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  const std::string xml(text, length);
  std::vector<ProcessMemory::Arena> found;
  // [\s\S] also matches line breaks, and the lazy *? stops at the first closing tag, so one match
  // cannot run on into the next arena.
  static const std::regex heap(R"re(<heap nr="\d+">([\s\S]*?)</heap>)re");
  static const std::regex rest(R"re(<total type="(?:fast|rest)" count="\d+" size="(\d+)"/>)re");
  static const std::regex system(R"re(<system type="current" size="(\d+)"/>)re");
  for (std::sregex_iterator at(xml.begin(), xml.end(), heap), end; at != end; ++at) {
    // A copy with a name of its own, because the iterators and the match below keep pointing into
    // the string they search.
    const std::string body = (*at)[1];
    ProcessMemory::Arena arena;
    for (std::sregex_iterator free(body.begin(), body.end(), rest); free != end; ++free) {
      // Each total is rounded down by itself: two of 1536 bytes add up to 2 KiB, not 3.
      arena.freeKib += std::stol((*free)[1]) / 1024;
    }
    std::smatch taken;
    if (std::regex_search(body, taken, system)) {
      arena.systemKib = std::stol(taken[1]) / 1024;
    }
    found.push_back(arena);
  }
  return found;
}

}  // namespace

ProcessMemory::Figures ProcessMemory::now() {
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  Figures figures;
  figures.residentKib = residentKib();
  // Blocks that malloc mapped one by one are not part of uordblks, so hblkhd is added.
  figures.heapInUseKib = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
  figures.heapFreeKib = static_cast<long>(info.fordblks / 1024);
  figures.arenas = arenas();
  return figures;
}

double ProcessMemory::slope(const std::vector<long>& series) {
  const auto n = static_cast<double>(series.size());
  // A single point has no slope: the divisor below would be 0.
  if (series.size() < 2) {
    return 0;
  }
  double sumX = 0;
  double sumY = 0;
  double sumXY = 0;
  double sumXX = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const auto x = static_cast<double>(i);
    const auto y = static_cast<double>(series[i]);
    sumX += x;
    sumY += y;
    sumXY += x * y;
    sumXX += x * x;
  }
  // For 10, 12, 14 the sums are X 3, Y 36, XY 40 and XX 5, so (3 * 40 - 3 * 36) / (3 * 5 - 3 * 3)
  // = 12 / 6 = 2 per step.
  return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

std::string ProcessMemory::describe(const Figures& figures) {
  long system = 0;
  long free = 0;
  long mostFree = 0;
  for (const Arena& arena : figures.arenas) {
    system += arena.systemKib;
    free += arena.freeKib;
    mostFree = std::max(mostFree, arena.freeKib);
  }
  char text[160];
  std::snprintf(text, sizeof text, "arenas %zu, system %ld KiB, free %ld KiB (most in one arena %ld KiB)",
                figures.arenas.size(), system, free, mostFree);
  return text;
}
