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
  size_t count = 0;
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
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      count++;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
