// A project file read and made the open project with no window: any object a file may
// hold is repaired into a project that saves and reads back.
#include "fuzz_support.h"

#include "platform/json_dialect.h"
#include "project/project_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const std::string path = fuzz::write_scratch_file("fuzz.mvprj", fuzz::as_text(data, size));
    const auto payload = read_project_file(path);
    if (!payload) return 0;
    apply_project_payload(*payload, path);
    fuzz::deliver_posted_calls();
    const json saved = build_project_payload();
    const auto read_back = parse_json_text(build_project_file_text(saved));
    if (!read_back || !read_back->is_object()) std::abort();
    // What was saved opens as the same project.
    apply_project_payload(*read_back, path);
    fuzz::deliver_posted_calls();
    if (dump_json_text(build_project_payload()) != dump_json_text(saved)) std::abort();
    return 0;
}
