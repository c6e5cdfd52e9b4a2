// The library must never compute with the processor's floating-point unit:
// no floating type may appear in its sources (the build also compiles it
// without floating-point registers on x86-64).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

TEST(Purity, NoFloatingTypesInLibrarySources) {
  std::filesystem::path dir = std::filesystem::path(SOFTFLOAT_SOURCE_DIR);
  const std::regex floating(R"(\b(float|double|long\s+double|_Float\d+|__float128)\b)");
  const std::regex line_comment(R"(//.*)");
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::string code = std::regex_replace(line, line_comment, "");
      EXPECT_FALSE(std::regex_search(code, floating)) << entry.path() << ":" << number << ": " << line;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no sources found in " << dir;
}

}  // namespace
