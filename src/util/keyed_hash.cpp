/*
 * Draws the process's two-word hash key once and derives every keyed hash from it with XXH3:
 * 64-bit hashes seeded by the first word, 128-bit text digests seeded by the second, and per-table
 * keys made by hashing a serial counter under the first word and mixing in the second.
 */
#include "util/keyed_hash.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace ostrevane {
namespace {

std::atomic<std::uint64_t> g_table_serial{0};

HashKey* draw_key() {
  std::uint64_t words[2] = {0, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  std::size_t got = 0;
  while (got < sizeof words) {
    // getrandom may fill fewer bytes than asked, so the loop resumes where it stopped; an
    // interrupted call is retried, and any other error ends the loop.
    const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof words) {
    // No random source (a very old kernel or a sandbox without the call):
    // fall back to what varies between processes.
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto where = reinterpret_cast<std::uintptr_t>(&got);
    words[0] ^= XXH3_64bits_withSeed(&now, sizeof now, where);
    words[1] ^= XXH3_64bits_withSeed(&where, sizeof where, now);
  }
  return new HashKey{words[0], words[1]};
}

}  // namespace

const HashKey& detail::draw_process_hash_key() noexcept {
  // The drawn key is handed to the cell with a deleter for a key the cell does not keep; the
  // caller gets whatever key the cell returns.
  return *g_process_hash_key.publish(draw_key(), [](HashKey* loser) { delete loser; });
}

std::uint64_t keyed_hash(const void* data, std::size_t size) noexcept {
  return XXH3_64bits_withSeed(data, size, process_hash_key().k0);
}

TextDigest text_digest(std::string_view text) noexcept {
  const XXH128_hash_t h = XXH3_128bits_withSeed(text.data(), text.size(), process_hash_key().k1);
  return TextDigest{h.low64, h.high64};
}

std::uint64_t new_table_hash_key() noexcept {
  const HashKey& key = process_hash_key();
  const std::uint64_t serial = g_table_serial.fetch_add(1, std::memory_order_relaxed);
  return XXH3_64bits_withSeed(&serial, sizeof serial, key.k0) ^ key.k1;
}

}  // namespace ostrevane
