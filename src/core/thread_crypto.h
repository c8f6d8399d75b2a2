// OpenSSL keeps state for every thread that used it (its error queue, its
// random generators) until the thread says it is done; a thread of ours
// that ends without saying so leaves that memory behind.
#pragma once

namespace norvel {

// Frees this thread's OpenSSL state. Called last by every thread of ours
// that may have hashed or drawn random bytes.
void end_thread_crypto_state() noexcept;

}  // namespace norvel
