// The operator that shows real dialogs: Qt message boxes, input dialogs, file choosers
// and the program's own small dialogs, modal over the main window.
#pragma once

#include "shell/operator_seam.h"

#include <limits>

namespace marivell {

// The class declares no data of its own and each member overrides operator_seam, so a signature
// changed there must change here too or the override fails to compile. Code that needs a dialog,
// such as warn_remote_input in the remote settings, asks get_operator() and never names this
// class.
class qt_operator : public operator_seam {
public:
    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    // The answer is a plain position rather than an optional, so a dismissed box has no value of
    // its own and a caller can't tell it apart from a button. Callers compare numbers, not labels:
    // reordering the buttons changes what their comparisons mean.
    size_t ask_choice(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                      size_t escape_index) override;
    // An optional keeps an empty string apart from no answer at all. Test whether a value is
    // present, not whether the text is empty.
    std::optional<std::string> ask_string(const std::string& title, const std::string& prompt,
                                          const std::string& initial) override;
    std::optional<long long> ask_integer(const std::string& title, const std::string& prompt, long long initial,
                                         long long min, long long max) override;
    std::optional<double> ask_real(const std::string& title, const std::string& prompt, double initial,
                                   double min, double max) override;
    // There is no optional here: an empty list is the one way this return type can say that
    // nothing was chosen.
    std::vector<std::string> choose_open_files(const std::string& title,
                                               const std::vector<file_type_filter>& filters) override;
    std::optional<std::string> choose_open_file(const std::string& title,
                                                const std::vector<file_type_filter>& filters) override;
    std::optional<std::string> choose_open_file_from(const std::string& title,
                                                     const std::vector<file_type_filter>& filters,
                                                     const std::string& start_folder) override;
    std::optional<std::string> choose_save_file(const std::string& title, const std::vector<file_type_filter>& filters,
                                                const std::string& default_suffix,
                                                const std::string& initial_name) override;
    std::optional<std::string> choose_directory(const std::string& title) override;
    // The folder comes first here, but last in choose_open_file_from. Folder and title are both
    // strings, so swapping them still compiles.
    std::vector<std::string> choose_open_files_in(const std::string& folder, const std::string& title,
                                                  const std::vector<file_type_filter>& filters) override;
    std::optional<std::string> choose_open_file_in(const std::string& folder, const std::string& title,
                                                   const std::vector<file_type_filter>& filters) override;
    // Four of the five arguments are strings, and the compiler won't notice suffix and initial
    // name trading places.
    std::optional<std::string> choose_save_file_in(const std::string& folder, const std::string& title,
                                                   const std::vector<file_type_filter>& filters,
                                                   const std::string& default_suffix,
                                                   const std::string& initial_name) override;
    std::optional<std::string> choose_directory_in(const std::string& folder, const std::string& title) override;
    std::optional<std::string> ask_timeline_target_text(const std::string& title, const std::string& prompt,
                                                        const std::string& action_label) override;
    std::optional<timeline_jump_answer> ask_timeline_jump() override;
    // The pointer is shared: the progress object lives until its last holder lets go.
    std::shared_ptr<progress_dialog> open_progress_dialog(const std::string& title, const std::string& text,
                                                          bool cancellable) override;
    std::optional<std::string> ask_effect_label(const std::vector<std::string>& labels,
                                                const std::string& initial_label) override;
};

// The filter list of a file chooser: "label (patterns)" rows joined by ";;".
std::string build_qt_file_filter(const std::vector<file_type_filter>& filters);
// The number rules of the input dialogs (nothing: refused).
std::optional<long long> parse_integer_answer(const std::string& text, long long min, long long max);
// Leaving out max sets no finite upper limit: with min 0, even 1e300 is within the bounds. The
// integer version has no such default, so its callers must give both ends.
std::optional<double> parse_real_answer(const std::string& text, double min,
                                        double max = std::numeric_limits<double>::infinity());

}  // namespace marivell
