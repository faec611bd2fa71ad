// The body of a file that compiles xxHash's XXH3-64 from its header in
// inline mode for one instruction set (set by the including file, with
// XXH_VECTOR and its compiler flag) and names it as a HashForm. Only
// functions of internal linkage are compiled with that set's instructions:
// nothing here is shared with the rest of the program. With
// OSTREL_HASH_FORM_LIBRARY the form calls the shared library's functions
// instead, as they were built.
#ifndef OSTREL_HASH_FORM_LIBRARY
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include "content_hash.h"

namespace ostrel::frame::OSTREL_HASH_FORM_NAMESPACE {
namespace {

std::uint64_t Hash(const void* data, std::size_t size) { return XXH3_64bits(data, size); }
void* Create() { return XXH3_createState(); }
void Destroy(void* state) { XXH3_freeState(static_cast<XXH3_state_t*>(state)); }
void Reset(void* state) { XXH3_64bits_reset(static_cast<XXH3_state_t*>(state)); }
void Update(void* state, const void* data, std::size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
std::uint64_t Digest(const void* state) { return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state)); }

}  // namespace

extern const HashForm kForm = {OSTREL_HASH_FORM_TEXT, Hash, Create, Destroy, Reset, Update, Digest};

}  // namespace ostrel::frame::OSTREL_HASH_FORM_NAMESPACE
