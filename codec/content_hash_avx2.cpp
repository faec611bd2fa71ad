// XXH3-64 with AVX2 (this file alone is compiled with -mavx2; it is called
// only where the processor and the system support AVX2).
#define XXH_VECTOR XXH_AVX2
#define OSTREL_HASH_FORM_NAMESPACE avx2
#define OSTREL_HASH_FORM_TEXT "avx2"
#include "content_hash_form.h"
