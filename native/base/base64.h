#pragma once
// Bytes written as base64 text (standard alphabet, padded), the form in which bytes travel to
// the pages: about four thirds of their size, where a JSON string may cost six bytes for one.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellomar {

// The length of the base64 text of `size` bytes.
constexpr size_t base64_size(size_t size) { return (size + 2) / 3 * 4; }

// Appends the base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace pellomar
