// The JSON dialect reader and writer: any bytes are refused or read, and what is read
// writes back in a form that reads to the same text again.
#include "fuzz_support.h"

#include "platform/json_dialect.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    std::string error;
    const auto value = parse_json_text(fuzz::as_text(data, size), &error);
    if (!value) return 0;
    for (const json_write_options& options :
         {json_write_options{}, json_write_options{2, false, "\n"}, json_write_options{4, true, "\r\n"}}) {
        const std::string text = dump_json_text(*value, options);
        const auto again = parse_json_text(text);
        if (!again || dump_json_text(*again, options) != text) std::abort();
    }
    return 0;
}
