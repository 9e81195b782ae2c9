// Shared set-up of the fuzz targets: the process-wide records a real start-up would make,
// and scratch files that live for one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marivell::fuzz {

// Run once before the first input of every target (as libFuzzer's initialiser):
// a Qt application object, the GUI poster, the built-in texts and an empty project; the
// probe and level-meter queues are emptied by idle takers so that no child process starts
// and nothing piles up between inputs. Safe to call more than once.
void init_core_records();

// Delivers the calls posted to the GUI thread so far.
void deliver_posted_calls();

// A folder of its own under the system's temporary folder for the whole fuzzing run.
const std::string& scratch_folder();

// Writes `bytes` to `name` in the scratch folder and returns its path.
std::string write_scratch_file(const std::string& name, std::string_view bytes);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace marivell::fuzz
