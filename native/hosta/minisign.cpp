/*
 * Parses minisign public keys and signature files into fixed-size byte arrays and verifies data
 * against them with libsodium. Input may be the file text or base64 of it: file_text turns either
 * into file text, lines splits it, and base64 decodes each key or signature line. verify_minisign
 * takes the results of both readers; it compares key ids, checks the Ed25519 signature over the
 * data or its hash, then the global signature over the signature and trusted comment, and returns
 * the trusted comment.
 */
#include "hosta/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace pellomar::hosta {

namespace {

std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  // Decoded base64 is never longer than its text, so text.size() bytes always suffice; the buffer
  // is trimmed to the decoded length afterwards.
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Dropping the carriage return lets CRLF files pass the same prefix checks and base64 decoding
    // as LF files.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // A last line without a newline is kept; a trailing newline ends the loop without adding an
    // empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The text itself when it already is a minisign file, else its base64 decoding.
std::string file_text(std::string_view text) {
  if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
  auto decoded = base64(text);
  // Text that is neither a minisign file nor valid base64 yields an empty string.
  if (!decoded) return {};
  return std::string(decoded->begin(), decoded->end());
}

// sodium_init runs once during static initialisation; a negative result marks libsodium as
// unusable, and verify_minisign then refuses to run.
const int SODIUM_READY = sodium_init();

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read from last to first, so for id bytes 01 02 03 04 05 06 07 08 the text is
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view text) {
  using R = Result<MinisignKey>;
  const std::string bad = "The public key built into this program for update signatures is not a valid minisign key.";
  std::string file = file_text(text);
  std::string_view key_line = text;
  // When file_text produced nothing, the input itself is decoded as the key line.
  if (!file.empty()) {
    auto all = lines(file);
    if (all.size() < 2 || !all[0].starts_with("untrusted comment:")) return R::fail(bad);
    key_line = all[1];
  }
  auto decoded = base64(key_line);
  // 42 bytes are 2 algorithm bytes, an 8-byte key id at offset 2 and a 32-byte key at offset 10,
  // matching the copies below.
  if (!decoded || decoded->size() != 42 || (*decoded)[0] != 'E' || (*decoded)[1] != 'd') return R::fail(bad);
  MinisignKey key;
  std::memcpy(key.id.data(), decoded->data() + 2, 8);
  std::memcpy(key.key.data(), decoded->data() + 10, 32);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  using R = Result<MinisignSignature>;
  const std::string bad = "The update's signature is not a valid minisign signature.";
  const std::string file = file_text(text);
  auto all = lines(file);
  constexpr std::string_view TRUSTED = "trusted comment: ";
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; any further lines are ignored.
  if (all.size() < 4 || !all[0].starts_with("untrusted comment:") || !all[2].starts_with(TRUSTED)) return R::fail(bad);
  auto signature = base64(all[1]);
  auto global = base64(all[3]);
  // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature; the global signature
  // is a bare 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) return R::fail(bad);
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return R::fail(bad);
  }
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);
  out.trusted_comment = std::string(all[2].substr(TRUSTED.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data) {
  using R = Result<std::string>;
  if (SODIUM_READY < 0) return R::fail("The signature check could not start: libsodium did not initialise.");
  if (signature.key_id != key.id)
    return R::fail("The update's signature was made with another key (key id " + key_id_text(signature.key_id) +
                   ") than the public key built into this program (key id " + key_id_text(key.id) + ").");
  std::vector<uint8_t> hashed;
  const uint8_t* message = reinterpret_cast<const uint8_t*>(data.data());
  size_t length = data.size();
  if (signature.prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed BLAKE2b-512 hash of the whole
    // data, and the signature is then checked over those 64 bytes.
    hashed.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(hashed.data(), hashed.size(), message, length, nullptr, 0);
    message = hashed.data();
    length = hashed.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0)
    return R::fail("The update's signature does not match the downloaded file.");
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The global signature covers the 64 signature bytes followed by the trusted comment text, whose
  // "trusted comment: " prefix was stripped when it was read.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return R::fail("The signature of the update's trusted comment is not valid.");
  return signature.trusted_comment;
}

}  // namespace pellomar::hosta
