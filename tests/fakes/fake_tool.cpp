// A stand-in for ffplay and ffprobe in tests. It records its arguments and imitates
// the parts of the real programs' behaviour that the player relies on. Driven by
// environment variables:
//
//   FAKE_TOOL_LOG=<file>          append one line per run: a JSON array of all arguments
//                                 (argv[0] included), written at start
//   FAKE_TOOL_LOG_EXIT=1          also append {"exit":"<last argument>","code":<n>} when
//                                 the run ends by itself
//   FAKE_TOOL_LOG_NICE=1          also append {"nice":<n>,"policy":<p>}, the run's scheduling nice value
//                                 and policy (sched_getscheduler)
//   FAKE_IGNORE_TERM=1            ignore SIGTERM
//
// Play ("-nodisp" among the arguments): the last argument is the media path, maybe
// prefixed with "file:". A missing file ends the run at once with status 1. Otherwise
// it plays for the file's "duration=<seconds>" text, else FAKE_PLAY_DURATION, else
// 0.2 s, minus the "-ss" offset, and exits 0.
//
// Options: "-h" prints the option list on stdout. "-audio_device_number" exists only
// with FAKE_PLAY_HAS_DEVICE_OPTION=1; otherwise asking for it fails like an ffplay
// that lacks it ("Option not found" on stderr, status 1).
//
// Probe ("-show_entries" among the arguments): FAKE_PROBE_HANG=1 sleeps for an hour;
// FAKE_PROBE_STDOUT=<file> is copied to stdout; the status is FAKE_PROBE_EXIT (0).
// FAKE_PROBE_FROM_MEDIA=1 copies the probed file itself to stdout instead; a first line
// "wait_for=<path>" in it is not copied but holds the run until <path> exists (at most 30 s).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::vector<std::string> g_args;

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool env_is_one(const char* name) { return std::strcmp(env(name), "1") == 0; }

bool has_arg(const char* wanted) {
    for (size_t i = 1; i < g_args.size(); ++i)
        if (g_args[i] == wanted) return true;
    return false;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// One write() of a whole line, so that runs logging at the same time do not interleave.
void append_log_line(const std::string& line) {
    const char* path = env("FAKE_TOOL_LOG");
    if (!*path) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void log_start() {
    std::string line = "[";
    for (size_t i = 0; i < g_args.size(); ++i) {
        if (i) line += ",";
        line += json_string(g_args[i]);
    }
    line += "]";
    append_log_line(line);
    if (env_is_one("FAKE_TOOL_LOG_NICE")) {
        errno = 0;
        const int nice_value = ::getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            append_log_line("{\"nice\":" + std::to_string(nice_value) + ",\"policy\":" +
                            std::to_string(::sched_getscheduler(0)) + "}");
    }
}

[[noreturn]] void finish(int code) {
    if (!env("FAKE_TOOL_LOG_EXIT")[0] || std::strcmp(env("FAKE_TOOL_LOG_EXIT"), "0") == 0) std::exit(code);
    std::string last = g_args.size() > 1 ? g_args.back() : std::string();
    append_log_line("{\"exit\":" + json_string(last) + ",\"code\":" + std::to_string(code) + "}");
    std::fflush(stdout);
    std::exit(code);
}

void sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double parse_real(const std::string& text, double fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return end && end != text.c_str() ? value : fallback;
}

const char* const HELP_HEAD =
    "Simple media player\n"
    "usage: ffplay [options] input_file\n"
    "\n"
    "Main options:\n"
    "-L                  show license\n"
    "-h topic            show help\n"
    "-version            show version\n"
    "-loglevel loglevel  set logging level\n"
    "-v loglevel         set logging level\n"
    "-x width            force displayed width\n"
    "-y height           force displayed height\n"
    "-fs                 force full screen\n"
    "-an                 disable audio\n"
    "-vn                 disable video\n"
    "-ss pos             seek to a given position in seconds\n"
    "-t duration         play  \"duration\" seconds of audio/video\n"
    "-nodisp             disable graphical display\n"
    "-volume volume      set startup volume 0=min 100=max\n"
    "-f fmt              force format\n"
    "-af filter_graph    set audio filters\n";
const char* const HELP_DEVICE =
    "-audio_device_number <int>  select the audio output device by its number\n";
const char* const HELP_TAIL =
    "\n"
    "Advanced options:\n"
    "-ast stream_specifier  select desired audio stream\n"
    "-autoexit           exit at the end\n"
    "-exitonkeydown      exit on key down\n"
    "-exitonmousedown    exit on mouse down\n";

int print_help() {
    std::fputs(HELP_HEAD, stdout);
    if (env_is_one("FAKE_PLAY_HAS_DEVICE_OPTION")) std::fputs(HELP_DEVICE, stdout);
    std::fputs(HELP_TAIL, stdout);
    std::fflush(stdout);
    return 0;
}

std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int play() {
    std::string media = g_args.size() > 1 ? g_args.back() : std::string();
    if (media.rfind("file:", 0) == 0) media.erase(0, 5);
    bool ok = false;
    std::string content = read_file(media, ok);
    if (!ok) return 1;

    double duration = parse_real(env("FAKE_PLAY_DURATION"), 0.2);
    size_t at = content.find("duration=");
    if (at != std::string::npos) duration = parse_real(content.substr(at + 9, 64), duration);

    double offset = 0;
    for (size_t i = 1; i + 1 < g_args.size(); ++i)
        if (g_args[i] == "-ss") offset = parse_real(g_args[i + 1], 0);
    sleep_seconds(duration - offset);
    return 0;
}

int probe_from_media() {
    std::string media = g_args.size() > 1 ? g_args.back() : std::string();
    if (media.rfind("file:", 0) == 0) media.erase(0, 5);
    bool ok = false;
    std::string content = read_file(media, ok);
    if (content.rfind("wait_for=", 0) == 0) {
        const size_t end = content.find('\n');
        const std::string gate = content.substr(9, end == std::string::npos ? std::string::npos : end - 9);
        content.erase(0, end == std::string::npos ? content.size() : end + 1);
        for (int i = 0; i < 3000 && ::access(gate.c_str(), F_OK) != 0; ++i) sleep_seconds(0.01);
    }
    std::fwrite(content.data(), 1, content.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int probe() {
    if (env_is_one("FAKE_PROBE_HANG")) sleep_seconds(3600);
    if (env_is_one("FAKE_PROBE_FROM_MEDIA")) return probe_from_media();
    const char* source = env("FAKE_PROBE_STDOUT");
    if (*source) {
        bool ok = false;
        std::string bytes = read_file(source, ok);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
    return static_cast<int>(parse_real(env("FAKE_PROBE_EXIT"), 0));
}

}  // namespace

int main(int argc, char** argv) {
    g_args.assign(argv, argv + argc);
    if (env_is_one("FAKE_IGNORE_TERM")) std::signal(SIGTERM, SIG_IGN);
    log_start();

    if (has_arg("-audio_device_number") && !env_is_one("FAKE_PLAY_HAS_DEVICE_OPTION")) {
        std::string value;
        for (size_t i = 1; i + 1 < g_args.size(); ++i)
            if (g_args[i] == "-audio_device_number") value = g_args[i + 1];
        std::fprintf(stderr, "Failed to set value '%s' for option 'audio_device_number': Option not found\n",
                     value.c_str());
        finish(1);
    }
    if (has_arg("-h") || has_arg("-help") || has_arg("--help")) finish(print_help());
    if (has_arg("-show_entries")) finish(probe());
    if (has_arg("-nodisp")) finish(play());
    finish(0);
}
