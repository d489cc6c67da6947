#pragma once
// Helpers shared by the crypto tests.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "test_support/hex_bytes.hpp"

namespace zz::crypto::testing {

using zz_test::hex_bytes;

// The hex digest that the b3sum program prints for `bytes`, written to a
// temporary file first.
inline std::string b3sum_of(std::string_view bytes) {
  char path[] = "/tmp/zz_crypto_b3sum_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = std::string("b3sum --no-names ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  std::remove(path);
  if (status != 0) throw std::runtime_error("b3sum failed");
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace zz::crypto::testing
