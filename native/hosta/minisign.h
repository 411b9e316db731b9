#pragma once
// Checking a minisign signature with libsodium: the key id must match the public key's, the
// signature must hold over the file (plain Ed25519 for "Ed", over its BLAKE2b-512 hash for
// "ED"), and the global signature must hold over the signature and its trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar::hosta {

struct MinisignKey {
  std::array<uint8_t, 8> id;
  std::array<uint8_t, 32> key;
};

// The public key as the build carries it: base64 of the key file, the key file's text, or its
// bare key line.
Result<MinisignKey> read_minisign_key(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 64> signature;
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature;
};

// A signature file's text, or base64 of it (as release manifests carry it).
Result<MinisignSignature> read_minisign_signature(std::string_view text);

// Checks `data` against the signature; answers the trusted comment once everything holds.
Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

// A key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace pellomar::hosta
