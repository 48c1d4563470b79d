// OpenSSL's allocations, made here so that an idle WSS connection costs little. A TLS
// connection's record buffers are 16 KB and more each, taken for a record and released after
// it. From the heap each would be resident whole (it reuses memory other blocks wrote) and a
// released one would stay with the process; mapped on its own, only the pages written are
// resident, and freeing it returns them. Smaller blocks go to the heap as before.
// Installed by a constructor that runs before the C++ static constructors (Asio's start-up of
// OpenSSL among them); OpenSSL then calls these from any thread.
#include "web/tls_memory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace web::internal {
namespace {

// A header before each block says how it was made; 16 bytes keep the block aligned as malloc's.
struct alignas(16) Header {
  std::size_t size;
  bool mapped;
};
static_assert(sizeof(Header) == 16);

constexpr std::size_t kMappedBytes = 16 * 1024;

void* Allocate(std::size_t size, const char* /*file*/, int /*line*/) {
  void* base = nullptr;
  const bool mapped = size >= kMappedBytes;
  if (mapped) {
    base = mmap(nullptr, size + sizeof(Header), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                -1, 0);
    if (base == MAP_FAILED) return nullptr;
  } else {
    base = std::malloc(size + sizeof(Header));
    if (base == nullptr) return nullptr;
  }
  *static_cast<Header*>(base) = Header{size, mapped};
  return static_cast<Header*>(base) + 1;
}

Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

void Free(void* block, const char* /*file*/, int /*line*/) {
  if (block == nullptr) return;
  Header* h = HeaderOf(block);
  if (h->mapped) {
    munmap(h, h->size + sizeof(Header));
  } else {
    std::free(h);
  }
}

void* Reallocate(void* block, std::size_t size, const char* file, int line) {
  if (block == nullptr) return Allocate(size, file, line);
  if (size == 0) {
    Free(block, file, line);
    return nullptr;
  }
  Header* h = HeaderOf(block);
  if (!h->mapped && size < kMappedBytes) {
    void* base = std::realloc(h, size + sizeof(Header));
    if (base == nullptr) return nullptr;
    static_cast<Header*>(base)->size = size;
    return static_cast<Header*>(base) + 1;
  }
  void* fresh = Allocate(size, file, line);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, h->size < size ? h->size : size);
  Free(block, file, line);
  return fresh;
}

bool g_installed = false;

// Priority 101: before every constructor of default priority, in any file of the program.
__attribute__((constructor(101))) void InstallTlsAllocator() {
  g_installed = CRYPTO_set_mem_functions(Allocate, Reallocate, Free) == 1;
}

}  // namespace

bool TlsLargeBlocksMapped() { return g_installed; }

}  // namespace web::internal
