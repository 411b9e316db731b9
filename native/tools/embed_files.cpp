// Build step: compresses a folder's files with Brotli into a C++ table for the shell to serve.
// Usage: embed_files OUTPUT.cpp SYMBOL ROOT FILE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
static std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compresses at Brotli's highest quality and returns an empty vector if the encoder fails.
static std::vector<unsigned char> compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // A zero bound from the encoder falls back to the input size plus 64 bytes.
  if (size == 0) size = data.size() + 64;
  std::vector<unsigned char> out(size);
  // On success the encoder sets size to the bytes it wrote, which the resize below keeps.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()))
    return {};
  out.resize(size);
  return out;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: embed_files OUTPUT.cpp SYMBOL ROOT FILE...\n");
    return 2;
  }
  const std::filesystem::path root = argv[3];
  const std::string symbol = argv[2];
  std::string code = "#include \"hosta/embedded_table.h\"\n\nnamespace pellomar {\nnamespace {\n";
  std::string entries;
  for (int i = 4; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    const std::string data = read_file(file);
    const std::vector<unsigned char> packed = compress(data);
    // An empty result counts as a failure only when the input had bytes.
    if (packed.empty() && !data.empty()) {
      std::fprintf(stderr, "embed_files: could not compress %s\n", argv[i]);
      return 1;
    }
    // Names come from the argument index, so each is unique, e.g. file_4 for the first file.
    const std::string name = "file_" + std::to_string(i);
    code += "const unsigned char " + name + "[] = {";
    for (size_t k = 0; k < packed.size(); ++k) {
      if (k % 24 == 0) code += "\n ";
      code += std::to_string(packed[k]) + ",";
    }
    code += "\n};\n";
    // The key is the path under ROOT with forward slashes and a leading slash, e.g. ROOT www and
    // www/css/a.css give "/css/a.css".
    const std::string key = "/" + file.lexically_relative(root).generic_string();
    // Each entry holds the key, the compressed bytes with their length, and the uncompressed size.
    entries += "    {\"" + key + "\", {" + name + ", sizeof " + name + "}, " + std::to_string(data.size()) + "},\n";
  }
  // With no files, a placeholder keeps the array from being zero-length, which C++ forbids; the
  // span count of argc - 4 is then 0, so the placeholder is not exposed.
  code += "const hosta::EmbeddedFile files[] = {\n" + entries + (entries.empty() ? "    {\"\", {}, 0},\n" : "") +
          "};\n}  // namespace\n\n";
  code += "hosta::EmbeddedTable " + symbol + "() {\n  return hosta::EmbeddedTable(std::span(files, " +
          std::to_string(argc - 4) + "));\n}\n\n}  // namespace pellomar\n";
  std::ofstream out(argv[1], std::ios::binary);
  out << code;
  // Exit 1 when the output file could not be opened or written.
  return out ? 0 : 1;
}
