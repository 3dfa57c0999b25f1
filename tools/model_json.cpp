// model_json KIND [--compact]: reads one JSON text from stdin, reads it as
// KIND and writes it back. Kinds are added as the model grows.
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: model_json KIND [--compact]\n");
    return 2;
  }
  std::fprintf(stderr, "unknown kind: %s\n", argv[1]);
  return 2;
}
