// The exact 128-bit products the figures are computed with, against the
// compiler's own 128-bit type where it has one.
#include <cstring>

#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t v[4] = {0, 0, 0, 0};
    std::memcpy(v, data, size < sizeof v ? size : sizeof v);
    const std::uint64_t a = v[0], b = v[1], c = v[2], d = v[3];
    FUZZ_CHECK(SaturateTo32(a) == (a > 0xFFFFFFFFu ? 0xFFFFFFFFu : a));
#ifdef __SIZEOF_INT128__
    using u128 = unsigned __int128;
    const u128 ab = static_cast<u128>(a) * b, cd = static_cast<u128>(c) * d;
    FUZZ_CHECK(SaturatingMul(a, b) == (ab > kMax ? kMax : static_cast<std::uint64_t>(ab)));
    FUZZ_CHECK(ProductLess(a, b, c, d) == (ab < cd));
    if (c != 0) FUZZ_CHECK(MulDiv(a, b, c) == (ab / c > kMax ? kMax : static_cast<std::uint64_t>(ab / c)));
#else
    (void)b, (void)c, (void)d;  // no 128-bit type to check them against (32-bit targets)
#endif
    return 0;
}
