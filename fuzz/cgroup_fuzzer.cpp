// /proc/self/cgroup: "ID:CONTROLLERS:PATH" lines, others skipped.
#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    std::vector<CgroupLine> expected;
    for (const std::string_view line : Lines(text)) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos || !Whole(text, line)) continue;
        const std::string_view id = line.substr(0, a), path = line.substr(b + 1);
        if (!Decimal(id) || path.empty() || path[0] != '/') continue;
        CgroupLine l{std::string(id), {}, std::string(path)};
        const std::string_view controllers = line.substr(a + 1, b - a - 1);
        if (!controllers.empty()) {
            for (const std::string_view c : Split(controllers, ',')) l.controllers.emplace_back(c);
        }
        expected.push_back(std::move(l));
    }
    FUZZ_CHECK(ParseProcCgroup(text) == expected);
    return 0;
}
