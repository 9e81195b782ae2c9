// Bundle opening on any ZIP bytes: the real extraction into a new temporary folder, the
// project look-up and path resolution; the folder is removed after every input.
#include "fuzz_support.h"

#include "project/project_bundle.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const std::string archive = fuzz::write_scratch_file("fuzz.zip", fuzz::as_text(data, size));
    const std::string folder = create_bundle_temp_dir();
    try {
        load_project_bundle(archive, folder);
    } catch (const bundle_open_error&) {
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
