// The I/O floor for the end-to-end benchmark: opens, sizes, reads and writes
// exactly as Bitrell.exe does (unbuffered streams, one read of up to 1 MiB and
// one write of half of it per pass), but packs nothing and prints nothing.
// Usage: bitrell_io_floor <input file> <output file>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

int main(int argc, char** argv) {
  if (argc < 3) {
    return 1;
  }
  constexpr std::int64_t chunk_bytes = 1048576;
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(argv[1], std::ios::binary);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(argv[2], std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) {
    return 1;
  }
  in.seekg(0, std::ios::end);
  const std::int64_t size = static_cast<std::streamoff>(in.tellg());
  in.seekg(0, std::ios::beg);

  const auto release = [](char* p) { std::free(p); };
  const std::unique_ptr<char, decltype(release)> in_buffer(
      static_cast<char*>(std::calloc(chunk_bytes, 1)), release);
  const std::unique_ptr<char, decltype(release)> out_buffer(
      static_cast<char*>(std::calloc(chunk_bytes / 2, 1)), release);
  if (!in_buffer || !out_buffer) {
    return 1;
  }
  for (std::int64_t bytes_read = 0;;) {
    static_cast<void>(in.tellg()); // the tool asks for the position every pass
    const std::int64_t length = std::min(chunk_bytes, size - bytes_read);
    if (length <= 0) {
      break;
    }
    in.read(in_buffer.get(), length);
    bytes_read += length;
    if (!out.write(out_buffer.get(), in.gcount() / 2)) {
      return 1;
    }
  }
  return 0;
}
