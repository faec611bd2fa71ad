// XXH3-64 as the shared library was built: the form every host has.
#define OSTREL_HASH_FORM_LIBRARY
#define OSTREL_HASH_FORM_NAMESPACE library
#define OSTREL_HASH_FORM_TEXT "library"
#include "content_hash_form.h"
