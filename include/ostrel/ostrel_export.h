/* Marks the functions that the Ostrel codec library exports.
 *
 * The library is compiled with hidden symbol visibility, so only
 * declarations carrying OSTREL_API are visible outside a shared build of it;
 * kernel tables and helpers stay internal. The same mark is harmless in a
 * static build and in programs that include the headers. This header is
 * valid C and C++ and needs no generated configuration, so it works from the
 * source tree as well as from an installed include directory. */
#ifndef OSTREL_OSTREL_EXPORT_H
#define OSTREL_OSTREL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

#endif /* OSTREL_OSTREL_EXPORT_H */
