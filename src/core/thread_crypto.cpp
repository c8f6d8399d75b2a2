/*
 * Releases the calling thread's OpenSSL state when one of our threads finishes.
 */
#include "core/thread_crypto.h"

#include <openssl/crypto.h>

namespace norvel {

void end_thread_crypto_state() noexcept {
  OPENSSL_thread_stop();
}

}  // namespace norvel
