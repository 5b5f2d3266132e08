// Single-value cgroup files: a number, "max", v1's "no limit", -1, cpu.max.
#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    const std::string_view t = Trim(text);
    const std::optional<std::uint64_t> digits = Decimal(t);
    const Reading n = ParseNumber(text);
    FUZZ_CHECK(n == NumberOr(digits));
    FUZZ_CHECK(ParseLimit(text) == (t == "max" ? Reading::Unlimited() : n));
    FUZZ_CHECK(ParseCfsQuota(text) == (t == "-1" ? Reading::Unlimited() : n));
    const bool noLimit = digits && *digits >= (std::uint64_t{1} << 62);
    FUZZ_CHECK(ParseV1MemoryLimit(text) == (noLimit ? Reading::Unlimited() : n));

    const std::vector<std::string_view> w = Words(text);
    CpuQuota expected{Reading::Unusable(), 0};
    if (w.size() == 1 && w[0] == "max") expected = {Reading::Unlimited(), 0};
    if (w.size() == 2) {
        const std::optional<std::uint64_t> period = Decimal(w[1]);
        const std::optional<std::uint64_t> quota = Decimal(w[0]);
        if (period && *period > 0 && (w[0] == "max" || quota)) {
            expected = {w[0] == "max" ? Reading::Unlimited() : Reading::Number(*quota), *period};
        }
    }
    FUZZ_CHECK(ParseCpuMax(text) == expected);
    return 0;
}
