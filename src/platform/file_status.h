// A look at a file's status (stat), and a memo that answers the same path the same way
// for the length of one piece of work.
//
// Thread contract: any thread. A memo holds for the thread that made it, until it goes;
// memos nest (the inner one answers while it lives).
#pragma once

#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace marivell {

// stat(2) of `path`: true with `info` filled, or false with errno set. While a memo lives
// on this thread, a path it saw gets the answer of its first look.
bool look_at_file(const std::string& path, struct stat& info);

// A refresh that shows several hundred files asks about each of them two or three times
// (whether it is there, its size): with a memo the file system is asked once per file.
// A file that changes while the memo lives shows as it was at the first look, so a memo
// lasts one turn of the event loop at most.
class file_status_memo {
public:
    file_status_memo();
    ~file_status_memo();
    file_status_memo(const file_status_memo&) = delete;
    file_status_memo& operator=(const file_status_memo&) = delete;

    struct answer {
        bool found = false;
        int error = 0;
        struct stat info {};
    };
    std::unordered_map<std::string, answer> answers;

private:
    file_status_memo* outer_;
};

}  // namespace marivell
