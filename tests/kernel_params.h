// The kernel sets as GoogleTest parameters. Test names and failure messages
// show a set by its name (scalar, sse2, avx2), so that ctest's list of tests
// stays the same from run to run; a set the processor cannot run is skipped
// by the fixture, with its name.
#ifndef OSTREL_TESTS_KERNEL_PARAMS_H
#define OSTREL_TESTS_KERNEL_PARAMS_H

#include <ostream>
#include <string>

#include "kernel_table.h"

namespace ostrel {

// Found by GoogleTest for parameters of type const KernelSet*, also inside
// tuples.
inline void PrintTo(const KernelSet* set, std::ostream* os) { *os << set->name; }

namespace test {

// The generated part of a test's name: the set's name.
struct KernelSetName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param->name;
  }
};

}  // namespace test
}  // namespace ostrel

#endif  // OSTREL_TESTS_KERNEL_PARAMS_H
