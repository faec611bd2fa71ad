// XXH3-64 with SSE2 (in the 32-bit build this file alone is compiled with
// -msse2; it is called only where the processor supports SSE2).
#define XXH_VECTOR XXH_SSE2
#define OSTREL_HASH_FORM_NAMESPACE sse2
#define OSTREL_HASH_FORM_TEXT "sse2"
#include "content_hash_form.h"
