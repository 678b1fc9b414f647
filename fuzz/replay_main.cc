// Runs one fuzz target over every file of the directories (or files) named on
// the command line, so committed corpora and crash inputs replay under GCC as
// tests:  fuzz-replay TARGET INPUT...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_targets.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TARGET INPUT...\n", argv[0]);
    return 2;
  }
  const vc::fuzz::ReplayTarget* target = nullptr;
  for (const auto& candidate : vc::fuzz::replay_targets())
    if (std::strcmp(candidate.name, argv[1]) == 0) target = &candidate;
  if (target == nullptr) {
    std::fprintf(stderr, "unknown fuzz target: %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (auto& entry : fs::recursive_directory_iterator(p))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.push_back(p);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  // As under libFuzzer, the initialiser runs once before the first input.
  if (target->init != nullptr) target->init(&argc, &argv);
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target->run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
