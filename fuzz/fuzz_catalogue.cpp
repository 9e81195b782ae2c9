// The catalogue loader on any file, then every text the program may fill from it.
#include "fuzz_support.h"

#include "catalogue/catalogue.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const std::string path = fuzz::write_scratch_file("lang.json", fuzz::as_text(data, size));
    const json catalogue = load_text_catalogue(path);
    const text_catalogue texts = build_text_catalogue(catalogue, "ja");
    // Every entry's position is the one its key is indexed under.
    for (std::size_t i = 0; i < texts.entries.size(); ++i)
        if (texts.find(texts.entries[i].first) != &texts.entries[i].second) std::abort();
    const std::vector<std::string> args{"a", "{}", "}{"};
    for (const auto& [key, text] : texts.entries) {
        (void)key;
        format_text_args(text, args);
    }
    return 0;
}
