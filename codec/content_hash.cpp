// The choice among the forms of XXH3-64, and the library's own.
#include "content_hash.h"

#include <xxhash.h>

#if defined(__x86_64__) || defined(__i386__)
#include "x86/cpu_x86.h"
#endif

namespace ostrel::frame {

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
extern const HashForm kForm;
}
namespace sse2 {
extern const HashForm kForm;
}
#endif

namespace {

std::uint64_t Hash(const void* data, std::size_t size) { return XXH3_64bits(data, size); }
void* Create() { return XXH3_createState(); }
void Destroy(void* state) { XXH3_freeState(static_cast<XXH3_state_t*>(state)); }
void Reset(void* state) { XXH3_64bits_reset(static_cast<XXH3_state_t*>(state)); }
void Update(void* state, const void* data, std::size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
std::uint64_t Digest(const void* state) { return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state)); }

const HashForm kLibraryForm = {"library", Hash, Create, Destroy, Reset, Update, Digest};

struct Forms {
  const HashForm* forms[3];
  std::size_t count = 0;
  Forms() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    if (x86::HasAvx2()) forms[count++] = &avx2::kForm;
    if (x86::HasSse2()) forms[count++] = &sse2::kForm;
#endif
    forms[count++] = &kLibraryForm;
  }
};

const Forms& Supported() noexcept {
  static const Forms forms;
  return forms;
}

}  // namespace

const HashForm* const* HashForms(std::size_t* count) noexcept {
  *count = Supported().count;
  return Supported().forms;
}

const HashForm& ChosenHashForm() noexcept {
  static const HashForm& chosen = *Supported().forms[0];
  return chosen;
}

}  // namespace ostrel::frame
