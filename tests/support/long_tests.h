// The long variants of the fault tables: by default a table runs a sample of its cases, so that
// the suites stay quick; with CRV_LONG_TESTS=1 in the environment it runs every case.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

// True when CRV_LONG_TESTS is set to 1.
inline bool LongTests() {
    const char* value = std::getenv("CRV_LONG_TESTS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The cases 1..count a table runs: every one in the long variant; otherwise every `stride`-th,
// starting at 1 + `offset` % `stride`, and always the last one, where a fault at the very end
// of an operation lies. Empty when count is 0.
inline std::vector<long> SampledCases(long count, long stride, long offset = 0) {
    std::vector<long> cases;
    if (LongTests() || stride < 1) {
        stride = 1;
    }
    for (long n = 1 + offset % stride; n <= count; n += stride) {
        cases.push_back(n);
    }
    if (count > 0 && (cases.empty() || cases.back() != count)) {
        cases.push_back(count);
    }
    return cases;
}
