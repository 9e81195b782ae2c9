/*
 * Replaces files by writing the new content to a temporary file in the same folder, flushing it
 * and renaming it over the target, so a reader finds the old content or the whole new one. A
 * temporary file is created, written and then either committed or discarded; its record loses
 * descriptor and path as they are given up, which makes a repeated discard harmless. The folder
 * must be the same because a rename cannot cross file systems. When the folder refuses new files,
 * an existing target is overwritten in place instead, without that guarantee. A lock held during
 * writing separates leftovers from files still in use.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace marivell {

namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".", so the result can be opened as it
// stands.
std::string folder_of(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// The rename itself is only durable once the folder's entry list is on disk too.
void sync_folder(const std::string& folder) {
    // Best effort: the rename has already happened by now, so a failure here is not reported.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// write() may take fewer bytes than offered, so the rest is sent again until all are out. On an
// error the descriptor stays open and remains the caller's to close.
void write_all(int fd, const char* data, size_t size) {
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "write");
        }
        written += static_cast<size_t>(n);
    }
}

temp_file_beside create_temp_file_beside(const std::string& target_path) {
    std::string pattern = target_path + ".tmp-XXXXXX";
    // mkostemp writes the chosen characters over the X's, so it needs a writable buffer that ends
    // in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Close-on-exec keeps the descriptor out of programs started meanwhile; an inherited copy
    // would keep the lock alive after this process had closed its own.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw_errno(errno, target_path);
    // Held until the file is closed (the process's end included): a start-up clean of
    // leftovers sees that the file is being written and leaves it alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    temp_file_beside temp{fd, std::string(name.data())};
    struct stat existing {};
    // mkostemp makes the file accessible to its owner only. The mode of the existing target is
    // carried over, or 0644 is used for a new one, since the rename brings the temporary file's
    // mode along.
    const mode_t mode = ::stat(target_path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    return temp;
}

namespace {

// "<name>.tmp-" and the six characters mkostemp fills in.
bool is_temp_file_name_of(const std::string& file_name, const std::string& target_name) {
    const std::string prefix = target_name + ".tmp-";
    // For the target "a.json", "a.json.tmp-Ab3xY9" matches while "a.json.tmp-old" does not, so
    // files with merely similar names are spared.
    if (file_name.size() != prefix.size() + 6 || file_name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < file_name.size(); ++i) {
        const char c = file_name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

// Returns the number of files removed; an unreadable folder or a path ending in a slash gives 0.
int remove_stale_temp_files_beside(const std::string& target_path, int min_age_seconds) {
    const size_t cut = target_path.rfind('/');
    const std::string folder = folder_of(target_path);
    const std::string target_name = cut == std::string::npos ? target_path : target_path.substr(cut + 1);
    if (target_name.empty()) return 0;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return 0;
    // Names are collected first and removed after the listing is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> candidates;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (is_temp_file_name_of(name, target_name)) candidates.push_back(folder + "/" + name);
    }
    ::closedir(listing);
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    for (const std::string& path : candidates) {
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO
        // of that name.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // Only this user's own regular files, untouched for a while, and not held by a
        // writer (a running copy's save or export holds its lock until it is done).
        const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                           now - info.st_mtime >= min_age_seconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlink(path.c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

// Each half is skipped once it has been given up, so error paths may call this after a commit that
// failed and already discarded the file.
void discard_temp_file(temp_file_beside& temp) {
    if (temp.fd >= 0) ::close(temp.fd);
    temp.fd = -1;
    if (!temp.path.empty()) ::unlink(temp.path.c_str());
    temp.path.clear();
}

void commit_temp_file(temp_file_beside& temp, const std::string& target_path) {
    int error = 0;
    // The content must reach the disk before the rename; after a crash the target's name could
    // otherwise lead to an incomplete file.
    if (::fsync(temp.fd) != 0) error = errno;
    if (::close(temp.fd) != 0 && error == 0) error = errno;
    // Set even when close() failed: the number may soon belong to another file and must not be
    // closed again.
    temp.fd = -1;
    if (error == 0 && ::rename(temp.path.c_str(), target_path.c_str()) != 0) error = errno;
    if (error != 0) {
        // The error was saved in a local first, because the calls made while discarding can
        // overwrite errno.
        discard_temp_file(temp);
        throw_errno(error, target_path);
    }
    // The temporary name no longer exists, so a later discard must not try to remove it.
    temp.path.clear();
    sync_folder(folder_of(target_path));
}

// keep_going is asked before each chunk of 1 MiB, the first included; false drops the temporary
// file, leaves the target untouched and returns false. Failures to read the source throw
// file_read_error, which sets them apart from failures to write.
bool copy_file_replacing(const std::string& source, const std::string& target_path,
                         const std::function<bool()>& keep_going) {
    constexpr size_t CHUNK_BYTES = 1 << 20;
    // O_NONBLOCK lets the open return at once on a FIFO, which the regular-file test then refuses.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) throw file_read_error(errno, std::generic_category(), source);
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        throw file_read_error(EINVAL, std::generic_category(), source);
    }
    temp_file_beside temp;
    try {
        temp = create_temp_file_beside(target_path);
        std::vector<char> buffer(CHUNK_BYTES);
        while (true) {
            if (!keep_going()) {
                discard_temp_file(temp);
                ::close(in);
                return false;
            }
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw file_read_error(errno, std::generic_category(), source);
            }
            if (n == 0) break;
            write_all(temp.fd, buffer.data(), static_cast<size_t>(n));
        }
        commit_temp_file(temp, target_path);
    } catch (...) {
        discard_temp_file(temp);
        ::close(in);
        throw;
    }
    ::close(in);
    return true;
}

namespace {

// The folder refused a new file: rewrite the target itself. Space for the new content is
// reserved first, so a full disk fails before a byte of the old content is overwritten.
void write_in_place(const std::string& path, const std::string& bytes) {
    // Opened without O_CREAT or O_TRUNC: the file must exist, and its old content stays until the
    // space is reserved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw_errno(errno, path);
    int error = 0;
    if (!bytes.empty()) {
        // posix_fallocate returns its error instead of setting errno, and it rejects a length of
        // zero, hence the test for empty content.
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        if (error == EOPNOTSUPP || error == EINVAL) error = 0;   // file systems without reservations
    }
    if (error == 0) {
        try {
            write_all(fd, bytes.data(), bytes.size());
        } catch (const std::system_error& failure) {
            // The exception is turned back into a code so that the descriptor is closed below
            // before the error is thrown.
            error = failure.code().value();
        }
    }
    // Cut only after writing: 60 new bytes over 100 old ones would otherwise leave the last 40
    // behind.
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw_errno(error, path);
}

}  // namespace

namespace {

// The file a write lands in: the final target of a symbolic link, so that the link stays a
// link (a dangling link's target is created).
std::string resolve_link_target(const std::string& path) {
    std::filesystem::path current(path);
    std::error_code error;
    // The limit of 40 hops ends a circle of links; the path returned is then still a link, which
    // link_target_owned_by_current_user answers with false.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(current, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) break;
        // A relative target counts from the link's own folder: "/a/link" pointing to "../b/f"
        // becomes "/a/../b/f".
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

}  // namespace

// A path that is not a link, or does not exist, gives true. For a dangling link the owner of the
// folder in which the target would be created decides.
bool link_target_owned_by_current_user(const std::string& path) {
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return true;
    const std::string target = resolve_link_target(path);
    struct stat target_info {};
    if (::lstat(target.c_str(), &target_info) != 0) {
        if (errno != ENOENT || ::stat(folder_of(target).c_str(), &target_info) != 0) return false;
    } else if (S_ISLNK(target_info.st_mode)) {
        return false;   // a chain too long to follow
    }
    return target_info.st_uid == ::geteuid();
}

void write_file_replacing(const std::string& requested_path, const std::string& bytes) {
    // Resolved before anything else, because a rename onto the link's own path would replace the
    // link with a file.
    const std::string path = resolve_link_target(requested_path);
    // A FIFO or a device is never replaced by a file (nor written to).
    struct stat target_info {};
    if (::stat(path.c_str(), &target_info) == 0 && !S_ISREG(target_info.st_mode)) throw_errno(EINVAL, path);
    temp_file_beside temp;
    try {
        temp = create_temp_file_beside(path);
    } catch (const std::system_error& refused) {
        struct stat existing {};
        const bool writable_file = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
                                   ::access(path.c_str(), W_OK) == 0;
        const int error = refused.code().value();
        // Only a refused permission leads to the in-place write; other errors, such as a full
        // disk, are passed on with the target untouched.
        if (writable_file && (error == EACCES || error == EPERM)) {
            write_in_place(path, bytes);
            return;
        }
        throw;
    }
    try {
        write_all(temp.fd, bytes.data(), bytes.size());
    } catch (...) {
        discard_temp_file(temp);
        throw;
    }
    commit_temp_file(temp, path);
}

}  // namespace marivell
