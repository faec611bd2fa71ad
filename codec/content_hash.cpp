// The choice among the forms of XXH3-64.
#include "content_hash.h"

#if defined(__x86_64__) || defined(__i386__)
#include "x86/cpu_x86.h"
#endif

namespace ostrel::frame {

namespace library {
extern const HashForm kForm;
}
#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
extern const HashForm kForm;
}
namespace sse2 {
extern const HashForm kForm;
}
#endif

namespace {

struct Forms {
  const HashForm* forms[3];
  std::size_t count = 0;
  // Probing runs from fastest to slowest, so with AVX2 and SSE2 the array holds avx2, sse2,
  // library and count is 3. With neither, library lands at index 0 and count is 1.
  Forms() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    if (x86::HasAvx2()) forms[count++] = &avx2::kForm;
    if (x86::HasSse2()) forms[count++] = &sse2::kForm;
#endif
    forms[count++] = &library::kForm;
  }
};

const Forms& Supported() noexcept {
  // Built on the first call and kept until exit, so the array HashForms returns stays valid.
  static const Forms forms;
  return forms;
}

}  // namespace

const HashForm* const* HashForms(std::size_t* count) noexcept {
  *count = Supported().count;
  return Supported().forms;
}

const HashForm& ChosenHashForm() noexcept {
  // Index 0 is filled on every processor, because the library form is added unconditionally.
  static const HashForm& chosen = *Supported().forms[0];
  return chosen;
}

}  // namespace ostrel::frame
