// SHA-1, SHA-256 and AES-128 over Windows CNG. No state: any thread.
// Failures throw std::runtime_error ("bcrypt <step> failed: 0x%08lx", "cannot open <path>").
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "bytes.h"

namespace vkx::crypto {

std::array<u8, 20> sha1(const void* data, std::size_t len);
std::array<u8, 32> sha256(const void* data, std::size_t len);

// The SHA-256 of a whole file (UTF-8 path) as 64 lower-case hex digits, streamed in 1 MiB chunks.
// With `stop`, it is asked before each chunk; once it answers true the hashing ends by throwing
// "hashing stopped: <path>", so a large file costs a caller that no longer needs it one chunk.
std::string sha256_file_hex(const std::string& path, const std::function<bool()>& stop = {});

void aes128_ecb_encrypt(const u8 key[16], const u8 in[16], u8 out[16]);
// len must be a multiple of 16; in and out may be the same buffer.
void aes128_cbc_decrypt(const u8 key[16], const u8 iv[16], const u8* in, u8* out, std::size_t len);

}  // namespace vkx::crypto
