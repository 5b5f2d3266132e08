// /proc/self/mountinfo: root, mount point (octal escapes undone), type and
// super options of each well-formed line.
#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

namespace {
std::string Unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](std::size_t j, char top) { return s[j] >= '0' && s[j] <= top; };
        if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    std::vector<Mount> expected;
    for (const std::string_view line : Lines(text)) {
        const std::vector<std::string_view> f = Words(line);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 3 >= f.size() || !Whole(text, line)) continue;
        Mount m{Unescaped(f[3]), Unescaped(f[4]), std::string(f[dash + 1]), {}};
        for (const std::string_view o : Split(f[dash + 3], ',')) m.superOptions.emplace_back(o);
        expected.push_back(std::move(m));
    }
    FUZZ_CHECK(ParseMountinfo(text) == expected);
    return 0;
}
