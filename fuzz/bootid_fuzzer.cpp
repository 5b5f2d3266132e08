// /proc/sys/kernel/random/boot_id: 32 hex digits, dashes anywhere, folded to 64 bits.
#include <string>

#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    std::string hex;
    bool ok = true;
    for (const char c : Trim(text)) {
        if (c == '-') continue;
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) ok = false;
        hex.push_back(c);
    }
    std::optional<std::uint64_t> expected;
    if (ok && hex.size() == 32) {
        expected = std::stoull(hex.substr(0, 16), nullptr, 16) ^ std::stoull(hex.substr(16), nullptr, 16);
    }
    FUZZ_CHECK(ParseBootId(text) == expected);
    return 0;
}
