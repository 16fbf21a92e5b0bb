// Keyed ChaCha20-Poly1305 cipher contexts lent to one operation at a time.
//
// An OpenSSL cipher context carries per-operation state, so two threads must never
// use one at once, yet keying a context per record is too slow for the data plane.
// The pool keys one template context once and lends out copies of it: the common,
// uncontended case takes and returns one ready context with an atomic exchange; a
// thread that finds it taken gets a spare from a locked list, made from the template
// on first need. Contexts are only re-initialised with a nonce, never re-keyed.
//
// Ownership: the pool owns every context and frees them (OpenSSL wipes the key state)
// when destroyed; a Lease must not outlive its pool.
// Thread-safety: Acquire may be called from any number of threads at once.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::keys {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

class CipherPool {
 public:
  // A context borrowed for one operation; returned to the pool when destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), ctx_(other.ctx_) { other.ctx_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    EVP_CIPHER_CTX* get() const { return ctx_; }

   private:
    friend class CipherPool;
    Lease(const CipherPool* pool, EVP_CIPHER_CTX* ctx) : pool_(pool), ctx_(ctx) {}
    const CipherPool* pool_;
    EVP_CIPHER_CTX* ctx_;
  };

  // key must be 32 bytes (the caller checks). Error when OpenSSL cannot key a context.
  static Result<std::unique_ptr<CipherPool>> New(ByteView key);

  CipherPool(const CipherPool&) = delete;
  CipherPool& operator=(const CipherPool&) = delete;
  ~CipherPool();

  // Error only when a new context cannot be made (out of memory).
  Result<Lease> Acquire() const;

 private:
  explicit CipherPool(CipherCtxPtr keyed_template);
  void release(EVP_CIPHER_CTX* ctx) const;

  CipherCtxPtr template_;  // keyed once; only ever copied
  mutable std::atomic<EVP_CIPHER_CTX*> ready_;
  mutable std::mutex mu_;
  mutable std::vector<CipherCtxPtr> spare_;  // guarded by mu_
};

}  // namespace brisdal::keys
