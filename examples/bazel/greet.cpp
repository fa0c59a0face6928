// The program under test: greets each name given, or the world.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "-", 1) == 0) {
    std::fprintf(stderr, "greet: unknown option %s\n", argv[1]);
    return 2;
  }
  if (argc == 1) std::printf("hello, world\n");
  for (int i = 1; i < argc; ++i) std::printf("hello, %s\n", argv[i]);
  return 0;
}
