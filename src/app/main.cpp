// Entry of the host. Until the window shell lands, the host runs headless: it reads
// UI commands from standard input and ends at end of input.
#include <cstdio>
#include <iostream>
#include <string>

#include "common/storage.h"

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--headless") headless = true;
  (void)headless;
  std::fprintf(stderr, "QUIRO 0.2.3: games folder %s\n", quiro::GamesFolder().c_str());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
