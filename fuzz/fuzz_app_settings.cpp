// Settings normalisation: whatever a settings file holds gives a record whose file text
// reads back to the same record.
#include "fuzz_support.h"

#include "platform/json_dialect.h"
#include "shell/app_settings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const auto payload = parse_json_text(fuzz::as_text(data, size));
    if (!payload) return 0;
    const app_settings_record settings = normalize_app_settings(*payload);
    json_truth_value(*payload);
    const auto written = parse_json_text(build_app_settings_file_text(settings));
    if (!written || normalize_app_settings(*written) != settings) std::abort();
    return 0;
}
