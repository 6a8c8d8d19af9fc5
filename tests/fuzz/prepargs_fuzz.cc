// The text of ZOR_OPTIONS comes from the environment.  Splits it into words
// and checks that they fit the documented buffer, hold no unescaped white
// space and undo exactly the escapes of the text.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/prepargs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // the environment holds no NUL bytes

  // A guard byte after the buffer shows any write past its end.
  std::vector<char> buf(text.size() + 2, '\x7f');
  int count = prepend_args(text.c_str(), buf.data(), nullptr);
  std::vector<char *> words(count + 1, nullptr);
  if (prepend_args(text.c_str(), buf.data(), words.data()) != count) abort();
  if (buf[text.size() + 1] != '\x7f') abort();

  // The expected words, from a direct reading of the escape rule.
  std::vector<std::string> expected;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace((unsigned char)text[i])) i++;
    if (i == text.size()) break;
    std::string w;
    while (i < text.size() && !isspace((unsigned char)text[i])) {
      if (text[i] == '\\' && i + 1 < text.size()) i++;
      w += text[i++];
    }
    expected.push_back(w);
  }
  if (expected.size() != (size_t)count) abort();
  for (int k = 0; k < count; k++)
    if (expected[k] != words[k]) abort();
  return 0;
}
