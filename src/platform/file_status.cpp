/*
 * Answers status lookups from the calling thread's innermost memo, or straight from stat when
 * there is none.
 */
#include "platform/file_status.h"

#include <cerrno>

namespace marivell {

namespace {
thread_local file_status_memo* current_memo = nullptr;
}  // namespace

file_status_memo::file_status_memo() : outer_(current_memo) { current_memo = this; }

// Memos must end in reverse order of creation, or the pointer would name a dead one.
file_status_memo::~file_status_memo() { current_memo = outer_; }

bool look_at_file(const std::string& path, struct stat& info) {
    if (!current_memo) return ::stat(path.c_str(), &info) == 0;
    auto [entry, added] = current_memo->answers.try_emplace(path);
    file_status_memo::answer& answer = entry->second;
    if (added) {
        answer.found = ::stat(path.c_str(), &answer.info) == 0;
        answer.error = answer.found ? 0 : errno;
    }
    info = answer.info;
    // A remembered failure sets errno again, as stat left it.
    if (!answer.found) errno = answer.error;
    return answer.found;
}

}  // namespace marivell
