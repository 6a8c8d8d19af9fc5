// Replays every file of a seed corpus through a fuzz target, so the
// sanitizers see each input on every test run.  Built with a real fuzzer
// engine instead, this file is left out.
#include <dirent.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  // Every input is read before the first one runs: a target may change its
  // working directory or drop its privileges.
  std::vector<std::vector<char>> inputs;
  for (int i = 1; i < argc; i++) {
    DIR *dir = opendir(argv[i]);
    std::vector<std::string> files;
    if (!dir) {
      files.push_back(argv[i]);
    } else {
      while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') files.push_back(std::string(argv[i]) + "/" + e->d_name);
      closedir(dir);
    }
    for (const auto &f : files) {
      std::ifstream in(f, std::ios::binary);
      inputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  for (const auto &bytes : inputs)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
