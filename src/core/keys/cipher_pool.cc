/*
 * Lends out copies of one keyed ChaCha20-Poly1305 template. A context goes from the ready slot,
 * the spare list or a fresh copy into a Lease, whose destructor puts it back in the slot or, if
 * that is occupied, on the list. The slot is atomic; the mutex covers the list and the copying
 * done by Acquire.
 */
#include "core/keys/cipher_pool.h"

#include "core/keys/openssl_error.h"

namespace brisdal::keys {
namespace {

Result<CipherCtxPtr> copyOf(EVP_CIPHER_CTX* keyed) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), keyed) != 1) {
    return Fail(OpenSSLError("chacha20poly1305"));
  }
  return ctx;
}

}  // namespace

CipherPool::Lease::~Lease() {
  // A moved-from lease holds null, so a context is returned only once.
  if (ctx_ != nullptr) pool_->release(ctx_);
}

Result<std::unique_ptr<CipherPool>> CipherPool::New(ByteView key) {
  CipherCtxPtr keyed(EVP_CIPHER_CTX_new());
  if (!keyed || EVP_CipherInit_ex(keyed.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                                  nullptr, 1) != 1) {
    return Fail(OpenSSLError("chacha20poly1305"));
  }
  // One context is ready from the start, so the first record costs no allocation.
  auto first = copyOf(keyed.get());
  if (!first) return Fail(first.error());
  std::unique_ptr<CipherPool> pool(new CipherPool(std::move(keyed)));
  pool->ready_.store(first->release());
  return pool;
}

CipherPool::CipherPool(CipherCtxPtr keyed_template)
    : template_(std::move(keyed_template)), ready_(nullptr) {}

CipherPool::~CipherPool() { EVP_CIPHER_CTX_free(ready_.load()); }

Result<CipherPool::Lease> CipherPool::Acquire() const {
  if (EVP_CIPHER_CTX* ctx = ready_.exchange(nullptr, std::memory_order_acquire)) {
    return Lease(this, ctx);
  }
  std::lock_guard lock(mu_);
  if (!spare_.empty()) {
    // Released before pop_back, which would otherwise free the context being lent.
    EVP_CIPHER_CTX* ctx = spare_.back().release();
    spare_.pop_back();
    return Lease(this, ctx);
  }
  auto ctx = copyOf(template_.get());
  if (!ctx) return Fail(ctx.error());
  return Lease(this, ctx->release());
}

void CipherPool::release(EVP_CIPHER_CTX* ctx) const {
  // The exchange succeeds only on an empty slot, so a returning context never overwrites another.
  // Release ordering pairs with the acquire in Acquire: the next borrower sees this thread's
  // writes to the context.
  EVP_CIPHER_CTX* empty = nullptr;
  if (ready_.compare_exchange_strong(empty, ctx, std::memory_order_release,
                                     std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard lock(mu_);
  spare_.emplace_back(ctx);
}

}  // namespace brisdal::keys
