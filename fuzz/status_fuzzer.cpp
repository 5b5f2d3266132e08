// /proc/self/status: the number of CPUs in Cpus_allowed_list.
#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    Reading expected = Reading::Absent();
    for (const std::string_view line : Lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != "Cpus_allowed_list") continue;
        const std::string_view list = Trim(line.substr(colon + 1));
        expected = Reading::Unusable();
        if (list.empty() || !Whole(text, line)) break;
        std::uint64_t count = 0;
        bool ok = true;
        for (const std::string_view item : Split(list, ',')) {
            const std::size_t dash = item.find('-');
            const std::optional<std::uint64_t> first = Decimal(item.substr(0, dash));
            const std::optional<std::uint64_t> last =
                dash == std::string_view::npos ? first : Decimal(item.substr(dash + 1));
            if (!first || !last || *last < *first) {
                ok = false;
                break;
            }
            count = AddSat(count, *last - *first + 1);
        }
        if (ok) expected = Reading::Number(count);
        break;
    }
    FUZZ_CHECK(ParseAllowedCpuCount(text) == expected);
    return 0;
}
